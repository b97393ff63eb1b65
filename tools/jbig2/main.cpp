// jbig2: a developer tool over the JBIG2 codec library and the text compressor.
//   jbig2 encode|decode ...   generic-region coding (see generic_mode.cpp)
//   jbig2 symbols ...         symbol coding of a bilevel page (see symbols_mode.cpp)
//   jbig2 text ...            symbols and instances as dictionary and text region (text_mode.cpp)
#include <cstring>

#include "modes.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "symbols") == 0) return run_symbols_mode(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "text") == 0) return run_text_mode(argc, argv);
  return run_generic_mode(argc, argv);
}
