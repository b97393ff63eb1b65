// The pattern dictionary and halftone region decoders.
#include "jbig2/jbig2/jb2_halftone_dec.h"
#include "jbig2/jbig2/jb2_intcoder.h"

#include <cstring>

#include "core/limits.h"
#include "jbig2/encode/jb2_datasink.h"
#include "jbig2/encode/mq_coder.h"
#include "jbig2/err/vek_state.h"
#include "jbig2/image/vek_blat.h"
#include "jbig2/image/vek_image.h"
#include "jbig2/jbig2/jb2_generic_coder.h"
#include "jbig2/jbig2/jb2_genreg_dec.h"
#include "jbig2/jbig2/jb2_segment.h"

// Decodes pattern dictionaries and halftone regions, and draws the regions. jb2DecodeHTDict cuts
// one wide bitmap into separate pattern bitmaps kept in its segment. jb2DecodeHTReg reads the grid
// geometry, stores a pointer to the referred dictionary segment and has decodePlanes rebuild the
// grid of pattern indices. jb2RenderHTReg later turns these indices into blits of dictionary
// patterns, and jb2RenderHTRegIntoPage puts the result on the page. Decoding must succeed before
// rendering, and the dictionary segment must outlive the rendering, because the region borrows its
// patterns.
#define VEK_FILE "jbig2/jbig2/jb2_halftone_dec"

namespace {

// The decoders may be called without a file; errors and allocations then go through the state of
// the data source.
Vek_State* stateOf(const Jb2File* file, const Jb2DataSource* source) {
  return file != nullptr ? file->state : source->state;
}

// Pixel 0 is the top bit of word 0. For x = 35 the word is 35 >> 5 = 1 and the shift is 31 - 3 =
// 28, so the fourth bit from the left is returned.
inline uint32_t bitAt(const uint32_t* row, int64_t x) {
  return (row[x >> 5] >> (31 - (x & 31))) & 1u;
}

// Null slots are passed over, so a dictionary whose filling stopped halfway can be released too.
// Clearing the pointer makes a second call do nothing and lets jb2DecodeHTReg see that there are
// no patterns; count keeps its old value.
void freePatterns(Jb2PatternDict& d, Vek_State* state) {
  if (d.patterns != nullptr) {
    for (int32_t i = 0; i < d.count; ++i)
      if (d.patterns[i].bitmap != nullptr) state->free_fn(d.patterns[i].bitmap);
    state->free_fn(d.patterns);
  }
  d.patterns = nullptr;
}

// Grid point (mg, ng) in whole pixels of the region, from 1/256 pixel (rounded down).
inline void gridPoint(const Jb2HalftoneRegion& h, int64_t mg, int64_t ng, int64_t* x, int64_t* y) {
  *x = (static_cast<int64_t>(h.grid_x) + mg * h.step_y + ng * h.step_x) >> 8;
  *y = (static_cast<int64_t>(h.grid_y) + mg * h.step_x - ng * h.step_y) >> 8;
}

} // namespace

// Source columns rarely start on a word boundary, so an output word is joined from two
// neighbouring source words. With x = 40 and width 8, first is 1 and shift is 8: the word is
// src[1] << 8 | src[2] >> 24, and the mask below then keeps its top 8 bits.
void copySubBitmap(uint32_t* out, int32_t words_per_row, const VekImage* image, int64_t x,
                   int32_t width, int32_t height) {
  for (int32_t r = 0; r < height; ++r) {
    const uint32_t* src = VekImage_packedRow(image, r);
    uint32_t* dst = out + static_cast<int64_t>(r) * words_per_row;
    const int64_t shift = x & 31;
    const int64_t first = x >> 5;
    const int32_t src_words = image->header.bytes_per_row / 4;
    for (int32_t w = 0; w < words_per_row; ++w) {
      const int64_t i = first + w;
      // Words past the end of the source row count as 0 instead of being read. The test for a zero
      // shift on the next line is needed because shifting a 32-bit word by 32 is undefined.
      uint32_t word = i < src_words ? src[i] << shift : 0;
      if (shift != 0 && i + 1 < src_words) word |= src[i + 1] >> (32 - shift);
      dst[w] = word;
    }
    // Pixels after the width are 0.
    const int32_t spare = words_per_row * 32 - width;
    // For width 8 in one word, spare is 24 and the low 24 bits are cleared. A spare of 32 or more
    // is handled apart, since the mask would need a shift by 32 or more.
    if (spare > 0 && words_per_row > 0) {
      if (spare >= 32)
        dst[words_per_row - 1] = 0;
      else
        dst[words_per_row - 1] &= ~((uint32_t{1} << spare) - 1);
    }
  }
}

