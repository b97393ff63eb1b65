// The generic region decoder.
#include "jbig2/jbig2/jb2_genreg_dec.h"

#include <cstring>

#include "core/limits.h"
#include "jbig2/adt/vek_adt_list.h"
#include "jbig2/encode/jb2_memsink.h"
#include "jbig2/err/vek_state.h"
#include "jbig2/g4/g4_expand.h"
#include "jbig2/image/vek_blat.h"
#include "jbig2/image/vek_image.h"
#include "jbig2/jbig2/jb2_generic_coder.h"
#include "jbig2/jbig2/jb2_segment.h"

// Reads a generic region's coded bytes first and turns them into pixels later. jb2DecodeGenReg
// parses the region information, flags and AT offsets and leaves the MMR or arithmetic data in the
// segment; rendering then expands it into an image of the segment's own or straight into the page.
// jb2FreeGenReg gives up the coded data, so a first rendering has to come before it. The bitmap
// functions can also be called on their own, with the caller's buffer, contexts or MQ decoder.
#define VEK_FILE "jbig2/jbig2/jb2_genreg_dec"

namespace {

// Without a file the state comes from the source, so at least one of the two has to be given.
Vek_State* stateOf(const Jb2File* file, const Jb2DataSource* source) {
  return file != nullptr ? file->state : source->state;
}

// An AT pixel has to be coded before the current one: in a row above, or further left in the same
// row. So (3, -1) passes, while (0, 0) and (1, 0) fail because the decoder does not know them yet.
bool beforeCurrent(int x, int y) { return y < 0 || (y == 0 && x < 0); }

// Reads n bytes into a buffer of the state's malloc that grows as the bytes arrive, so a
// declared length that the input does not hold costs no more than the input.
int readCoded(Vek_State* state, Jb2DataSource* source, uint64_t n, uint8_t** out) {
  *out = nullptr;
  // The buffer grows only when it is full: for n = 200000 the sizes are 65536, 131072 and 200000.
  // A length of 0 still asks for one byte, so that a null result can only mean lack of memory.
  uint64_t capacity = n < 0x10000 ? n : 0x10000;
  auto* buffer = static_cast<uint8_t*>(state->malloc_fn(capacity > 0 ? capacity : 1));
  if (buffer == nullptr) return VEK_ERR_NOMEM;
  uint64_t have = 0;
  while (have < n) {
    if (have == capacity) {
      capacity = capacity * 2 < n ? capacity * 2 : n;
      auto* grown = static_cast<uint8_t*>(state->realloc_fn(buffer, capacity));
      if (grown == nullptr) {
        state->free_fn(buffer);
        return VEK_ERR_NOMEM;
      }
      buffer = grown;
    }
    uint64_t got = 0;
    // The loop goes by what got reports, so a partial read is simply continued. After a failure
    // the buffer is freed here and *out stays null.
    if (dsRead(source, capacity - have, buffer + have, &got) != 0) {
      state->free_fn(buffer);
      return VEK_ERR_FILE_LENGTH;
    }
    have += got;
  }
  *out = buffer;
  return 0;
}

// Copies bytes of a region of unknown length into a memory sink up to its end sequence and the
// row count behind it; *buffer receives everything read, *total its size.
int readStreamed(Vek_State* state, Jb2DataSource* source, bool mmr, uint8_t** buffer,
                 uint64_t* total, uint32_t* rows) {
  static const char kFunc[] = "jb2DecodeGenReg";
  Jb2DataSink* sink = nullptr;
  VEK_PASS(state, kFunc, jb2NewMemoryDataSink(state, &sink));
  int rc = 0;
  uint8_t previous = 0;
  // The end pair needs two bytes that were really read. Without this flag the initial 0 would pair
  // with a first MMR byte of 0 and end the region after one byte.
  bool have_previous = false;
  for (;;) {
    uint8_t b = 0;
    if (jb2GetU8(source, &b) != 0) {
      rc = VEK_ERR_FILE_LENGTH;
      break;
    }
    if (dsPutc(sink, b) != 0) {
      rc = VEK_ERR_WRITE;
      break;
    }
    // Tested before the end sequence, so a region that finishes just beyond the limit is refused
    // too.
    if (dsGetCount(sink) > varnel::limits::kMaxJbig2StreamedRegionBytes) {
      rc = VEK_ERR_COMPRESSION;
      break;
    }
    // MMR data ends with 00 00, arithmetic data with FF AC. Both bytes are in the sink by now, and
    // the caller takes them off again.
    const bool end =
        have_previous && (mmr ? (previous == 0 && b == 0) : (previous == 0xFF && b == 0xAC));
    if (end) break;
    previous = b;
    have_previous = true;
  }
  if (rc == 0) {
    // The row count goes into the sink as well, so on success the joined size is the coded bytes
    // plus 2 plus 4, and never below 6.
    uint32_t count = 0;
    if (jb2GetU32(source, &count) != 0)
      rc = VEK_ERR_FILE_LENGTH;
    else if (jb2PutU32(sink, count) != 0)
      rc = VEK_ERR_WRITE;
    *rows = count;
  }
  uint8_t* joined = nullptr;
  uint64_t size = 0;
  // The sink is joined after a failure too, since nothing else here gives it up, and the resulting
  // buffer is then freed. An earlier error takes precedence over one from the join.
  const int closed = jb2JoinMemoryDataSink(sink, &joined, &size);
  if (rc == 0 && closed != 0) rc = closed;
  if (rc != 0) {
    if (joined != nullptr) state->free_fn(joined);
    if (rc == VEK_ERR_COMPRESSION)
      return VEK_REPORT_MSG(state, kFunc, rc, "streamed generic region too long");
    return VEK_REPORT(state, kFunc, rc);
  }
  *buffer = joined;
  *total = size;
  return 0;
}

} // namespace

