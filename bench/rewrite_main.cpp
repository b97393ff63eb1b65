// varnel_rewrite INPUT OUTPUT [PASSWORD [OPTION ...]]: rewrites INPUT with the plain writer.
// Prints nothing on success; exits with the library's return code on failure.
#include <cstdio>
#include <string>
#include <vector>

#include "support/rewrite_driver.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s INPUT OUTPUT [PASSWORD [OPTION ...]]\n", argv[0]);
    return 2;
  }
  std::vector<std::string> options;
  for (int i = 4; i < argc; ++i)
    options.push_back(argv[i]);
  int rc = vtest::rewrite_pdf(argv[1], argv[2], options, argc > 3 ? argv[3] : "");
  if (rc != 0) std::fprintf(stderr, "rewrite failed: code %d\n", rc);
  return rc;
}