// The patterns are coded side by side in one bitmap of count * hdpw by hdph pixels, which is
// decoded whole and then cut up. The header read here takes 7 bytes: flags, two pattern sizes and
// the 4-byte largest index.
int jb2DecodeHTDict(Jb2File* file, Jb2DataSource* source, Jb2Segment* segment) {
  static const char kFunc[] = "jb2DecodeHTDict";
  Vek_State* state = stateOf(file, source);
  Jb2PatternDict& d = segment->part.pattern_dict;
  // Cleared before anything can fail, so that jb2FreeHTDict finds a null pattern array after an
  // early return.
  std::memset(&d, 0, sizeof d);
  uint8_t flags = 0, hdpw = 0, hdph = 0;
  uint32_t graymax = 0;
  if (jb2GetU8(source, &flags) != 0) return VEK_REPORT(state, kFunc, VEK_ERR_FILE_LENGTH);
  const uint8_t mmr = flags & 1;
  const uint8_t tmpl = (flags >> 1) & 3;
  if (mmr && tmpl != 0)
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION,
                          "MMR halftone dictionary has non-zero template");
  if ((flags & 0xF8) != 0)
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION,
                          "reserved bits in halftone dictionary flags aren't zero");
  if (jb2GetU8(source, &hdpw) != 0 || jb2GetU8(source, &hdph) != 0 ||
      jb2GetU32(source, &graymax) != 0)
    return VEK_REPORT(state, kFunc, VEK_ERR_FILE_LENGTH);
  // The sum is made in 64 bits: a largest index of 0xFFFFFFFF gives 2^32 and is refused by the
  // limit below, where 32 bits would wrap to 0. Largest index 15 with 8-pixel patterns gives 16
  // patterns and a width of 128.
  const uint64_t count = uint64_t{graymax} + 1;
  const uint64_t width = count * hdpw;
  if (count > varnel::limits::kMaxJbig2Patterns || width > INT32_MAX || hdpw == 0 || hdph == 0)
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, "bad pattern dictionary size");
  VekImage* collective = nullptr;
  VEK_PASS(state, kFunc,
           VekImage_new(state, VEK_TAG_PACKED, static_cast<int32_t>(width), hdph, &collective));
  int rc = 0;
  MqDecoder dec;
  if (mmr) {
    // The 7 header bytes are subtracted from an unsigned length below; a shorter length would wrap
    // to a huge one.
    if (segment->data_length < 7) {
      rc = VEK_ERR_COMPRESSION;
    } else {
      rc = jb2MMRDecodeImage(VekImage_packedRow(collective, 0), collective->header.width, hdph,
                             collective->header.bytes_per_row / 4, 0, collective->header.width - 1,
                             hdph - 1, file, source, segment->data_length - 7);
    }
  } else {
    auto* contexts = static_cast<MqContext*>(state->calloc_fn(JB2_GENERIC_CONTEXTS[tmpl], 1));
    if (contexts == nullptr) {
      rc = VEK_ERR_NOMEM;
    } else {
      Jb2TemplateAT at{};
      // The first adaptive pixel lies one pattern width to the left, which is the same column of
      // the preceding pattern. The decoder therefore has to know hdpw before it can form its
      // contexts.
      at.x[0] = -static_cast<int32_t>(hdpw);
      if (tmpl == 0) {
        at.x[1] = -3, at.y[1] = -1;
        at.x[2] = 2, at.y[2] = -2;
        at.x[3] = -2, at.y[3] = -2;
      }
      dsInitMQDecoder(source, &dec);
      rc = jb2ArithDecodeImagePackedAT(collective, tmpl, 0, &at, contexts, &dec, nullptr);
      state->free_fn(contexts);
    }
  }
  if (rc == 0) {
    d.patterns = static_cast<Jb2Pattern*>(state->calloc_fn(count, sizeof(Jb2Pattern)));
    if (d.patterns == nullptr) rc = VEK_ERR_NOMEM;
  }
  if (rc == 0) {
    // Set before the loop, so that freePatterns walks the whole array if an allocation fails;
    // slots not reached are still null from calloc.
    d.count = static_cast<int32_t>(count);
    d.width = hdpw;
    d.height = hdph;
    const int32_t wpr = VekImage_wordsPerRow(hdpw);
    for (uint64_t i = 0; i < count && rc == 0; ++i) {
      auto* bits = static_cast<uint32_t*>(state->calloc_fn(static_cast<uint64_t>(wpr) * hdph, 4));
      if (bits == nullptr) {
        rc = VEK_ERR_NOMEM;
        break;
      }
      // Pattern i covers columns i * hdpw to (i + 1) * hdpw - 1; with 8-pixel patterns, pattern 3
      // is columns 24 to 31. The bits are copied, so the collective bitmap can be freed
      // afterwards.
      copySubBitmap(bits, wpr, collective, static_cast<int64_t>(i) * hdpw, hdpw, hdph);
      d.patterns[i].bitmap = bits;
      d.patterns[i].words_per_row = static_cast<uint16_t>(wpr);
    }
    if (rc != 0) freePatterns(d, state);
  }
  VekImage_free(collective);
  if (rc != 0) return VEK_REPORT(state, kFunc, rc);
  // Only the arithmetic path has initialised dec, so only that path finishes it and brings the
  // source back in step with the segment data.
  if (!mmr) {
    rc = dsFinalVekEncode_MQDecoder(source, &dec);
    if (rc != 0) return VEK_REPORT_MSG(state, kFunc, rc, "problem syncing MQ decoder");
  }
  return 0;
}

