// Generic regions: the template and AT matrix against jbig2dec and our own decoder, streamed
// regions of unknown length, placement on the page and hostile lengths.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "jbig2/adt/vek_adt_list.h"
#include "jbig2/encode/jb2_memsink.h"
#include "jbig2/image/vek_image.h"
#include "jbig2/jbig2/jb2_dispatch.h"
#include "jbig2/jbig2/jb2_file.h"
#include "jbig2/jbig2/jb2_genreg_dec.h"
#include "jbig2/jbig2/jb2_genreg_enc.h"
#include "jbig2/jbig2/jb2_page.h"
#include "jbig2/jbig2/jb2_segment.h"
#include "support/jbig2_support.h"
#include "support/support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vtest::PackedBitmap;

// Text-like content: dense blobs, repeated rows (typical prediction has work to do), runs of
// white rows and noise up to the right edge.
PackedBitmap testBitmap(int width, int height, unsigned seed) {
  // Rows are built from top to bottom, because a copied row needs the finished row above it. The
  // generator is consumed in a fixed order, so the same width, height and seed give the same
  // bitmap on each run.
  PackedBitmap b = vtest::make_bitmap(width, height);
  std::mt19937 rng(seed);
  for (int y = 0; y < height; ++y) {
    if (y % 7 == 3) continue;  // white row
    // Rows 2, 7 and 12 are copies. Row 17 meets both conditions but stays white, since the
    // white-row test comes first.
    if (y % 5 == 2 && y > 0) { // a copy of the row above
      std::memcpy(&b.bits[y * b.row_bytes()], &b.bits[(y - 1) * b.row_bytes()], b.row_bytes());
      continue;
    }
    for (int x = 0; x < width; ++x) {
      // Cells are 6 pixels wide and 4 high, and every third one along a row or column is dense.
      // For x = 6 to 10 and y = 8 to 11 the sum is 1 + 2 = 3, so the cell is dense, while x = 11
      // is the light gap column that ends it.
      const bool blob = ((x / 6 + y / 4) % 3 == 0) && (x % 6 != 5);
      // A pixel is set with a chance of about 7 in 8 inside a blob and about 1 in 11 elsewhere, so
      // the noise can reach any column, including the last.
      if (blob ? rng() % 8 != 0 : rng() % 11 == 0) b.set(x, y);
    }
  }
  return b;
}

// Holds one library state together with the recorder that collects its reports. The recorder is
// declared first because the state is created with its address, and it is still alive when the
// destructor body frees the state.
struct Session {
  vtest::VekRecorder recorder;
  Vek_State* state = vtest::make_vek_state(&recorder);
  ~Session() { Vek_FreeVekState(&state); }

  // Turns a bitmap into a one-page stream. With standalone false the stream starts directly with
  // the page information segment, which the tests that patch bytes at fixed offsets depend on.
  Bytes encode(const PackedBitmap& bitmap, const Jb2GenericCoding& coding, bool standalone = true,
               uint8_t type = 39, bool mmr = false) {
    VekImage* image = vtest::image_of(state, bitmap);
    EXPECT_NE(nullptr, image);
    Jb2PageEncodeOptions options{coding, static_cast<uint8_t>(standalone), type,
                                 static_cast<uint8_t>(mmr), 0};
    uint8_t* bytes = nullptr;
    uint64_t length = 0;
    EXPECT_EQ(0, jb2EncodeGenericPage(state, image, &options, &bytes, &length));
    VekImage_free(image);
    Bytes out(bytes, bytes + length);
    // The encoder hands over a buffer that the caller must release through the state's own free
    // function, so the bytes are copied into the vector first.
    state->free_fn(bytes);
    return out;
  }

  // Decodes a page; rc receives the status.
  PackedBitmap decode(const Bytes& stream, int* rc = nullptr) {
    // The page pointer starts out null, so a failed decode that delivers no page returns a default
    // PackedBitmap. Without rc the call itself expects status 0; with rc the caller has to check
    // it.
    VekImage* page = nullptr;
    int status = jb2DecodePage(state, stream.data(), stream.size(), &page);
    if (rc != nullptr)
      *rc = status;
    else
      EXPECT_EQ(0, status);
    PackedBitmap b;
    if (page != nullptr) {
      b = vtest::bitmap_of(page);
      VekImage_free(page);
    }
    return b;
  }
};