int jb2MMRDecodeImageMemory(uint32_t* bits, int32_t width, int32_t height, int32_t words_per_row,
                            int32_t first_column, int32_t last_column, int32_t last_row,
                            const uint8_t* data, uint64_t* count, Vek_State* state) {
  static const char kFunc[] = "jb2MMRDecodeImageMemory";
  // g4Decode takes a 32-bit length, so of a larger count only UINT32_MAX bytes are offered and the
  // rest stays in *count as unused.
  const uint32_t length = *count > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(*count);
  if (height <= 0 || width <= 0) return 0;
  uint32_t consumed = 0;
  int rc = g4Decode(bits, width, height, words_per_row, first_column, last_column, last_row, data,
                    length, 1, &consumed, state);
  *count -= consumed;
  if (rc != 0) return VEK_REPORT(state, kFunc, rc);
  return 0;
}

int jb2MMRDecodeImage(uint32_t* bits, int32_t width, int32_t height, int32_t words_per_row,
                      int32_t first_column, int32_t last_column, int32_t last_row, Jb2File* file,
                      Jb2DataSource* source, uint64_t count) {
  static const char kFunc[] = "jb2MMRDecodeImage";
  Vek_State* state = stateOf(file, source);
  uint8_t* data = nullptr;
  int rc = readCoded(state, source, count, &data);
  if (rc != 0) return VEK_REPORT(state, kFunc, rc);
  // left ends as the number of bytes the decoder did not use. An empty bitmap uses none, so it
  // fails below unless count is 0.
  uint64_t left = count;
  rc = jb2MMRDecodeImageMemory(bits, width, height, words_per_row, first_column, last_column,
                               last_row, data, &left, state);
  state->free_fn(data);
  if (rc != 0) return VEK_REPORT_MSG(state, kFunc, rc, "bad G4 data");
  if (left != 0)
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, "not all MMR-encoded data consumed");
  return 0;
}

bool checkABParams(const Jb2GenericCoding* params) {
  if (params->gb_template > 3) return false;
  // Template 0 uses four AT pixels, the others one. The pairs beyond that must be zero, which
  // jb2DecodeABParams ensures by clearing all four before it reads.
  const int used = params->gb_template == 0 ? 4 : 1;
  for (int i = 0; i < 4; ++i) {
    if (i < used) {
      if (!beforeCurrent(params->at_x[i], params->at_y[i])) return false;
    } else if (params->at_x[i] != 0 || params->at_y[i] != 0) {
      return false;
    }
  }
  return true;
}