// The planes arrive from the highest bit down, and a cell's index is gathered bit by bit in a
// 16-bit image, hence fewer than 16 planes. With hbpp 0 no plane is read and the indices stay 0.
// The grid origin and steps must already be in the segment, because the skip mask is computed from
// them.
int decodePlanes(Jb2File* file, Jb2DataSource* source, uint64_t mmr_length, uint8_t hmmr,
                 uint8_t htemplate, uint8_t enable_skip, uint32_t hbpp, uint32_t hgw, uint32_t hgh,
                 uint32_t hpw, uint32_t hph, Jb2Segment* segment) {
  static const char kFunc[] = "decodePlanes";
  Vek_State* state = stateOf(file, source);
  Jb2HalftoneRegion& h = segment->part.halftone;
  if (hbpp >= 16)
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, "unimplemented number of planes");
  // Both sides are checked against INT32_MAX first, so the casts below keep their values and the
  // 64-bit product cannot overflow.
  if (hgw > INT32_MAX || hgh > INT32_MAX ||
      uint64_t{hgw} * hgh > varnel::limits::kMaxJbig2HalftoneCells)
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, "bad halftone grid size");
  const auto w = static_cast<int32_t>(hgw), ht = static_cast<int32_t>(hgh);
  VekImage* gray = nullptr;
  VEK_PASS(state, kFunc, VekImage_new(state, VEK_TAG_INT16, w, ht, &gray)); // zero-filled
  int rc = 0;
  VekImage* skip = nullptr;
  VekImage* plane = nullptr;
  VekImage* previous = nullptr; // the plane above, holding the running Gray-code bits
  MqContext* contexts = nullptr;
  uint8_t* mmr_data = nullptr;
  uint64_t mmr_left = 0;
  MqDecoder dec;
  bool mq_started = false;
  if (hbpp > 0 && w > 0 && ht > 0) {
    if (hmmr) {
      // At least one byte is requested, so a null result means that memory ran out and not that
      // the length was zero.
      mmr_data = static_cast<uint8_t*>(state->malloc_fn(mmr_length > 0 ? mmr_length : 1));
      if (mmr_data == nullptr) rc = VEK_ERR_NOMEM;
      uint64_t got = 0;
      // The MMR data is read in one go, which leaves the source after these bytes however much of
      // them the planes use.
      if (rc == 0 && (dsRead(source, mmr_length, mmr_data, &got) != 0 || got != mmr_length))
        rc = VEK_ERR_FILE_LENGTH;
      mmr_left = mmr_length;
    } else {
      contexts = static_cast<MqContext*>(state->calloc_fn(JB2_GENERIC_CONTEXTS[htemplate & 3], 1));
      if (contexts == nullptr) rc = VEK_ERR_NOMEM;
      if (rc == 0 && enable_skip) {
        rc = VekImage_new(state, VEK_TAG_PACKED, w, ht, &skip);
        const int64_t hbw = segment->region.width, hbh = segment->region.height;
        for (int32_t mg = 0; rc == 0 && mg < ht; ++mg) {
          uint32_t* row = VekImage_packedRow(skip, mg);
          for (int32_t ng = 0; ng < w; ++ng) {
            int64_t x = 0, y = 0;
            gridPoint(h, mg, ng, &x, &y);
            // A bit is set for a cell whose pattern would lie wholly outside the region, by the
            // same test that jb2RenderHTReg uses to pass over a cell. For 8-pixel patterns x = -8
            // is outside, while x = -7 still shows one column.
            if (x + hpw <= 0 || x >= hbw || y + hph <= 0 || y >= hbh)
              row[ng >> 5] |= 0x80000000u >> (ng & 31);
          }
        }
      }
      if (rc == 0) {
        dsInitMQDecoder(source, &dec);
        mq_started = true;
      }
    }
    Jb2TemplateAT at{};
    switch (htemplate & 3) {
    case 0:
      at.x[0] = 3, at.y[0] = -1, at.x[1] = -3, at.y[1] = -1;
      at.x[2] = 2, at.y[2] = -2, at.x[3] = -2, at.y[3] = -2;
      break;
    case 1:
      at.x[0] = 3, at.y[0] = -1;
      break;
    default:
      at.x[0] = 2, at.y[0] = -1;
      break;
    }
    // The order must be downwards, because a plane is decoded against the value bit above it.
    // Index 5 (binary 101) arrives as planes 1, 1, 1: bit 2 is 1, bit 1 is 1 ^ 1 = 0 and bit 0 is
    // 1 ^ 0 = 1. The arithmetic decoder and its contexts carry over from plane to plane.
    for (int32_t j = static_cast<int32_t>(hbpp) - 1; rc == 0 && j >= 0; --j) {
      rc = VekImage_new(state, VEK_TAG_PACKED, w, ht, &plane);
      if (rc != 0) break;
      if (hmmr) {
        const uint64_t before = mmr_left;
        // A plane starts where the one before it stopped, which relies on the call lowering
        // mmr_left. With 100 bytes in total and 70 left, the offset is 30.
        rc = jb2MMRDecodeImageMemory(VekImage_packedRow(plane, 0), w, ht,
                                     plane->header.bytes_per_row / 4, 0, w - 1, ht - 1,
                                     mmr_data + (mmr_length - before), &mmr_left, state);
        if (rc != 0) {
          rc = VEK_REPORT_MSG(state, kFunc, rc, "can't MMR-decode halftone region plane");
          break;
        }
      } else {
        rc = jb2ArithDecodeImagePackedAT(plane, htemplate & 3, 0, &at, contexts, &dec, skip);
        if (rc != 0) break;
      }
      // Gray code: the value's bit j is this plane XOR bit j + 1 of the value.
      for (int32_t mg = 0; mg < ht; ++mg) {
        const uint32_t* row = VekImage_packedRow(plane, mg);
        uint32_t* prev = previous != nullptr ? VekImage_packedRow(previous, mg) : nullptr;
        auto* values = static_cast<uint16_t*>(VekImage_element(gray, 0, mg));
        for (int32_t ng = 0; ng < w; ++ng) {
          uint32_t bit = bitAt(row, ng);
          if (prev != nullptr) bit ^= bitAt(prev, ng);
          values[ng] = static_cast<uint16_t>(values[ng] | bit << j);
        }
        // The plane now holds the value's bit j for the next plane.
        if (prev != nullptr)
          for (int32_t i = 0; i < plane->header.bytes_per_row / 4; ++i)
            VekImage_packedRow(plane, mg)[i] ^= prev[i];
      }
      // Only one older plane is needed, so it is freed and the current one takes its place.
      // Setting plane to null keeps the shared cleanup below from freeing the same image twice.
      if (previous != nullptr) VekImage_free(previous);
      previous = plane;
      plane = nullptr;
    }
  }
  if (plane != nullptr) VekImage_free(plane);
  if (previous != nullptr) VekImage_free(previous);
  if (skip != nullptr) VekImage_free(skip);
  if (contexts != nullptr) state->free_fn(contexts);
  if (mmr_data != nullptr) state->free_fn(mmr_data);
  if (rc == 0 && mq_started) {
    rc = dsFinalVekEncode_MQDecoder(source, &dec);
    if (rc != 0) rc = VEK_REPORT_MSG(state, kFunc, rc, "problem syncing MQ decoder");
  }
  if (rc != 0) {
    VekImage_free(gray);
    return VEK_REPORT(state, kFunc, rc);
  }
  // The segment receives the index image only on full success; from here jb2FreeHTReg releases it.
  h.gray = gray;
  return 0;
}

