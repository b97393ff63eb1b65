// Coding and decoding whole pages in memory.
#include "jbig2/jbig2/jb2_page.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "jbig2/adt/vek_adt_list.h"
#include "jbig2/encode/jb2_memsink.h"
#include "jbig2/err/vek_state.h"
#include "jbig2/image/vek_blat.h"
#include "jbig2/image/vek_image.h"
#include "jbig2/jbig2/jb2_dispatch.h"
#include "jbig2/jbig2/jb2_file.h"
#include "jbig2/jbig2/jb2_genreg_enc.h"
#include "jbig2/jbig2/jb2_segment.h"

#define VEK_FILE "jbig2/jbig2/jb2_page"

// --- Encoding -------------------------------------------------------------------------------

int jb2EncodeGenericPage(Vek_State* state, const VekImage* image,
                         const Jb2PageEncodeOptions* options, uint8_t** out, uint64_t* length) {
  static const char kFunc[] = "jb2EncodeGenericPage";
  *out = nullptr;
  *length = 0;
  Jb2DataSink* sink = nullptr;
  VEK_PASS(state, kFunc, jb2NewMemoryDataSink(state, &sink));
  Jb2File* file = nullptr;
  int rc = jb2CreateFile(sink, sink, state, &file);
  if (rc == 0 && options->standalone) rc = jb2EncodeFileHeader(sink, 1);
  Jb2Segment segment;
  if (rc == 0) {
    std::memset(&segment, 0, sizeof segment);
    segment.page = 1;
    Jb2PageInfo& p = segment.part.page_info;
    p.width = static_cast<uint32_t>(image->header.width);
    p.height = static_cast<uint32_t>(image->header.height);
    p.x_resolution = p.y_resolution = options->resolution;
    p.eventually_lossless = options->type == JB2_SEG_GENERIC_LOSSLESS;
    p.aux_buffers = options->type == JB2_SEG_GENERIC_INTERMEDIATE;
    rc = jb2EncodePageInfo(file, &segment);
  }
  if (rc == 0) {
    std::memset(&segment, 0, sizeof segment);
    segment.type = options->type;
    segment.page = 1;
    segment.region = {image->header.width, image->header.height, 0, 0, 0};
    segment.part.generic.params = options->coding;
    segment.part.generic.mmr = options->mmr;
    segment.image = const_cast<VekImage*>(image);
    rc = jb2EncodeGenRegion(file, &segment);
  }
  if (rc == 0) {
    std::memset(&segment, 0, sizeof segment);
    segment.page = 1;
    rc = jb2EncodeEOPage(file, &segment);
  }
  if (rc == 0 && options->standalone) {
    std::memset(&segment, 0, sizeof segment);
    segment.page = 0;
    rc = jb2EncodeEOFile(file, &segment);
  }
  if (file != nullptr) jb2FreeFile(file);
  uint8_t* bytes = nullptr;
  uint64_t size = 0;
  const int joined = jb2JoinMemoryDataSink(sink, &bytes, &size);
  if (rc == 0) rc = joined;
  if (rc != 0) {
    if (bytes != nullptr) state->free_fn(bytes);
    return VEK_REPORT(state, kFunc, rc);
  }
  *out = bytes;
  *length = size;
  return 0;
}

// --- Decoding -------------------------------------------------------------------------------

namespace {

const char kDecodeFunc[] = "jb2DecodePage";

int noMoreInput(Jb2DataSource*) { return VEK_ERR_FILE_LENGTH; }

void memorySource(Jb2DataSource* source, const uint8_t* data, uint64_t length, Vek_State* state) {
  source->buffer = const_cast<uint8_t*>(data);
  source->end = length;
  source->position = 0;
  source->refill = noMoreInput;
  source->user = nullptr;
  source->state = state;
}

struct PageDecoder {
  Vek_State* state = nullptr;
  Jb2File* file = nullptr;
  VekAdt_List* segments = nullptr; // every record decoded so far, in order
  VekImage* page = nullptr;
  bool have_info = false;
  Jb2PageInfo info{};
  bool compose_at_end = false;
  VekAdt_List* stored = nullptr; // regions kept for composition at the end
  int64_t last_region_row = -1;
  int64_t last_stripe_row = -1;
  bool finished = false; // the first page's end-of-page segment has been read

  int fail(const char* message) {
    return VEK_REPORT_MSG(state, kDecodeFunc, VEK_ERR_COMPRESSION, message);
  }

  int makePage(int32_t height) {
    VEK_PASS(state, kDecodeFunc,
             VekImage_new(state, VEK_TAG_PACKED, static_cast<int32_t>(info.width), height, &page));
    if (info.default_pixel) VEK_PASS(state, kDecodeFunc, VekBlat_setAll(page));
    return 0;
  }

  int pageInfo(const Jb2Segment* s) {
    have_info = true;
    info = s->part.page_info;
    if (info.width > 0x7FFFFFFFu) return fail("bad page width");
    if (info.striped && info.height == JB2_UNKNOWN_HEIGHT) {
      compose_at_end = true;
      VEK_PASS(state, kDecodeFunc, VekAdt_liNew(&stored, state));
      return 0;
    }
    if (info.height > 0x7FFFFFFFu) return fail("bad page height");
    return makePage(static_cast<int32_t>(info.height));
  }