uint32_t jb2GenRegNumContexts(const Jb2GenericCoding* params) {
  // The mask keeps the index inside the table even for params that have not been checked.
  return JB2_GENERIC_CONTEXTS[params->gb_template & 3];
}

int jb2DecodeABParams(Jb2File* file, Jb2DataSource* source, Jb2GenericCoding* params,
                      uint64_t* count) {
  static const char kFunc[] = "jb2DecodeABParams";
  Vek_State* state = stateOf(file, source);
  const int pairs = params->gb_template == 0 ? 4 : 1;
  for (int i = 0; i < 4; ++i) {
    params->at_x[i] = 0;
    params->at_y[i] = 0;
  }
  for (int i = 0; i < pairs; ++i) {
    uint8_t b[2];
    if (dsRead(source, 2, b, nullptr) != 0) return VEK_REPORT(state, kFunc, VEK_ERR_FILE_LENGTH);
    // Offsets are signed bytes, x before y: FD FF is read as (-3, -1). In all, *count grows by 8
    // for template 0 and by 2 for the others.
    params->at_x[i] = static_cast<int8_t>(b[0]);
    params->at_y[i] = static_cast<int8_t>(b[1]);
    *count += 2;
  }
  if (!checkABParams(params)) return VEK_REPORT_MSG(state, kFunc, VEK_ERR_PARAM, "bad AT params");
  return 0;
}

int jb2DecodeGenReg(Jb2File* file, Jb2DataSource* source, Jb2Segment* segment) {
  static const char kFunc[] = "jb2DecodeGenReg";
  Vek_State* state = stateOf(file, source);
  Jb2GenericRegion& g = segment->part.generic;
  // Clearing the record first leaves g.data null on each failing return below, so jb2FreeGenReg
  // then finds nothing to free.
  std::memset(&g, 0, sizeof g);
  if (segment->referred_count != 0)
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION,
                          "generic region segment can't refer to anything");
  VEK_PASS(state, kFunc, jb2DecodeRegSegment(file, source, &segment->region));
  uint8_t flags = 0;
  if (jb2GetU8(source, &flags) != 0) return VEK_REPORT(state, kFunc, VEK_ERR_FILE_LENGTH);
  g.mmr = flags & 1;
  g.params.gb_template = (flags >> 1) & 3;
  g.params.tpgdon = (flags >> 3) & 1;
  // The region information takes 17 bytes and the flags one. With the AT bytes added, the header
  // is 18 bytes for MMR, 26 for template 0 and 20 for templates 1 to 3.
  uint64_t header = 18;
  if (!g.mmr) VEK_PASS(state, kFunc, jb2DecodeABParams(file, source, &g.params, &header));
  if (segment->data_length != JB2_UNKNOWN_LENGTH) {
    // Has to come before the subtraction: the values are unsigned, and a data_length of 20 with a
    // header of 26 would wrap to a huge n.
    if (segment->data_length < header)
      return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, "generic region segment too short");
    const uint64_t n = segment->data_length - header;
    uint8_t* data = nullptr;
    int rc = readCoded(state, source, n, &data);
    if (rc != 0) return VEK_REPORT(state, kFunc, rc);
    g.data = data;
    g.length = n;
    return 0;
  }
  if (segment->type == JB2_SEG_GENERIC_INTERMEDIATE)
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION,
                          "non-immediate streaming generic region");
  uint8_t* data = nullptr;
  uint64_t total = 0;
  uint32_t rows = 0;
  VEK_PASS(state, kFunc, readStreamed(state, source, g.mmr != 0, &data, &total, &rows));
  // The row count may only shorten the region.
  if (rows > static_cast<uint32_t>(segment->region.height)) {
    state->free_fn(data);
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, "bad generic region row count");
  }
  // One value of data_length means "unknown", so the real size has to stay below it to be stored
  // and read back as a length.
  if (header + total >= JB2_UNKNOWN_LENGTH) {
    state->free_fn(data);
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, "streamed generic region too long");
  }
  segment->region.height = static_cast<int32_t>(rows);
  g.data = data;
  // The end bytes and the row count are not image data. With template 0 and 106 bytes read,
  // g.length becomes 100 and data_length 26 + 106 = 132, so from here on the segment looks like
  // one of known length.
  g.length = total - 6;
  segment->data_length = static_cast<uint32_t>(header + total);
  return 0;
}