int jb2DecodeHTReg(Jb2File* file, Jb2DataSource* source, Jb2Segment* segment,
                   Jb2Segment** referred) {
  static const char kFunc[] = "jb2DecodeHTReg";
  Vek_State* state = stateOf(file, source);
  Jb2HalftoneRegion& h = segment->part.halftone;
  std::memset(&h, 0, sizeof h);
  if (segment->referred_count != 1 || referred == nullptr || referred[0] == nullptr ||
      referred[0]->type != JB2_SEG_PATTERN_DICT)
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION,
                          "bad reference list for halftone region");
  const Jb2PatternDict& d = referred[0]->part.pattern_dict;
  if (d.patterns == nullptr)
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION,
                          "bad reference list for halftone region");
  // The pattern count is capped far below 2^31, so the ID coders' helper serves.
  const uint32_t hbpp = static_cast<uint32_t>(ceillog2(static_cast<int32_t>(d.count)));
  VEK_PASS(state, kFunc, jb2DecodeRegSegment(file, source, &segment->region));
  uint8_t flags = 0;
  if (jb2GetU8(source, &flags) != 0) return VEK_REPORT(state, kFunc, VEK_ERR_FILE_LENGTH);
  const uint8_t hmmr = flags & 1, htemplate = (flags >> 1) & 3, skip = (flags >> 3) & 1;
  const uint8_t combop = (flags >> 4) & 7;
  if (hmmr && htemplate != 0)
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION,
                          "non-zero template in MMR halftone region segment");
  if (hmmr && skip)
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION,
                          "skip enabled in MMR halftone region segment");
  if (combop > 4)
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION,
                          "bad combination operator in halftone region segment");
  uint32_t hgw = 0, hgh = 0, hgx = 0, hgy = 0;
  uint16_t hrx = 0, hry = 0;
  if (jb2GetU32(source, &hgw) != 0 || jb2GetU32(source, &hgh) != 0 ||
      jb2GetU32(source, &hgx) != 0 || jb2GetU32(source, &hgy) != 0 ||
      jb2GetU16(source, &hrx) != 0 || jb2GetU16(source, &hry) != 0)
    return VEK_REPORT(state, kFunc, VEK_ERR_FILE_LENGTH);
  // The unsigned word is reinterpreted as signed 1/256 pixels: 0xFFFFFF00 becomes -256, one pixel
  // left of the region. The fields of h are filled before decodePlanes runs, as gridPoint reads
  // them there.
  h.grid_x = static_cast<int32_t>(hgx);
  h.grid_y = static_cast<int32_t>(hgy);
  h.step_x = hrx;
  h.step_y = hry;
  h.combination = combop;
  h.default_pixel = flags >> 7;
  h.dictionary = referred[0];
  // 38 bytes come before the plane data: 17 of region information, 1 of flags, 16 of grid size and
  // origin, and 4 of steps. The check keeps the subtraction below from wrapping.
  if (segment->data_length < 38)
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, "halftone region segment too short");
  VEK_PASS(state, kFunc,
           decodePlanes(file, source, segment->data_length - 38, hmmr, htemplate, skip, hbpp, hgw,
                        hgh, d.width, d.height, segment));
  return 0;
}

