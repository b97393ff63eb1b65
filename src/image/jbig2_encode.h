// JBIG2 encoding filter: collects the rows of a bilevel image into a page and, at close, writes
// the page as embedded /JBIG2Decode data (page information, the page's regions, end of page; no
// file header and no globals) into a memory stream.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "core/codec_base.h"

struct IPWState;
struct PIXR;
struct Vek_State;

namespace varnel {

// The JBIG2 library's error callback for both JBIG2 filters: prints "JB2Error ..." lines through
// debug_print. The short form (user, code, format, ...) is told apart by a second argument below
// 0x10000. End of input (2000) and text compressor failures already reported (10002) are not
// printed.
void jbig2_print_error(void* user, const char* file, const char* func, int line, int code,
                       const char* format, ...);

struct JBIG2Encode : ENCODINGFILTER {
  // Writes into target (not owned) an image of width x height pixels drawn at resolution dots
  // per inch, coded at quality (1 to 100: 100 one lossless generic region, 98 and 99 exact
  // symbol coding, lower tolerant symbol coding). RANGECHECK for a size the page cannot take,
  // LIMITCHECK for a page beyond the library's image limit, VMERROR without memory.
  JBIG2Encode(PDFOSTREAM* target, int32_t width, int32_t height, int32_t quality,
              double resolution);
  // Closes (errors dropped), then destroys.
  ~JBIG2Encode() override;

  // Rows come in through write: the buffer holds one row (1 white, 0 black, pad bits ignored).
  // Each whole row goes into the page (rows beyond the height are dropped); the buffer is then
  // emptied.
  void flush() override;
  // Once: flushes, codes the page (rows never written stay white) and writes its segments to
  // the target, then frees the page. IOERROR when the page cannot be coded or the target has
  // ended: nothing of the page is then written.
  void close() override;

  Vek_State* vek = nullptr;
  PIXR* page = nullptr;
  uint8_t* page_row = nullptr; // the next page row to fill
  int32_t stride = 0;          // bytes per page row
  int32_t width = 0;
  int32_t height = 0;
  int32_t rows = 0;         // rows collected
  int32_t row_bytes = 0;    // bytes per input row
  uint8_t last_mask = 0xFF; // the pixels of the last input byte that are in the image
  int32_t quality = 100;
  uint32_t resolution = 0; // pixels per metre

private:
  void store_row();
  void release();
};

} // namespace varnel
