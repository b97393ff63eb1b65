// The modes of the jbig2 developer tool, one file each.
#pragma once

// encode / decode: generic-region coding of PBM pages (argv[1] is the mode).
int run_generic_mode(int argc, char** argv);
// symbols: lossless symbol coding of a PBM page by the text compressor (argv[1] is the mode).
int run_symbols_mode(int argc, char** argv);
// text: symbols and instances from a text file as a symbol dictionary and a text region
// (argv[1] is the mode).
int run_text_mode(int argc, char** argv);