// The list holds x and y alternately, so {3, -1, -3, -1} gives at_x = 3, -3 and at_y = -1, -1. It
// must have an even length, because the loop steps by two and reads two values each time. Values
// have to fit in -128 to 127, and slots that are not given stay zero.
Jb2GenericCoding coding(uint8_t t, bool tpgdon, std::initializer_list<int> at) {
  Jb2GenericCoding c{};
  c.gb_template = t;
  c.tpgdon = tpgdon;
  int i = 0;
  for (auto it = at.begin(); it != at.end(); it += 2, ++i) {
    c.at_x[i] = static_cast<int8_t>(*it);
    c.at_y[i] = static_cast<int8_t>(*(it + 1));
  }
  return c;
}

// Template 0 takes four AT pairs and the other templates take one, at x = 3 for template 1 and x =
// 2 for templates 2 and 3.
Jb2GenericCoding nominal(uint8_t t, bool tpgdon) {
  if (t == 0) return coding(0, tpgdon, {3, -1, -3, -1, 2, -2, -2, -2});
  return coding(t, tpgdon, {t == 1 ? 3 : 2, -1});
}

// The far ends of the AT range, including pixels on the current row.
Jb2GenericCoding extreme(uint8_t t, bool tpgdon) {
  switch (t) {
  case 0:
    // The pairs are (127, -1), (-128, -128), (-128, 0) and (0, -128). The one on the current row
    // has to lie to the left, where pixels are already decoded.
    return coding(0, tpgdon, {127, -1, -128, -128, -128, 0, 0, -128});
  case 1:
    return coding(1, tpgdon, {127, -128});
  case 2:
    return coding(2, tpgdon, {-128, 0});
  default:
    return coding(3, tpgdon, {-1, 0});
  }
}

// Decodes with the external tool, going through name.jb2 and name.pbm in the temporary directory.
// Callers pass a different name for each case, so that a result left by an earlier case is not
// read by mistake.
PackedBitmap jbig2dec(const Bytes& stream, const std::string& name) {
  const std::string dir = vtest::temp_dir();
  const std::string in = dir + "/" + name + ".jb2", out = dir + "/" + name + ".pbm";
  vtest::write_file(in, std::string(stream.begin(), stream.end()));
  vtest::CommandResult r = vtest::run_command(
      "jbig2dec -q -t pbm -o " + vtest::shell_quote(out) + " " + vtest::shell_quote(in), true);
  EXPECT_EQ(0, r.exit_code) << r.out;
  PackedBitmap b;
  EXPECT_TRUE(vtest::parse_pbm(vtest::read_file(out), &b)) << name;
  return b;
}

TEST(GenericRegion, TemplateMatrixDecodesInJbig2decAndOurs) {
  if (!vtest::require_tool("jbig2dec")) return;
  Session s;
  // Widths 31, 32 and 33 lie on both sides of a 32-bit word boundary, and 1 is the smallest case.
  // The widest bitmap gets only 5 rows to limit the work. The loops produce 5 * 4 * 2 * 2 = 80
  // streams.
  for (int width : {1, 31, 32, 33, 2550}) {
    const PackedBitmap source =
        testBitmap(width, width == 2550 ? 5 : 40, static_cast<unsigned>(width));
    for (uint8_t t = 0; t < 4; ++t) {
      for (bool tpgdon : {false, true}) {
        for (bool far : {false, true}) {
          const std::string name = "w" + std::to_string(width) + "_t" + std::to_string(t) +
                                   (tpgdon ? "_tp" : "") + (far ? "_far" : "");
          SCOPED_TRACE(name);
          // Encoded standalone by default, because the same bytes also go to jbig2dec as a file.
          const Bytes stream = s.encode(source, far ? extreme(t, tpgdon) : nominal(t, tpgdon));
          EXPECT_EQ(source, s.decode(stream));
          EXPECT_EQ(source, jbig2dec(stream, name));
        }
      }
    }
  }
  // Neither encoding nor decoding may have reported anything, not even a warning beside a correct
  // picture.
  EXPECT_TRUE(s.recorder.reports.empty());
}