int jb2ArithDecodeImagePackedAT(VekImage* image, uint8_t gb_template, uint8_t tpgdon,
                                const Jb2TemplateAT* at, MqContext* contexts, MqDecoder* dec,
                                const VekImage* skip) {
  static const char kFunc[] = "jb2ArithDecodeImagePacked";
  Vek_State* state = image->header.state;
  // The coder looks up skip with the coordinates of image, so both must have the same size.
  if (skip != nullptr &&
      (skip->header.width != image->header.width || skip->header.height != image->header.height))
    return VEK_REPORT(state, kFunc, VEK_ERR_PARAM);
  switch (gb_template) {
  case 0:
    VEK_PASS(state, kFunc, arithDecodeImageT16(image, at, tpgdon, contexts, dec, skip));
    break;
  case 1:
    VEK_PASS(state, kFunc, arithDecodeImageT13(image, at, tpgdon, contexts, dec, skip));
    break;
  case 2:
    VEK_PASS(state, kFunc, arithDecodeImageT10L3(image, at, tpgdon, contexts, dec, skip));
    break;
  case 3:
    VEK_PASS(state, kFunc, arithDecodeImageT10L2(image, at, tpgdon, contexts, dec, skip));
    break;
  default:
    return VEK_REPORT(state, kFunc, VEK_ERR_PARAM);
  }
  return 0;
}

int jb2ArithDecodeImagePacked(VekImage* image, const Jb2GenericCoding* params, MqContext* contexts,
                              MqDecoder* dec, const VekImage* skip) {
  Jb2TemplateAT at;
  for (int i = 0; i < 4; ++i) {
    at.x[i] = params->at_x[i];
    at.y[i] = params->at_y[i];
  }
  return jb2ArithDecodeImagePackedAT(image, params->gb_template, params->tpgdon, &at, contexts, dec,
                                     skip);
}

int jb2ArithDecodeImage(uint32_t* bits, int32_t width, int32_t height, int32_t words_per_row,
                        const Jb2GenericCoding* params, MqContext* contexts, Jb2File* file,
                        MqDecoder* dec) {
  static const char kFunc[] = "jb2ArithDecodeImage";
  Vek_State* state = file->state;
  VekImage* image = nullptr;
  // The wrapper lets the caller's buffer pass as an image. It is undone with VekImage_unwrap
  // instead of being freed, because the pixels stay the caller's.
  VEK_PASS(state, kFunc, VekImage_wrap(state, bits, width, height, words_per_row, &image));
  MqContext* own = nullptr;
  // A caller's array carries its statistics from one bitmap to the next; without one, the call
  // starts from zeroed contexts. The allocation counts one byte per context and so relies on the
  // size of MqContext.
  if (contexts == nullptr) {
    own = static_cast<MqContext*>(state->calloc_fn(jb2GenRegNumContexts(params), 1));
    if (own == nullptr) {
      uint32_t* back = nullptr;
      VekImage_unwrap(image, &back);
      return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
    }
    contexts = own;
  }
  int rc = jb2ArithDecodeImagePacked(image, params, contexts, dec, nullptr);
  if (own != nullptr) state->free_fn(own);
  uint32_t* back = nullptr;
  VekImage_unwrap(image, &back);
  if (rc != 0) return VEK_REPORT(state, kFunc, rc);
  return 0;
}

namespace {

// Expands a region's MMR data into rows (the region's own image or the page's rows under it).
int expandMMR(Vek_State* state, const Jb2GenericRegion& g, uint32_t* rows, int32_t width,
              int32_t height, int32_t wpr, int32_t first_column) {
  static const char kFunc[] = "jb2RenderGenReg";
  // An empty region succeeds whatever data it has, whereas jb2MMRDecodeImage rejects unused bytes
  // even then.
  if (height <= 0 || width <= 0) return 0;
  uint64_t left = g.length;
  // Both column limits are inclusive: a width of 100 at first_column 40 fills columns 40 to 139.
  // Rows count from the one that rows points to.
  int rc = jb2MMRDecodeImageMemory(rows, width, height, wpr, first_column, first_column + width - 1,
                                   height - 1, g.data, &left, state);
  if (rc != 0)
    return VEK_REPORT_MSG(state, kFunc, rc, "can't render MMR-encoded generic region segment");
  if (left != 0)
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, "not all MMR-encoded data consumed");
  return 0;
}

} // namespace

