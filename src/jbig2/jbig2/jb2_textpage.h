// A whole page coded as a symbol dictionary and one text region over it, in memory: page
// information, the dictionary, the region (immediate lossless, or immediate when lossy), end of
// page. Used by the text compressor, the developer tool and the tests.
#pragma once

#include <cstdint>

#include "jbig2/jbig2/jb2_types.h"

struct Jb2TextPageOptions {
  Jb2EncodeParams params; // sd_mq / tr_mq and the table choices
  uint8_t standalone;     // 1: a stand-alone sequential file with header and end of file
  uint32_t x_resolution;  // pixels per metre, 0 unknown
  uint32_t y_resolution;
  uint8_t keep_order; // code the instances in the caller's order
  uint8_t lossy;      // the symbols only approximate the page: an immediate (not lossless)
                      // text region and a page that is not eventually lossless
};

// The encoder's parameters of the engine's exact path: MQ coding, generic template 2 with its
// nominal AT pixel for the symbols.
Jb2EncodeParams jb2DefaultTextParams();

// Codes the page. symbols: count records, rewritten in the dictionary's order (the order of the
// symbol IDs; user values travel with their records); instances point into symbols and are
// not changed. *out (state's malloc) receives the bytes.
int jb2EncodeTextPage(Vek_State* state, int32_t width, int32_t height, Jb2Symbol* symbols,
                      int32_t symbol_count, Jb2Instance* instances, int32_t instance_count,
                      const Jb2TextPageOptions* options, uint8_t** out, uint64_t* length);
