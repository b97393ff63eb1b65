// The generic region encoder.
#include "jbig2/jbig2/jb2_genreg_enc.h"

#include "jbig2/encode/mq_coder.h"
#include "jbig2/err/vek_state.h"
#include "jbig2/g4/g4_compress.h"
#include "jbig2/image/vek_image.h"
#include "jbig2/jbig2/jb2_file.h"
#include "jbig2/jbig2/jb2_generic_coder.h"
#include "jbig2/jbig2/jb2_genreg_dec.h"
#include "jbig2/jbig2/jb2_segment.h"

// Writes a generic region segment: header, region information, flags, AT offsets, and then the
// bitmap, either coded with MMR or the MQ coder or copied from data the segment already holds.
// jb2EncodeGenRegion drives this sequence; it resets the sink's byte count behind the header,
// reads it after the last data byte and has the result entered as the header's data length. The
// other functions code a single bitmap, and the arithmetic ones let the caller carry contexts and
// MQ encoder on to the next.
#define VEK_FILE "jbig2/jbig2/jb2_genreg_enc"

namespace {

// The coder takes 32-bit AT offsets because pattern dictionaries need more than a signed byte. All
// four pairs are copied, though templates 1 to 3 use only the first.
Jb2TemplateAT widen(const Jb2GenericCoding* params) {
  Jb2TemplateAT at;
  for (int i = 0; i < 4; ++i) {
    at.x[i] = params->at_x[i];
    at.y[i] = params->at_y[i];
  }
  return at;
}

} // namespace

int jb2EncodeABParams(Jb2File* file, Jb2DataSink* sink, const Jb2GenericCoding* params) {
  // Writes what jb2DecodeABParams reads: 8 bytes for template 0, 2 for the others, with -3 going
  // out as FD. Unused pairs are not written.
  const int pairs = params->gb_template == 0 ? 4 : 1;
  for (int i = 0; i < pairs; ++i) {
    if (dsPutc(sink, static_cast<uint8_t>(params->at_x[i])) != 0 ||
        dsPutc(sink, static_cast<uint8_t>(params->at_y[i])) != 0)
      return VEK_REPORT(file->state, "jb2EncodeABParams", VEK_ERR_WRITE);
  }
  return 0;
}

int jb2ArithEncodeImagePacked(const VekImage* image, const Jb2GenericCoding* params,
                              MqContext* contexts, MqEncoder* enc, Vek_State* state) {
  static const char kFunc[] = "jb2ArithEncodeImagePacked";
  // The encoder is not finished here, so several bitmaps can follow one another in one MQ stream;
  // flushing it is the caller's part.
  const Jb2TemplateAT at = widen(params);
  switch (params->gb_template) {
  case 0:
    VEK_PASS(state, kFunc, arithEncodeImageT16(image, &at, params->tpgdon, contexts, enc));
    break;
  case 1:
    VEK_PASS(state, kFunc, arithEncodeImageT13(image, &at, params->tpgdon, contexts, enc));
    break;
  case 2:
    VEK_PASS(state, kFunc, arithEncodeImageT10L3(image, &at, params->tpgdon, contexts, enc));
    break;
  case 3:
    VEK_PASS(state, kFunc, arithEncodeImageT10L2(image, &at, params->tpgdon, contexts, enc));
    break;
  default:
    break;
  }
  return 0;
}

int jb2ArithEncodeImage(const uint32_t* bitmap, int32_t width, int32_t height,
                        int32_t words_per_row, const Jb2GenericCoding* params, MqContext* contexts,
                        Jb2File* file, MqEncoder* enc) {
  static const char kFunc[] = "jb2ArithEncodeImage";
  Vek_State* state = file->state;
  VekImage* image = nullptr;
  // The const_cast only serves the wrapper's signature: the encoding direction reads the rows and
  // writes none.
  VEK_PASS(
      state, kFunc,
      VekImage_wrap(state, const_cast<uint32_t*>(bitmap), width, height, words_per_row, &image));
  MqContext* own = nullptr;
  // The decoder has to make the same choice: a bitmap coded with contexts carried over from an
  // earlier one can only be decoded with contexts in that same state.
  if (contexts == nullptr) {
    own = static_cast<MqContext*>(state->calloc_fn(jb2GenRegNumContexts(params), 1));
    if (own == nullptr) {
      uint32_t* back = nullptr;
      VekImage_unwrap(image, &back);
      return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
    }
    contexts = own;
  }
  int rc = jb2ArithEncodeImagePacked(image, params, contexts, enc, state);
  if (own != nullptr) state->free_fn(own);
  uint32_t* back = nullptr;
  VekImage_unwrap(image, &back);
  if (rc != 0) return VEK_REPORT(state, kFunc, rc);
  return 0;
}

int jb2MMREncode(const uint32_t* pixels, int32_t width, int32_t height, int32_t words_per_row,
                 uint8_t* output, uint64_t* length, uint8_t end_of_block, Vek_State* state) {
  int rc = g4Encode(pixels, width, height, words_per_row, output, length, end_of_block, state);
  // Lack of room is passed on without a report, because jb2MMREncodeDS takes it as the sign to
  // retry with a larger buffer.
  if (rc == VEK_ERR_BUFFER_OVERFLOW) return rc;
  if (rc != 0) return VEK_REPORT(state, "jb2MMREncode", rc);
  return 0;
}

