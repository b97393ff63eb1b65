// varnel_rewrite [--linearize] INPUT OUTPUT [PASSWORD [OPTION ...]]: rewrites INPUT with the
// plain writer, or with the linearised writer.
// Prints nothing on success; exits with the library's return code on failure.
#include <cstdio>
#include <string>
#include <vector>

#include "support/rewrite_driver.h"

int main(int argc, char** argv) {
  bool linearize = argc > 1 && std::string(argv[1]) == "--linearize";
  if (linearize) {
    --argc;
    ++argv;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s INPUT OUTPUT [PASSWORD [OPTION ...]]\n", argv[0]);
    return 2;
  }
  std::vector<std::string> options;
  for (int i = 4; i < argc; ++i)
    options.push_back(argv[i]);
  const char* password = argc > 3 ? argv[3] : "";
  int rc = linearize ? vtest::linearize_pdf(argv[1], argv[2], options, password)
                     : vtest::rewrite_pdf(argv[1], argv[2], options, password);
  if (rc != 0) std::fprintf(stderr, "rewrite failed: code %d\n", rc);
  return rc;
}