  int region(Jb2Segment* s) {
    if (!have_info) return fail("region before page information");
    if (!jb2IsImmediateRegion(s->type)) {
      // Kept for a refinement that follows, whatever the page's auxiliary-buffer flag says:
      // encoders leave it clear on pages that refine an intermediate region.
      VEK_PASS(state, kDecodeFunc, jb2RenderRegion(file, s));
      return 0;
    }
    // Each region is drawn with its own operator, also where the page says that it must be the
    // page's default: encoders that do not set the override flag still mean the operators.
    const int64_t bottom = static_cast<int64_t>(s->region.y) + s->region.height - 1;
    last_region_row = std::max(last_region_row, bottom);
    if (compose_at_end) {
      // The page's width is known: a region beyond it is refused before it is drawn.
      if (static_cast<int64_t>(s->region.x) + s->region.width > info.width)
        return fail("region extends off page");
      VEK_PASS(state, kDecodeFunc, jb2RenderRegion(file, s));
      VEK_PASS(state, kDecodeFunc, VekAdt_liAdd(stored, s, nullptr));
      return 0;
    }
    // Rows below the page are never decoded.
    const int64_t room = static_cast<int64_t>(page->header.height) - s->region.y;
    if (room <= 0 || s->region.height == 0) return 0;
    if (s->region.height > room) s->region.height = static_cast<int32_t>(room);
    VEK_PASS(state, kDecodeFunc, jb2RenderRegionIntoPage(file, s, page));
    return 0;
  }

  int endOfStripe(const Jb2Segment* s) {
    if (!have_info || !info.striped) return fail("non-striped page has EOStripe segment");
    last_stripe_row = std::max<int64_t>(last_stripe_row, s->part.end_of_stripe.end_row);
    return 0;
  }

  int compose() {
    if (!compose_at_end) return 0;
    const int64_t rows = last_stripe_row >= 0 ? last_stripe_row + 1 : last_region_row + 1;
    if (rows > 0x7FFFFFFF) return fail("bad page height");
    VEK_PASS(state, kDecodeFunc, makePage(static_cast<int32_t>(rows < 0 ? 0 : rows)));
    for (VekAdt_ListNode* n = stored->head; n != nullptr; n = n->next) {
      auto* s = static_cast<Jb2Segment*>(n->element);
      const int op = VekBlat_combinationOps[s->region.flags & 7];
      VEK_PASS(state, kDecodeFunc,
               VekBlat_blitPackedOp(page, s->image, s->region.x, s->region.y, op));
    }
    return 0;
  }

  // Whether the record is passed over: the segments of other pages, and page information after
  // the first (only the first makes the page).
  bool skipped(const Jb2Segment* s) const {
    return s->page > 1 || (s->type == JB2_SEG_PAGE_INFO && have_info);
  }

  // Passes over the data of a skipped record (in the list, emptied so that nothing refers to
  // what it would have held).
  int skip(Jb2DataSource* source, Jb2Segment* s) {
    if (s->page > 1) {
      char message[64];
      std::snprintf(message, sizeof message, "segment has pagenum %u > 1", s->page);
      vek_reportMsg(state, VEK_FILE, kDecodeFunc, __LINE__, VEK_ERR_COMPRESSION, message);
    }
    if (s->data_length == JB2_UNKNOWN_LENGTH) return fail("skipped segment of unknown data length");
    uint64_t left = s->data_length;
    while (left > 0) {
      if (source->position >= source->end) {
        if (source->refill == nullptr || source->refill(source) != 0)
          return VEK_REPORT(state, kDecodeFunc, VEK_ERR_FILE_LENGTH);
        continue;
      }
      const uint64_t n = std::min<uint64_t>(left, source->end - source->position);
      source->position += n;
      left -= n;
    }
    s->type = JB2_SEG_END_OF_PAGE; // referred to later, it holds nothing
    return 0;
  }

  // Decodes the data of a record whose header has been read; the record is in the list.
  int decode(Jb2DataSource* source, Jb2Segment* s) {
    if (skipped(s)) return skip(source, s);
    Jb2Segment** referred = nullptr;
    VEK_PASS(state, kDecodeFunc, jb2MarshalSegments(file, s, segments, &referred));
    uint64_t consumed = 0;
    int rc = jb2DecodeSegmentCounted(file, source, s, referred, &consumed);
    if (referred != nullptr) state->free_fn(referred);
    if (rc != 0) return VEK_REPORT(state, kDecodeFunc, rc);
    if (consumed != s->data_length) {
      char message[96];
      std::snprintf(message, sizeof message, "segment claimed %u bytes but consumed %llu",
                    static_cast<unsigned>(s->data_length),
                    static_cast<unsigned long long>(consumed));
      return fail(message);
    }
    switch (s->type) {
    case JB2_SEG_PAGE_INFO:
      return pageInfo(s);
    case JB2_SEG_END_OF_STRIPE:
      return endOfStripe(s);
    case JB2_SEG_END_OF_PAGE:
      finished = have_info;
      return 0;
    default:
      break;
    }
    if (jb2IsRegionType(s->type)) return region(s);
    return 0;
  }

