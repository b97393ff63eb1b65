// Decodes the input as a JBIG2 stream (embedded, or a stand-alone file) into its first page.
#include <cstddef>
#include <cstdint>

#include "jbig2/err/vek_state.h"
#include "jbig2/image/vek_image.h"
#include "jbig2/jbig2/jb2_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Vek_State* state = nullptr;
  if (Vek_InitVekState(&state, nullptr, nullptr, nullptr, nullptr, 0, 0) != 0 || !state) return 0;
  VekImage* page = nullptr;
  jb2DecodePage(state, data, size, &page);
  if (page) VekImage_free(page);
  Vek_FreeVekState(&state);
  return 0;
}