// owns_image marks a region that is already drawn, so repeated calls return at once. The image is
// attached to the segment only after the whole grid is done; a bad index frees it and leaves the
// segment as it was.
int jb2RenderHTReg(Jb2File* file, Jb2Segment* segment) {
  static const char kFunc[] = "jb2RenderHTReg";
  Vek_State* state = file->state;
  if (segment->owns_image) return 0;
  const Jb2HalftoneRegion& h = segment->part.halftone;
  const Jb2PatternDict& d = h.dictionary->part.pattern_dict;
  VekImage* image = nullptr;
  VEK_PASS(
      state, kFunc,
      VekImage_new(state, VEK_TAG_PACKED, segment->region.width, segment->region.height, &image));
  if (h.default_pixel) VekBlat_setAll(image);
  const int op = VekBlat_combinationOps[h.combination <= 4 ? h.combination : 0];
  const int32_t hbw = image->header.width, hbh = image->header.height;
  const int32_t wpr = image->header.bytes_per_row / 4;
  uint32_t* rows = hbh > 0 ? VekImage_packedRow(image, 0) : nullptr;
  const int32_t hgw = h.gray->header.width, hgh = h.gray->header.height;
  for (int32_t mg = 0; mg < hgh; ++mg) {
    const auto* values = static_cast<const uint16_t*>(VekImage_element(h.gray, 0, mg));
    for (int32_t ng = 0; ng < hgw; ++ng) {
      const uint16_t index = values[ng];
      // The planes can code more values than there are patterns: with 5 patterns and 3 planes, 5
      // to 7 are out of range. The test comes before the visibility test, so a bad index fails the
      // region even in a cell that would not show.
      if (index >= d.count) {
        VekImage_free(image);
        return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, "bad halftone index");
      }
      int64_t x = 0, y = 0;
      gridPoint(h, mg, ng, &x, &y);
      // Positions are compared in 64 bits before they are narrowed to int32_t for the blit. Cells
      // partly inside go on to the blit, which gets the region size for clipping.
      if (rows == nullptr || x + d.width <= 0 || x >= hbw || y + d.height <= 0 || y >= hbh)
        continue;
      VekBlat_blitBitsClipOp(rows, wpr, 0, 0, hbw, hbh, d.patterns[index].bitmap,
                             d.patterns[index].words_per_row, d.width, d.height,
                             static_cast<int32_t>(x), static_cast<int32_t>(y), op, state);
    }
  }
  segment->image = image;
  segment->owns_image = 1;
  return 0;
}