TEST(GenericRegion, MmrRegionsDecodeInJbig2decAndOurs) {
  if (!vtest::require_tool("jbig2dec")) return;
  Session s;
  for (int width : {1, 33, 1700}) {
    for (uint8_t type : {38, 39}) {
      const std::string name = "mmr_w" + std::to_string(width) + "_" + std::to_string(type);
      SCOPED_TRACE(name);
      const PackedBitmap source = testBitmap(width, 57, static_cast<unsigned>(width) + 7);
      // The template and AT values are still passed along, but the last argument selects MMR
      // coding for the region.
      const Bytes stream = s.encode(source, nominal(0, false), true, type, true);
      EXPECT_EQ(source, s.decode(stream));
      EXPECT_EQ(source, jbig2dec(stream, name));
    }
  }
  EXPECT_TRUE(s.recorder.reports.empty());
  // A byte after the end-of-block code is refused: the region's data must be used up.
  const PackedBitmap source = testBitmap(40, 20, 3);
  Bytes stream = s.encode(source, nominal(0, false), false, 38, true);
  // Embedded: page information (11 + 19), then the region header (11) whose length is patched.
  const size_t region = 30, length_at = region + 7;
  // The length is stored with its high byte first. The top byte is widened to 32 unsigned bits
  // before the shift, since as a plain int a value of 128 or more would be shifted into the sign
  // bit.
  uint32_t n = static_cast<uint32_t>(stream[length_at]) << 24 | stream[length_at + 1] << 16 |
               stream[length_at + 2] << 8 | stream[length_at + 3];
  ++n;
  for (int i = 0; i < 4; ++i)
    stream[length_at + i] = static_cast<uint8_t>(n >> (24 - 8 * i));
  // n already counts the extra byte, hence the - 1. If the data was 100 bytes long, n is 101 and
  // the zero goes in at 30 + 11 + 100 = 141, just behind the old data and inside the new declared
  // length.
  stream.insert(stream.begin() + static_cast<std::ptrdiff_t>(region + 11 + n - 1), 0x00);
  int rc = 0;
  s.decode(stream, &rc);
  EXPECT_EQ(107, rc);
  EXPECT_TRUE(s.recorder.has_message("not all MMR-encoded data consumed"));
}

TEST(GenericRegion, WhitePageWithTypicalPredictionCodesAlmostNothing) {
  Session s;
  const PackedBitmap white = vtest::make_bitmap(1000, 1000);
  // The two streams differ only in TPGDON. The size limit below adds up to 80 bytes, which leaves
  // fewer than 8 for the code of a million pixels.
  const Bytes with = s.encode(white, nominal(2, true), false);
  const Bytes without = s.encode(white, nominal(2, false), false);
  EXPECT_EQ(white, s.decode(with));
  EXPECT_EQ(white, s.decode(without));
  // Embedded: page information 30 bytes, region header 11 + 20, end of page 11; the code of
  // 1,000 skipped rows is a few bytes.
  EXPECT_LT(with.size(), 30u + 31 + 11 + 8);
}

