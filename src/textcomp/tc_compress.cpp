/*
 * Checks the page, makes sure there is an output buffer and passes the framed bitmap to the
 * tolerant or the exact matcher, which fills the context's classes and writes the stream.
 */
#include "textcomp/tc_compress.h"

#include "textcomp/exact_match.h"
#include "textcomp/tc_errors.h"
#include "textcomp/tolerant_match.h"

int TC_Compress(IPWState* state, PIXR* image, TC_Context* ctx, uint32_t* capacity, int32_t method,
                int32_t tolerant_flag, int32_t exact_param, uint8_t** buffer, TC_Info* info) {
  if (!state) return tc_code::kNullState;
  if (int rc = tc_yield(state)) return TC_FAIL(state, TcModule::Compress, rc);
  if (!image || !ctx || !capacity || !buffer || !info)
    return TC_FAIL(state, TcModule::Compress, tc_code::kBadParameter);
  if (int rc = PIXR_ValidateForCompression(state, image))
    return TC_FAIL(state, TcModule::Compress, rc);
  if (image->width > kTcMaxWidth || image->height > kTcMaxHeight)
    return TC_FAIL(state, TcModule::Compress, tc_code::kBadParameter);
  bool own_buffer = false;
  // A missing buffer is sized from the page's black pixels. The flag remembers who allocated it,
  // for the failure path.
  if (!*buffer) {
    uint32_t estimate = 0;
    if (int rc = TC_EstimateSize(state, image, &estimate))
      return TC_FAIL(state, TcModule::Compress, rc);
    *capacity = estimate;
    *buffer = static_cast<uint8_t*>(tc_rec_malloc(state, estimate));
    if (!*buffer) return TC_FAIL(state, TcModule::Compress, tc_code::kNoMemory);
    own_buffer = true;
  }
  uint8_t* origin = nullptr;
  int32_t fw = 0, fh = 0, bpl = 0;
  // From here errors are carried in rc instead of returned at once, so that each one reaches the
  // cleanup below.
  int rc = PIXR_GetOrigin(state, image, &origin);
  if (rc == 0) rc = PIXR_GetFramedWidth(state, image, &fw);
  if (rc == 0) rc = PIXR_GetFramedHeight(state, image, &fh);
  if (rc == 0) rc = PIXR_GetBytesPerLine(state, image, &bpl);
  if (rc == 0) {
    rc = method == kTcMethodTolerant ? TC_CompressTolerant(state, origin, fw, fh, bpl, ctx,
                                                           tolerant_flag, buffer, capacity, info)
                                     : TC_CompressExact(state, origin, fw, fh, bpl, ctx,
                                                        exact_param, buffer, capacity, info);
  }
  if (rc != 0) {
    // Only a buffer allocated here is freed. The pointer is read again through buffer because the
    // matcher may have moved the block while growing it; a caller's own buffer remains the
    // caller's.
    if (own_buffer) {
      tc_rec_free(state, *buffer);
      *buffer = nullptr;
    }
    return TC_FAIL(state, TcModule::Compress, rc);
  }
  return 0;
}