  // Reads one header into a new record appended to the list; *done at the end of the input or
  // at an end-of-file segment.
  int header(Jb2DataSource* source, Jb2Segment** out, bool* done) {
    *out = nullptr;
    *done = source->position >= source->end;
    if (*done) return 0;
    auto* s = static_cast<Jb2Segment*>(state->calloc_fn(1, sizeof(Jb2Segment)));
    if (s == nullptr) return VEK_REPORT(state, kDecodeFunc, VEK_ERR_NOMEM);
    int rc = jb2DecodeSegmentHeader(file, source, s);
    if (rc == 0) rc = VekAdt_liAdd(segments, s, nullptr);
    if (rc != 0) {
      jb2FreeSegment(s, state);
      state->free_fn(s);
      return VEK_REPORT(state, kDecodeFunc, rc);
    }
    *done = s->type == JB2_SEG_END_OF_FILE;
    *out = s;
    return 0;
  }

  void release() {
    if (stored != nullptr) VekAdt_liFree(stored);
    if (segments != nullptr) {
      for (VekAdt_ListNode* n = segments->head; n != nullptr; n = n->next) {
        auto* s = static_cast<Jb2Segment*>(n->element);
        jb2FreeSegment(s, state);
        state->free_fn(s);
      }
      VekAdt_liFree(segments);
    }
    if (file != nullptr) jb2FreeFile(file);
  }
};

int runSequential(PageDecoder& d, Jb2DataSource* source) {
  for (;;) {
    Jb2Segment* s = nullptr;
    bool done = false;
    VEK_PASS(d.state, kDecodeFunc, d.header(source, &s, &done));
    if (s == nullptr || s->type == JB2_SEG_END_OF_FILE) return 0;
    VEK_PASS(d.state, kDecodeFunc, d.decode(source, s));
    if (done || d.finished) return 0;
  }
}

int runRandomAccess(PageDecoder& d, Jb2DataSource* source) {
  // All headers first, up to the end-of-file segment; then the data in the same order.
  for (;;) {
    Jb2Segment* s = nullptr;
    bool done = false;
    VEK_PASS(d.state, kDecodeFunc, d.header(source, &s, &done));
    if (done) break;
  }
  for (VekAdt_ListNode* n = d.segments->head; n != nullptr; n = n->next) {
    auto* s = static_cast<Jb2Segment*>(n->element);
    if (s->type == JB2_SEG_END_OF_FILE) break;
    if (s->data_length == JB2_UNKNOWN_LENGTH)
      return d.fail("segment of unknown length in a random-access file");
    VEK_PASS(d.state, kDecodeFunc, d.decode(source, s));
    if (d.finished) break;
  }
  return 0;
}

// Composes a page of unknown height and frees the decoder; *page receives the page.
int finishPage(PageDecoder& d, int rc, VekImage** page) {
  if (rc == 0) rc = d.compose();
  d.release();
  if (rc != 0) {
    if (d.page != nullptr) VekImage_free(d.page);
    return VEK_REPORT(d.state, kDecodeFunc, rc);
  }
  *page = d.page;
  return 0;
}

} // namespace

int jb2DecodePage(Vek_State* state, const uint8_t* data, uint64_t length, VekImage** page) {
  *page = nullptr;
  PageDecoder d;
  d.state = state;
  int rc = jb2CreateFile(nullptr, nullptr, state, &d.file);
  if (rc == 0) rc = VekAdt_liNew(&d.segments, state);
  Jb2DataSource source;
  bool random_access = false;
  uint64_t start = 0;
  if (rc == 0 && length >= 9 && std::memcmp(data, JB2_FILE_ID, 8) == 0) {
    const uint8_t flags = data[8];
    random_access = (flags & 1) == 0;
    start = (flags & 2) ? 9 : 13;
    if (start > length) rc = VEK_REPORT(state, kDecodeFunc, VEK_ERR_FILE_LENGTH);
  }
  if (rc == 0) {
    memorySource(&source, data + start, length - start, state);
    rc = random_access ? runRandomAccess(d, &source) : runSequential(d, &source);
  }
  return finishPage(d, rc, page);
}

int jb2DecodeEmbeddedPage(Vek_State* state, const uint8_t* globals, uint64_t globals_length,
                          const uint8_t* data, uint64_t length, VekImage** page) {
  *page = nullptr;
  PageDecoder d;
  d.state = state;
  int rc = jb2CreateFile(nullptr, nullptr, state, &d.file);
  if (rc == 0) rc = VekAdt_liNew(&d.segments, state);
  Jb2DataSource source;
  // An end-of-file segment ends only the input it is in; the page's end ends both.
  if (rc == 0 && globals != nullptr) {
    memorySource(&source, globals, globals_length, state);
    rc = runSequential(d, &source);
  }
  if (rc == 0 && !d.finished) {
    memorySource(&source, data, length, state);
    rc = runSequential(d, &source);
  }
  return finishPage(d, rc, page);
}