TEST(GenericRegion, AtPixelChecks) {
  struct Case {
    Jb2GenericCoding c;
    bool ok;
  };
  // An AT pixel must already be decoded when it is used. (1, 0) lies to the right on the current
  // row, (0, 0) is the pixel being decoded and (5, 1) is on the row below, so these are refused,
  // while (-1, 0) is accepted.
  const Case cases[] = {
      {coding(1, false, {2, -1}), true},
      {coding(1, false, {1, 0}), false},
      {coding(0, false, {-1, 0, -3, -1, 2, -2, -2, -2}), true},
      {coding(0, false, {0, 0, -3, -1, 2, -2, -2, -2}), false},
      {coding(2, false, {2, -1, 1, -1}), false}, // a second pair on a one-pair template
      {coding(3, false, {5, 1}), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.ok, checkABParams(&c.c));
  // Templates run from 0 to 3, so 4 has to be refused whatever its AT values are.
  Jb2GenericCoding bad = coding(4, false, {});
  EXPECT_FALSE(checkABParams(&bad));
  // The encoder refuses what no decoder could follow.
  Session s;
  VekImage* image = vtest::image_of(s.state, testBitmap(8, 8, 1));
  // The members not listed are zero, so MMR is off and the AT pixel really matters to the coding.
  Jb2PageEncodeOptions options{coding(1, false, {1, 0}), 0, 39};
  uint8_t* bytes = nullptr;
  uint64_t length = 0;
  EXPECT_EQ(2, jb2EncodeGenericPage(s.state, image, &options, &bytes, &length));
  VekImage_free(image);
}

// Offsets into an embedded stream from jb2EncodeGenericPage: page information (30 bytes),
// then the region's 11-byte header and its data.
constexpr size_t kRegionHeader = 30;
constexpr size_t kRegionData = kRegionHeader + 11;

// Overwrites four bytes with the high byte first, so 0x7FFFFFF0 becomes 7F FF FF F0. There is no
// bounds check: at + 4 must not exceed the size of the vector.
void putU32(Bytes* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    (*b)[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The stream with the region's data length unknown and a row count after its code.
Bytes streamed(Bytes stream, uint32_t rows, uint8_t type = 38) {
  // The four length bytes are the last of the 11-byte header, at offset 7, and all ones there mean
  // that the length is unknown. The segment type is at offset 4.
  putU32(&stream, kRegionHeader + 7, 0xFFFFFFFF);
  stream[kRegionHeader + 4] = type;
  const Bytes count = {static_cast<uint8_t>(rows >> 24), static_cast<uint8_t>(rows >> 16),
                       static_cast<uint8_t>(rows >> 8), static_cast<uint8_t>(rows)};
  stream.insert(stream.end() - 11, count.begin(), count.end()); // before the end of page
  return stream;
}

TEST(GenericRegion, UnknownLengthEndsAtTheMarkerAndTakesTheRowCount) {
  Session s;
  const PackedBitmap source = testBitmap(45, 20, 7);
  const Bytes stream = s.encode(source, nominal(0, true), false);
  // What remains after the region header and without the 11 bytes of the end-of-page segment is
  // the region's original data length.
  const uint32_t data_length = static_cast<uint32_t>(stream.size() - kRegionData - 11);
  PackedBitmap expected = source;
  // The row count of 12 cuts the region short, but the page keeps its 20 rows, so rows 12 to 19
  // are expected to be white.
  std::fill(expected.bits.begin() + 12 * static_cast<long>(expected.row_bytes()),
            expected.bits.end(), 0);
  EXPECT_EQ(expected, s.decode(streamed(stream, 12)));
  // Read directly: the region's height is the row count and its data length is what it used.
  Bytes bytes = streamed(stream, 12);
  Jb2DataSource source_bytes{};
  // Reading starts at the region header, past the page information. The source points into bytes,
  // which therefore has to outlive it.
  source_bytes.buffer = bytes.data() + kRegionHeader;
  source_bytes.end = bytes.size() - kRegionHeader;
  source_bytes.state = s.state;
  // The whole input is already in the buffer, so a request for more can only mean that the data
  // ran out.
  source_bytes.refill = [](Jb2DataSource*) { return int{VEK_ERR_FILE_LENGTH}; };
  Jb2Segment seg;
  std::memset(&seg, 0, sizeof seg);
  ASSERT_EQ(0, jb2DecodeSegmentHeader(nullptr, &source_bytes, &seg));
  EXPECT_EQ(0xFFFFFFFFu, seg.data_length);
  uint64_t consumed = 0;
  ASSERT_EQ(0, jb2DecodeSegmentCounted(nullptr, &source_bytes, &seg, nullptr, &consumed));
  EXPECT_EQ(12, seg.region.height);
  // The four extra bytes are the row count, which belongs to the segment although it follows the
  // code.
  EXPECT_EQ(data_length + 4, seg.data_length);
  EXPECT_EQ(consumed, seg.data_length);
  jb2FreeSegment(&seg, s.state);

  int rc = 0;
  // The region is 20 rows high, so a count of 21 is one more than it can have.
  s.decode(streamed(stream, 21), &rc);
  EXPECT_EQ(107, rc);
  EXPECT_TRUE(s.recorder.has_message("bad generic region row count"));
  s.decode(streamed(stream, 12, 36), &rc);
  EXPECT_EQ(107, rc);
  EXPECT_TRUE(s.recorder.has_message("non-immediate streaming generic region"));
  // No end sequence: the input runs out.
  Bytes cut(stream.begin(), stream.begin() + kRegionData + 40);
  putU32(&cut, kRegionHeader + 7, 0xFFFFFFFF);
  s.decode(cut, &rc);
  EXPECT_EQ(2003, rc);
}

// Writes page information and one generic region placed at (x, y) with the given operator.
Bytes placedRegion(Session& s, const PackedBitmap& region, uint32_t page_w, uint32_t page_h,
                   int32_t x, int32_t y, uint8_t op = 0, uint8_t default_pixel = 0) {
  // Only two segments are written and no end of page, so the stream stops with the region's data.
  // A test that reads the region on its own can therefore expect to finish exactly at the end of
  // the input.
  Jb2DataSink* sink = nullptr;
  EXPECT_EQ(0, jb2NewMemoryDataSink(s.state, &sink));
  Jb2File* file = nullptr;
  EXPECT_EQ(0, jb2CreateFile(sink, sink, s.state, &file));
  Jb2Segment seg;
  std::memset(&seg, 0, sizeof seg);
  seg.page = 1;
  seg.part.page_info.width = page_w;
  seg.part.page_info.height = page_h;
  seg.part.page_info.default_pixel = default_pixel;
  // Allows the region to use a combination operator other than the page's own, as the XOR case
  // does with op = 2.
  seg.part.page_info.op_overridden = 1;
  EXPECT_EQ(0, jb2EncodePageInfo(file, &seg));
  VekImage* image = vtest::image_of(s.state, region);
  // The record is used again for the region, so it is cleared first to keep the page information
  // from carrying over.
  std::memset(&seg, 0, sizeof seg);
  seg.type = 38;
  seg.page = 1;
  seg.region = {region.width, region.height, x, y, op};
  seg.part.generic.params = nominal(2, true);
  seg.image = image;
  EXPECT_EQ(0, jb2EncodeGenRegion(file, &seg));
  VekImage_free(image);
  // The file object goes first and the sink is closed afterwards, because closing is what yields
  // the chunks with the written bytes.
  jb2FreeFile(file);
  VekAdt_List* chunks = nullptr;
  EXPECT_EQ(0, jb2CloseMemoryDataSink(sink, &chunks));
  Bytes out;
  // The output may be spread over several chunks. Only the first used bytes of each buffer count,
  // and they are copied before the list is freed.
  for (VekAdt_ListNode* n = chunks->head; n != nullptr; n = n->next) {
    auto* c = static_cast<Jb2MemoryChunk*>(n->element);
    out.insert(out.end(), c->buffer, c->buffer + c->used);
  }
  jb2FreeMemoryChunks(chunks);
  return out;
}

TEST(GenericRegion, PlacementOnThePage) {
  Session s;
  const PackedBitmap region = testBitmap(40, 10, 3);
  // Exactly as wide as the page: drawn at its place.
  {
    // 10 + 40 = 50, so the region's right edge meets the page's right edge exactly.
    PackedBitmap expected = vtest::make_bitmap(50, 30);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 40; ++x)
        if (region.get(x, y)) expected.set(x + 10, y + 5);
    EXPECT_EQ(expected, s.decode(placedRegion(s, region, 50, 30, 10, 5)));
  }
  int rc = 0;
  // One column further right, 11 + 40 = 51 exceeds the page width of 50, and the whole decode
  // fails instead of clipping the region.
  s.decode(placedRegion(s, region, 50, 30, 11, 5), &rc);
  EXPECT_EQ(107, rc);
  EXPECT_TRUE(s.recorder.has_message("region extends off page"));
  // Negative offsets and rows below the page are clipped.
  {
    // With the offset (-4, -3), region columns 4 to 39 land on page columns 0 to 35 and rows 3 to
    // 6 on page rows 0 to 3. Rows 7 to 9 would fall below the page.
    PackedBitmap expected = vtest::make_bitmap(36, 4);
    for (int y = 3; y < 7; ++y)
      for (int x = 4; x < 40; ++x)
        if (region.get(x, y)) expected.set(x - 4, y - 3);
    EXPECT_EQ(expected, s.decode(placedRegion(s, region, 36, 4, -4, -3)));
  }
  // XOR onto a black page.
  {
    // The default pixel is 1, so a set region pixel gives 1 XOR 1 = 0 and the expected page is the
    // inverse of the region.
    PackedBitmap expected = vtest::make_bitmap(40, 10);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 40; ++x)
        if (!region.get(x, y)) expected.set(x, y);
    EXPECT_EQ(expected, s.decode(placedRegion(s, region, 40, 10, 0, 0, 2, 1)));
  }
}

TEST(GenericRegion, DecodingStopsAtTheFirstPagesEnd) {
  Session s;
  // The pages differ in size as well as content, so a result taken from the second page could not
  // pass for the first.
  const PackedBitmap first = testBitmap(20, 6, 1), second = testBitmap(30, 4, 2);
  Bytes stream = s.encode(first, nominal(1, false), false);
  const Bytes more = s.encode(second, nominal(1, false), false);
  stream.insert(stream.end(), more.begin(), more.end());
  EXPECT_EQ(first, s.decode(stream));
}

TEST(GenericRegion, DrawnOnceAndHeldByTheRecord) {
  Session s;
  const PackedBitmap region = testBitmap(20, 6, 5);
  Bytes stream = placedRegion(s, region, 20, 6, 0, 0);
  Jb2DataSource src{};
  src.buffer = stream.data() + kRegionHeader;
  src.end = stream.size() - kRegionHeader;
  src.state = s.state;
  Jb2File* file = nullptr;
  ASSERT_EQ(0, jb2CreateFile(nullptr, nullptr, s.state, &file));
  Jb2Segment seg;
  std::memset(&seg, 0, sizeof seg);
  ASSERT_EQ(0, jb2DecodeSegmentHeader(file, &src, &seg));
  ASSERT_EQ(0, jb2DecodeSegment(file, &src, &seg, nullptr));
  EXPECT_EQ(src.end, src.position);
  // Straight after decoding, the segment must not claim ownership of an image.
  EXPECT_EQ(0, seg.owns_image);
  ASSERT_EQ(0, jb2RenderRegion(file, &seg));
  // The pointer is kept for comparison: rendering the same segment again has to succeed and leave
  // this image in place.
  VekImage* first = seg.image;
  ASSERT_EQ(0, jb2RenderRegion(file, &seg));
  EXPECT_EQ(first, seg.image);
  EXPECT_EQ(region, vtest::bitmap_of(seg.image));
  // Freeing the segment must also clear its image and data pointers, so that the record does not
  // keep stale addresses.
  jb2FreeSegment(&seg, s.state);
  EXPECT_EQ(nullptr, seg.image);
  EXPECT_EQ(nullptr, seg.part.generic.data);
  jb2FreeFile(file);
}

// Allocators that remember the largest single request.
uint64_t g_largest = 0;
void* trackMalloc(uint64_t n) {
  // The size is noted before the allocation is tried, so a huge request shows up even if the
  // system refuses it.
  g_largest = std::max(g_largest, n);
  return std::malloc(n);
}
void* trackCalloc(uint64_t c, uint64_t n) {
  // The size of a calloc request is the product of count and element size.
  g_largest = std::max(g_largest, c * n);
  return std::calloc(c, n);
}
void* trackRealloc(void* p, uint64_t n) {
  g_largest = std::max(g_largest, n);
  return std::realloc(p, n);
}

TEST(GenericRegion, HostileLengthsFailBeforeTheyCostMemory) {
  Session s;
  const Bytes stream = s.encode(testBitmap(64, 16, 9), nominal(0, false), false);
  // Only the decoding state uses these allocators. The stream was encoded with the session's own
  // state and does not affect the measurement.
  Vek_Allocators allocators = {trackMalloc, std::free, trackCalloc, trackRealloc};
  vtest::VekRecorder recorder;
  Vek_State* state = nullptr;
  ASSERT_EQ(0, Vek_InitVekState(&state, &allocators, nullptr, &recorder, vtest::vek_record_callback,
                                0, 0));
  struct Case {
    const char* name;
    Bytes bytes;
    int code;
    const char* message;
  };
  Bytes huge = stream;
  putU32(&huge, kRegionHeader + 7, 0x7FFFFFF0);
  Bytes tiny = stream;
  // Below the 26 header bytes of template 0: the AT bytes lie past the segment's end.
  putU32(&tiny, kRegionHeader + 7, 20);
  Bytes referring = stream;
  // Referred count 1 (number 0) would need a number below 1: the region is segment 1.
  referring.insert(referring.begin() + kRegionHeader + 6, 0);
  // The count of referred segments sits in the top three bits, so 0x20 means one. The inserted
  // byte is its number and moves the page number and the data length back by one.
  referring[kRegionHeader + 5] = 0x20;
  Bytes tall = stream;
  // The height follows the 11-byte segment header and the 4-byte width. At 64 pixels, or 8 packed
  // bytes, per row, this height would need about 16 GiB.
  putU32(&tall, 11 + 4, 0x7FFFFFFF); // page height
  const Case cases[] = {
      {"declared length beyond the input", huge, 2003, nullptr},
      {"length below the header", tiny, 2003, nullptr},
      {"referring region", referring, 107, "generic region segment can't refer to anything"},
      {"page taller than memory allows", tall, 10005, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_largest = 0;
    VekImage* page = nullptr;
    EXPECT_EQ(c.code, jb2DecodePage(state, c.bytes.data(), c.bytes.size(), &page));
    EXPECT_EQ(nullptr, page);
    // The limit is 1 MiB, so the bad sizes must be rejected before anything of that order is
    // requested.
    EXPECT_LT(g_largest, 1u << 20);
    if (c.message != nullptr) {
      EXPECT_TRUE(recorder.has_message(c.message));
    }
  }
  // A region taller than its page is decoded only down to the page's last row.
  Bytes deep = stream;
  // The region's data begins with its width, so its height is 4 bytes in. The page information
  // still says 16 rows.
  putU32(&deep, kRegionData + 4, 0x7FFFFFFF);
  g_largest = 0;
  VekImage* page = nullptr;
  EXPECT_EQ(0, jb2DecodePage(state, deep.data(), deep.size(), &page));
  ASSERT_NE(nullptr, page);
  EXPECT_EQ(16, page->header.height);
  EXPECT_LT(g_largest, 1u << 20);
  VekImage_free(page);
  Vek_FreeVekState(&state);
}

TEST(GenericRegion, PreEncodedDataIsWrittenAsItIs) {
  Session s;
  Jb2DataSink* sink = nullptr;
  ASSERT_EQ(0, jb2NewMemoryDataSink(s.state, &sink));
  Jb2File* file = nullptr;
  ASSERT_EQ(0, jb2CreateFile(sink, sink, s.state, &file));
  uint8_t data[5] = {1, 2, 3, 0xFF, 0xAC};
  Jb2Segment seg;
  std::memset(&seg, 0, sizeof seg);
  seg.type = 39;
  seg.page = 1;
  seg.region = {8, 8, 0, 0, 0};
  seg.part.generic.params = nominal(0, false);
  // The data is a local array that the test keeps owning, so the segment is not passed to
  // jb2FreeSegment. No image is set, which leaves these bytes as the only content to write.
  seg.part.generic.data = data;
  seg.part.generic.length = 5;
  ASSERT_EQ(0, jb2EncodeGenRegion(file, &seg));
  // 17 bytes of region information, 1 of flags, 8 for the four AT pairs and 5 of data make 31.
  EXPECT_EQ(17u + 1 + 8 + 5, seg.data_length);
  jb2FreeFile(file);
  VekAdt_List* chunks = nullptr;
  ASSERT_EQ(0, jb2CloseMemoryDataSink(sink, &chunks));
  auto* c = static_cast<Jb2MemoryChunk*>(chunks->head->element);
  // The segment header adds 11 bytes, giving 42, all expected in the first chunk. This has to hold
  // before the comparison below reads from offset 37.
  ASSERT_EQ(11u + 31, c->used);
  EXPECT_EQ(0, std::memcmp(c->buffer + 11 + 26, data, 5));
  EXPECT_EQ(0x00, c->buffer[11 + 17]); // flags: template 0, no TPGDON
  jb2FreeMemoryChunks(chunks);
}

} // namespace

namespace {

// Allocators that refuse blocks above 4 MiB, so that damaged page sizes fail fast.
void* smallMalloc(uint64_t n) { return n > (4u << 20) ? nullptr : std::malloc(n); }
void* smallCalloc(uint64_t c, uint64_t n) {
  // The limit applies to the product, and a block of exactly 4 MiB is still granted.
  return c * n > (4u << 20) ? nullptr : std::calloc(c, n);
}
void* smallRealloc(void* p, uint64_t n) { return n > (4u << 20) ? nullptr : std::realloc(p, n); }

TEST(GenericRegion, DamagedStreamsFailCleanly) {
  Session encoder;
  const Bytes stream = encoder.encode(testBitmap(37, 12, 11), nominal(0, true), false);
  Vek_Allocators allocators = {smallMalloc, std::free, smallCalloc, smallRealloc};
  // Frees the state on every way out of the test, including the early return of a failed ASSERT.
  struct Small {
    Vek_State* state = nullptr;
    ~Small() { Vek_FreeVekState(&state); }
  } s;
  // No report callback is set, so the many expected failures are judged by status code alone.
  ASSERT_EQ(0, Vek_InitVekState(&s.state, &allocators, nullptr, nullptr, nullptr, 0, 0));
  std::mt19937 rng(2026);
  int failures = 0;
  // Damage does not have to be noticed, so success is accepted too. The rule checked is that a
  // failed decode hands back no page; a page that is returned gets freed.
  auto attempt = [&](const Bytes& bytes) {
    VekImage* page = nullptr;
    int rc = jb2DecodePage(s.state, bytes.data(), bytes.size(), &page);
    if (rc != 0) {
      ++failures;
      EXPECT_EQ(nullptr, page);
    }
    if (page != nullptr) VekImage_free(page);
  };
  // Tries each proper prefix, from the empty input up to one byte short of the full stream.
  for (size_t n = 0; n < stream.size(); ++n)
    attempt(Bytes(stream.begin(), stream.begin() + n));
  for (int i = 0; i < 2000; ++i) {
    Bytes bytes = stream;
    // Each round damages a fresh copy in one to four places, and the fixed seed repeats the same
    // damage on every run. Index 59 is always in range, as the headers and the end of page alone
    // take 30 + 11 + 26 + 11 = 78 bytes.
    const int changes = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < changes; ++k) {
      // Most changes hit the headers, where the sizes and counts are.
      const size_t at = rng() % 2 ? rng() % 60 : rng() % bytes.size();
      // About a third of the changes write 0xFF, which drives sizes and counts towards their
      // largest values. The others write a random byte, which may happen to equal the old one.
      bytes[at] = rng() % 3 ? static_cast<uint8_t>(rng()) : 0xFF;
    }
    attempt(bytes);
  }
  // Guards the test itself: if nearly all the inputs decoded, the damage would not be reaching the
  // error paths.
  EXPECT_GT(failures, 100);
}

} // namespace
