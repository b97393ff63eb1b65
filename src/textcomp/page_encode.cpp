#include "textcomp/page_encode.h"

#include "jbig2/err/vek_state.h"
#include "jbig2/image/vek_image.h"
#include "jbig2/jbig2/jb2_page.h"
#include "textcomp/exact_page.h"

namespace {

// Lossless generic coding of the whole page: MQ, template 0 with its nominal adaptive pixels
// (3, -1), (-3, -1), (2, -2), (-2, -2), typical prediction on. Template 0's wider context codes
// text scans in about three quarters of their Group 4 size (template 2 needs some 5 % more).
int encodeGeneric(Vek_State* vek, IPWState* ipw, PIXR* page, uint32_t resolution, uint8_t** out,
                  uint64_t* length) {
  uint8_t* data = nullptr;
  int32_t stride = 0;
  if (PIXR_GetImageData(ipw, page, &data) != 0 || PIXR_GetBytesPerLine(ipw, page, &stride) != 0 ||
      stride <= 0 || stride % 4 != 0)
    return VEK_ERR_PARAM;
  // The page rows already hold native 32-bit words, leftmost pixel in the top bit, 1 black.
  VekImage* image = nullptr;
  int rc = VekImage_wrap(vek, reinterpret_cast<uint32_t*>(data), page->width, page->height,
                         stride / 4, &image);
  if (rc != 0) return rc;
  Jb2PageEncodeOptions options{};
  options.coding.gb_template = 0;
  const int8_t at_x[4] = {3, -3, 2, -2}, at_y[4] = {-1, -1, -2, -2};
  for (int i = 0; i < 4; ++i) {
    options.coding.at_x[i] = at_x[i];
    options.coding.at_y[i] = at_y[i];
  }
  options.coding.tpgdon = 1;
  options.type = JB2_SEG_GENERIC_LOSSLESS;
  options.resolution = resolution;
  rc = jb2EncodeGenericPage(vek, image, &options, out, length);
  uint32_t* buffer = nullptr;
  VekImage_unwrap(image, &buffer);
  return rc;
}

} // namespace

int jbig2_encode_page(Vek_State* vek, IPWState* compressor, PIXR* page, int32_t quality,
                      uint8_t** out, uint64_t* length, uint8_t* symbol_coded,
                      int64_t match_work_budget, uint32_t resolution) {
  if (symbol_coded) *symbol_coded = 0;
  if (!vek || !page || !out || !length || quality < 0 || quality > 100) return VEK_ERR_PARAM;
  *out = nullptr;
  *length = 0;
  IPWState* ipw = compressor ? compressor : vek->ipw;
  if (!ipw) return VEK_ERR_PARAM;
  if (quality < 100) {
    TC_ExactPage symbols;
    if (TC_BuildSymbolPage(ipw, page, quality, &symbols, match_work_budget) == 0) {
      symbols.resolution = resolution;
      const int rc = TC_EncodeSymbolSegments(ipw, &symbols, vek, out, length);
      TC_FreeExactPage(ipw, &symbols);
      if (rc == 0 && *length > 0) {
        if (symbol_coded) *symbol_coded = 1;
        return 0;
      }
      if (*out) vek->free_fn(*out);
      *out = nullptr;
      *length = 0;
    }
  }
  return encodeGeneric(vek, ipw, page, resolution, out, length);
}
