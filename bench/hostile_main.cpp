// Writes the three hostile files of bench/hostile_files.sh at full size into a directory:
// 20 pages sharing a 256 MB content stream of spaces, a 12 KB page tree of 1,000 kids that all
// name one node of 1,000 kids, and eight Flate-over-LZW streams of 1 GB each.
#include <cstdio>
#include <fstream>
#include <string>

#include "support/hostile_files.h"

namespace {

bool write(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(f);
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = write(dir + "/shared_content.pdf", vtest::shared_content_pdf(20, int64_t{256} << 20)) &&
            write(dir + "/repeated_kids.pdf", vtest::repeated_kids_pdf(1000)) &&
            write(dir + "/lzw_streams.pdf", vtest::lzw_streams_pdf(8, int64_t{1} << 30));
  return ok ? 0 : 1;
}