int jb2MMREncodeDS(Jb2File* file, Jb2DataSink* sink, const uint32_t* pixels, int32_t width,
                   int32_t height, int32_t words_per_row, uint8_t end_of_block) {
  static const char kFunc[] = "jb2MMREncodeDS";
  Vek_State* state = file->state;
  if (width <= 0 || height <= 0) return VEK_REPORT(state, kFunc, VEK_ERR_PARAM);
  // A first guess of one bit per pixel, grown by a quarter while the code does not fit.
  uint64_t capacity = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) / 8 + 16;
  for (;;) {
    auto* buffer = static_cast<uint8_t*>(state->malloc_fn(capacity));
    if (buffer == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
    // length goes in as the room available and comes back as the bytes used, so each attempt has
    // to set it again.
    uint64_t length = capacity;
    int rc =
        jb2MMREncode(pixels, width, height, words_per_row, buffer, &length, end_of_block, state);
    // A bitmap of 1000 by 800 starts with 800000 / 8 + 16 = 100016 bytes and goes on to 125021.
    // Each attempt codes the whole bitmap again, and nothing reaches the sink until one fits. From
    // a capacity of UINT32_MAX / 2 on, the overflow is final and is reported.
    if (rc == VEK_ERR_BUFFER_OVERFLOW && capacity < UINT32_MAX / 2) {
      state->free_fn(buffer);
      capacity += capacity / 4 + 1;
      continue;
    }
    uint64_t written = 0;
    if (rc == 0 && (dsWrite(sink, length, buffer, &written) != 0 || written != length))
      rc = VEK_ERR_WRITE;
    state->free_fn(buffer);
    if (rc != 0) return VEK_REPORT(state, kFunc, rc);
    return 0;
  }
}

int jb2EncodeGenRegion(Jb2File* file, Jb2Segment* segment) {
  static const char kFunc[] = "jb2EncodeGenRegion";
  Vek_State* state = file->state;
  Jb2GenericRegion& g = segment->part.generic;
  // Data already coded is written as it stands and needs no image. Otherwise the image may be
  // larger than the region but not smaller.
  if (g.data == nullptr) {
    // A stream with AT pixels that no decoder can follow is refused before anything is written.
    if ((!g.mmr && !checkABParams(&g.params)) || segment->image == nullptr ||
        segment->image->header.tag != VEK_TAG_PACKED ||
        segment->image->header.width < segment->region.width ||
        segment->image->header.height < segment->region.height)
      return VEK_REPORT_MSG(state, kFunc, VEK_ERR_PARAM, "bad generic region parameters");
  }
  segment->number = jb2NextSegmentNumber(file);
  // jb2DecodeGenReg refuses a generic region that refers to other segments, so the references are
  // cleared before the header is written.
  segment->referred_count = 0;
  segment->referred = nullptr;
  segment->retain_flags = nullptr;
  segment->retain = 0;
  segment->deferred_non_retain = 0;
  VEK_PASS(state, kFunc, jb2EncodeSegmentHeader(file, segment));
  Jb2DataSink* sink = file->data_sink;
  // Has to stand between the header and the region information, as data_length covers only what
  // follows the header.
  dsResetCount(sink);
  VEK_PASS(state, kFunc, jb2EncodeRegSegment(file, sink, &segment->region));
  // Template 2 with typical prediction gives 2 << 1 | 8 = 12. For MMR only bit 0 is set, and the
  // template and prediction settings are left out.
  uint8_t flags =
      g.mmr ? 1 : static_cast<uint8_t>((g.params.gb_template & 3) << 1 | (g.params.tpgdon ? 8 : 0));
  if (dsPutc(sink, flags) != 0) return VEK_REPORT(state, kFunc, VEK_ERR_WRITE);
  if (!g.mmr) VEK_PASS(state, kFunc, jb2EncodeABParams(file, sink, &g.params));
  if (g.data != nullptr) {
    uint64_t written = 0;
    if (dsWrite(sink, g.length, g.data, &written) != 0 || written != g.length)
      return VEK_REPORT(state, kFunc, VEK_ERR_WRITE);
  } else if (g.mmr) {
    // Width and height are the region's but the row stride is the image's, so the top left part of
    // a larger image is coded.
    VEK_PASS(state, kFunc,
             jb2MMREncodeDS(file, sink, VekImage_packedRow(segment->image, 0),
                            segment->region.width, segment->region.height,
                            segment->image->header.bytes_per_row / 4, 0));
  } else {
    auto* contexts = static_cast<MqContext*>(state->calloc_fn(jb2GenRegNumContexts(&g.params), 1));
    if (contexts == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
    MqEncoder enc;
    dsInitMQEncoder(sink, &enc);
    // The region's own size: the image may be larger (its rows are the caller's).
    VekImage view = *segment->image;
    // Only the copied header is changed; the rows are shared with the image. The smaller width
    // matters for the contexts too: template pixels beyond it count as 0, just as they do for a
    // decoder that knows only the region.
    view.header.width = segment->region.width;
    view.header.height = segment->region.height;
    int rc = jb2ArithEncodeImagePacked(&view, &g.params, contexts, &enc, state);
    state->free_fn(contexts);
    if (rc != 0) return VEK_REPORT(state, kFunc, rc);
    // The MQ coder holds back its last bytes until it is finished, so this has to come before the
    // count is taken.
    VEK_PASS(state, kFunc, dsFinalVekEncode_MQEncoder(sink, &enc));
  }
  const uint64_t length = dsGetCount(sink);
  if (length >= JB2_UNKNOWN_LENGTH) return VEK_REPORT(state, kFunc, VEK_ERR_WRITE);
  segment->data_length = static_cast<uint32_t>(length);
  VEK_PASS(state, kFunc, jb2EncodeSegmentHeaderDataLength(file, segment));
  return 0;
}