int jb2RenderGenReg(Jb2File* file, Jb2Segment* segment) {
  static const char kFunc[] = "jb2RenderGenReg";
  Vek_State* state = file->state;
  // An image that is already there is kept, so later calls do not need the coded data any more.
  if (segment->owns_image) return 0;
  Jb2GenericRegion& g = segment->part.generic;
  VekImage* image = nullptr;
  VEK_PASS(
      state, kFunc,
      VekImage_new(state, VEK_TAG_PACKED, segment->region.width, segment->region.height, &image));
  if (g.mmr) {
    int rc = image->header.height > 0 && image->header.width > 0
                 ? expandMMR(state, g, VekImage_packedRow(image, 0), image->header.width,
                             image->header.height, image->header.bytes_per_row / 4, 0)
                 : 0;
    if (rc != 0) {
      VekImage_free(image);
      return VEK_REPORT(state, kFunc, rc);
    }
    // The segment takes the image only after success. On failure owns_image stays 0, and a later
    // call starts afresh.
    segment->image = image;
    segment->owns_image = 1;
    return 0;
  }
  // Decoding has to start from the same context state as encoding, and jb2EncodeGenRegion starts
  // from zeros too.
  auto* contexts = static_cast<MqContext*>(state->calloc_fn(jb2GenRegNumContexts(&g.params), 1));
  if (contexts == nullptr) {
    VekImage_free(image);
    return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
  }
  MqDecoder dec;
  mqdInit(&dec, g.data, g.length, nullptr, nullptr, state);
  int rc = jb2ArithDecodeImagePacked(image, &g.params, contexts, &dec, nullptr);
  state->free_fn(contexts);
  if (rc != 0) {
    VekImage_free(image);
    return VEK_REPORT(state, kFunc, rc);
  }
  segment->image = image;
  segment->owns_image = 1;
  return 0;
}

int jb2RenderGenRegIntoPage(Jb2File* file, Jb2Segment* segment, VekImage* page) {
  static const char kFunc[] = "jb2RenderGenRegIntoPage";
  Vek_State* state = file->state;
  const Jb2RegionInfo& r = segment->region;
  // The sums are made in 64 bits: x = 2147483647 with width 1 counts as off the page instead of
  // wrapping to a negative value. Negative offsets pass this test.
  if (static_cast<int64_t>(r.x) + r.width > page->header.width ||
      static_cast<int64_t>(r.y) + r.height > page->header.height)
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, "region extends off page");
  // An MMR region ORed into the page is expanded straight into the page's rows.
  if (segment->part.generic.mmr && (r.flags & 7) == 0 && !segment->owns_image && r.x >= 0 &&
      r.y >= 0) {
    // An empty region may lie at r.y equal to the page height, where there is no row to fetch, so
    // it leaves before VekImage_packedRow.
    if (r.width <= 0 || r.height <= 0) return 0;
    VEK_PASS(state, kFunc,
             expandMMR(state, segment->part.generic, VekImage_packedRow(page, r.y), r.width,
                       r.height, page->header.bytes_per_row / 4, r.x));
    return 0;
  }
  // Unlike the direct path, this one keeps the image in the segment, so combining the region again
  // needs only the blit.
  VEK_PASS(state, kFunc, jb2RenderGenReg(file, segment));
  // A negative offset is clipped by the blit: nothing is written before the page's first row
  // or column.
  const int op = VekBlat_combinationOps[(r.flags & 7) <= 4 ? (r.flags & 7) : 0];
  VEK_PASS(state, kFunc, VekBlat_blitPackedOp(page, segment->image, r.x, r.y, op));
  return 0;
}

int jb2FreeGenReg(Jb2Segment* segment, Vek_State* state) {
  Jb2GenericRegion& g = segment->part.generic;
  if (g.data != nullptr) state->free_fn(g.data);
  // With the pointer cleared a second call does nothing. The rendered image is not touched and can
  // still be combined into a page.
  g.data = nullptr;
  g.length = 0;
  return 0;
}