int jb2RenderHTRegIntoPage(Jb2File* file, Jb2Segment* segment, VekImage* page) {
  static const char kFunc[] = "jb2RenderHTRegIntoPage";
  Vek_State* state = file->state;
  const Jb2RegionInfo& r = segment->region;
  if (static_cast<int64_t>(r.x) + r.width > page->header.width ||
      static_cast<int64_t>(r.y) + r.height > page->header.height)
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, "region extends off page");
  VEK_PASS(state, kFunc, jb2RenderHTReg(file, segment));
  // Two operators are in play: the one in the halftone flags joined the patterns inside the region
  // image, and this one, from the low three bits of the region flags, joins that image with the
  // page.
  const int op = VekBlat_combinationOps[(r.flags & 7) <= 4 ? (r.flags & 7) : 0];
  VEK_PASS(state, kFunc, VekBlat_blitPackedOp(page, segment->image, r.x, r.y, op));
  return 0;
}

int jb2FreeHTDict(Jb2Segment* segment, Vek_State* state) {
  freePatterns(segment->part.pattern_dict, state);
  return 0;
}

int jb2FreeHTReg(Jb2Segment* segment, Vek_State* state) {
  (void)state;
  // Only the index image is released here. The dictionary pointer is borrowed from the referred
  // segment, whose patterns jb2FreeHTDict frees.
  Jb2HalftoneRegion& h = segment->part.halftone;
  if (h.gray != nullptr) VekImage_free(h.gray);
  h.gray = nullptr;
  return 0;
}
