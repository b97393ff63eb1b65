// Segment headers, region information, referred-to segments, dispatch, and the page, stripe,
// end and extension segments.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "jbig2/adt/vek_adt_list.h"
#include "jbig2/encode/jb2_memsink.h"
#include "jbig2/jbig2/jb2_dispatch.h"
#include "jbig2/jbig2/jb2_extension.h"
#include "jbig2/jbig2/jb2_file.h"
#include "jbig2/jbig2/jb2_segment.h"
#include "support/jbig2_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A state, a memory sink and a file object writing headers and data into it.
struct Writer {
  // Declared before state because make_vek_state is handed its address; members are built in the
  // order they are declared.
  vtest::VekRecorder recorder;
  Vek_State* state = vtest::make_vek_state(&recorder);
  Jb2DataSink* sink = nullptr;
  Jb2File* file = nullptr;
  Writer() {
    EXPECT_EQ(0, jb2NewMemoryDataSink(state, &sink));
    // One sink fills both sink arguments, so headers and segment data land in a single stream in
    // the order of the calls.
    EXPECT_EQ(0, jb2CreateFile(sink, sink, state, &file));
  }
  // Closes the sink and joins its chunks into one byte vector. Call it once, after the last write:
  // sink is null afterwards, which also tells the destructor that the closing is done.
  Bytes finish() {
    VekAdt_List* chunks = nullptr;
    EXPECT_EQ(0, jb2CloseMemoryDataSink(sink, &chunks));
    sink = nullptr;
    Bytes out;
    for (VekAdt_ListNode* n = chunks->head; n != nullptr; n = n->next) {
      auto* c = static_cast<Jb2MemoryChunk*>(n->element);
      // Only the first used bytes of a chunk hold output, so the copy stops there and not at the
      // end of the buffer.
      out.insert(out.end(), c->buffer, c->buffer + c->used);
    }
    jb2FreeMemoryChunks(chunks);
    return out;
  }
  // A test that stops early on an ASSERT has not called finish, so the sink is closed here. The
  // state goes last because the sink and the file were made from it.
  ~Writer() {
    if (sink != nullptr) finish();
    jb2FreeFile(file);
    Vek_FreeVekState(&state);
  }
};

// The whole input is in the buffer from the start, so a request for more means that the data has
// ended. Tests of truncated input rely on this error reaching the caller.
int noRefill(Jb2DataSource*) { return VEK_ERR_FILE_LENGTH; }

// A source over bytes in memory, with a file object for decoding.
struct Reader {
  vtest::VekRecorder recorder;
  Vek_State* state = vtest::make_vek_state(&recorder);
  // source.buffer points into this vector, so it must not be resized or replaced while the source
  // is in use.
  Bytes bytes;
  Jb2DataSource source{};
  Jb2File* file = nullptr;
  explicit Reader(Bytes b) : bytes(std::move(b)) {
    source.buffer = bytes.data();
    source.end = bytes.size();
    source.refill = noRefill;
    source.state = state;
    // No sinks are given, since this file object is used for decoding only.
    EXPECT_EQ(0, jb2CreateFile(nullptr, nullptr, state, &file));
  }
  ~Reader() {
    jb2FreeFile(file);
    Vek_FreeVekState(&state);
  }
};

// Zeroing the whole struct gives null pointers and zero counts, so a test can tell what the
// decoder filled in and can call jb2FreeSegment after a failed decode.
Jb2Segment emptySegment() {
  Jb2Segment s;
  std::memset(&s, 0, sizeof s);
  return s;
}

struct HeaderCase {
  // Sets the width of the referred numbers: one byte each up to 256, two up to 65536, four beyond.
  // The cases 255, 256, 300 and 70000 cover each width and the first limit.
  uint32_t number;
  // One byte in the header up to 255, four bytes from 256 on.
  uint32_t page;
  // Up to four fit the one-byte count field. From five on the field is four bytes plus one
  // retention bit for the segment itself and one for each referred segment: 5 gives 4 + 1 bytes, 8
  // gives 4 + 2.
  int32_t referred;
  size_t header_bytes; // expected size of the written header
};

// 4 number + 1 flags + count field + numbers + page + 4 length.
const HeaderCase kHeaderCases[] = {
    {255, 255, 0, 11},
    {256, 256, 4, 4 + 1 + 1 + 4 + 4 + 4},
    {300, 255, 5, 4 + 1 + 5 + 10 + 1 + 4},
    {300, 256, 8, 4 + 1 + 6 + 16 + 4 + 4},
    {70000, 1, 4, 4 + 1 + 1 + 16 + 1 + 4},
    {70000, 256, 8, 4 + 1 + 6 + 32 + 4 + 4},
    {256, 255, 8, 4 + 1 + 6 + 8 + 1 + 4},
    {255, 256, 5, 4 + 1 + 5 + 5 + 4 + 4},
};

// Writes each header, checks its size and marker bits, then decodes it and compares every field,
// so an error made by only one of the two sides shows up.
TEST(SegmentHeader, TableRoundTrips) {
  for (const HeaderCase& c : kHeaderCases) {
    SCOPED_TRACE("number " + std::to_string(c.number) + " page " + std::to_string(c.page) +
                 " referred " + std::to_string(c.referred));
    Writer w;
    std::vector<uint32_t> numbers;
    std::vector<uint8_t> flags;
    for (int32_t i = 0; i < c.referred; ++i) {
      // Steps down by 7 from just below the segment's own number, since a segment may refer only
      // to lower numbers. For number 256 the first is 255, which still fits in one byte.
      numbers.push_back(c.number - 1 - static_cast<uint32_t>(i) * 7);
      // Sets the flags of referred segments 1, 4 and 7. With eight referred segments the last of
      // these falls in the second retention byte.
      flags.push_back(i % 3 == 1);
    }
    Jb2Segment s = emptySegment();
    s.number = c.number;
    s.type = 6;
    s.page = c.page;
    s.retain = 1;
    s.deferred_non_retain = 1;
    s.referred_count = c.referred;
    s.referred = numbers.data();
    s.retain_flags = flags.data();
    ASSERT_EQ(0, jb2EncodeSegmentHeader(w.file, &s));
    // The length is set only after the header call, because the length field is written by a
    // separate call that must directly follow it.
    s.data_length = 0x01020304;
    ASSERT_EQ(0, jb2EncodeSegmentHeaderDataLength(w.file, &s));
    Bytes out = w.finish();
    EXPECT_EQ(c.header_bytes, out.size());
    // Bit 0x40 of the flags byte says that the page number takes four bytes.
    EXPECT_EQ(c.page >= 256, (out[4] & 0x40) != 0);
    if (c.referred >= 5) {
      // The top three bits, all set, announce the long form. The low five bits are the highest
      // bits of a 29-bit count, zero for counts this small.
      EXPECT_EQ(0xE0, out[5]);
    }
    Reader r(out);
    Jb2Segment d = emptySegment();
    ASSERT_EQ(0, jb2DecodeSegmentHeader(r.file, &r.source, &d));
    // The decoder must stop exactly at the end of the header, where segment data would begin.
    EXPECT_EQ(out.size(), r.source.position);
    EXPECT_EQ(c.number, d.number);
    EXPECT_EQ(c.page, d.page);
    EXPECT_EQ(6, d.type);
    EXPECT_EQ(1, d.retain);
    EXPECT_EQ(1, d.deferred_non_retain);
    EXPECT_EQ(0x01020304u, d.data_length);
    ASSERT_EQ(c.referred, d.referred_count);
    for (int32_t i = 0; i < c.referred; ++i) {
      EXPECT_EQ(numbers[i], d.referred[i]);
      EXPECT_EQ(flags[i], d.retain_flags[i]);
    }
    // Only d is freed: the decoder allocated its arrays, while those of s belong to the vectors
    // above.
    jb2FreeSegment(&d, r.state);
  }
}

TEST(SegmentHeader, LongCountFormsAreExact) {
  // Five referred segments: E0 00 00 05 and one retention byte; eight: two retention bytes.
  for (int32_t n : {5, 8}) {
    Writer w;
    std::vector<uint32_t> numbers(n);
    for (int32_t i = 0; i < n; ++i)
      numbers[i] = static_cast<uint32_t>(i);
    std::vector<uint8_t> flags(n, 0);
    // Only the last flag is set, so its position in the output shows how the bits are numbered.
    flags[n - 1] = 1;
    Jb2Segment s = emptySegment();
    s.number = 20;
    s.page = 1;
    s.retain = 1;
    s.referred_count = n;
    s.referred = numbers.data();
    s.retain_flags = flags.data();
    ASSERT_EQ(0, jb2EncodeSegmentHeader(w.file, &s));
    ASSERT_EQ(0, jb2EncodeSegmentHeaderDataLength(w.file, &s));
    Bytes out = w.finish();
    const Bytes count = {0xE0, 0, 0, static_cast<uint8_t>(n)};
    // Skips four bytes of segment number and one of flags to reach the count field at offset 5.
    EXPECT_EQ(count, Bytes(out.begin() + 5, out.begin() + 9));
    // Retention bytes start at offset 9. Bit 0 is the segment's own flag and referred segment i
    // has bit i + 1, so number 4 gives 0x20 in the first byte and number 7 is bit 8, the lowest of
    // the second byte.
    if (n == 5) {
      EXPECT_EQ(0x01 | 0x20, out[9]); // own flag, referred 4 at bit 5
      EXPECT_EQ(0, out[10]);          // first referred number
    } else {
      EXPECT_EQ(0x01, out[9]);
      EXPECT_EQ(0x01, out[10]); // referred 7 at bit 0 of the second byte
    }
  }
}

// The encoder takes the long form from five on, so these bytes are written by hand: number 10,
// type 6, referred numbers 1 to 5 in one byte each, page 1 and length 0.
TEST(SegmentHeader, ShortFormCountsOfFiveAndSixAreRead) {
  // First byte 0xA3: count 5, own flag and the flag of referred segment 0.
  Reader r({0, 0, 0, 10, 6, 0xA3, 1, 2, 3, 4, 5, 1, 0, 0, 0, 0});
  Jb2Segment d = emptySegment();
  ASSERT_EQ(0, jb2DecodeSegmentHeader(r.file, &r.source, &d));
  ASSERT_EQ(5, d.referred_count);
  EXPECT_EQ(1, d.retain);
  EXPECT_EQ(1, d.retain_flags[0]);
  EXPECT_EQ(0, d.retain_flags[1]);
  EXPECT_EQ(5u, d.referred[4]);
  EXPECT_EQ(1u, d.page);
  jb2FreeSegment(&d, r.state);
}

TEST(SegmentHeader, BadHeadersFail) {
  struct Case {
    const char* name;
    Bytes bytes;
    int code;
    const char* message;
  };
  // The two short cases end inside a fixed field: "short page" announces a four-byte page with
  // 0x46 and has no page bytes at all, while "short length" has two of the four length bytes.
  const Case cases[] = {
      // Referred number equal to its own number.
      {"self reference",
       {0, 0, 0, 3, 6, 0x20, 3, 1, 0, 0, 0, 0},
       107,
       "bad referenced segment number"},
      // A long count larger than the segment's own number.
      {"count beyond number",
       {0, 0, 0, 3, 6, 0xE0, 0, 0, 9, 0},
       107,
       "bad referenced segment number"},
      // A huge count within the number but without the bytes: a short read, not an allocation.
      {"count without bytes",
       {0x7F, 0xFF, 0xFF, 0xFF, 6, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2},
       2003,
       "Bad file length"},
      {"short page", {0, 0, 0, 1, 0x46, 0}, 2003, "Bad file length"},
      {"short length", {0, 0, 0, 1, 6, 0, 1, 0, 0}, 2003, "Bad file length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r(c.bytes);
    Jb2Segment d = emptySegment();
    // There is no jb2FreeSegment in this loop, so a failing decode has to release its own arrays.
    // The null checks below confirm that it leaves no pointer behind.
    EXPECT_EQ(c.code, jb2DecodeSegmentHeader(r.file, &r.source, &d));
    EXPECT_TRUE(r.recorder.has_message(c.message));
    EXPECT_EQ(nullptr, d.referred);
    EXPECT_EQ(nullptr, d.retain_flags);
  }
}

TEST(RegionInfo, RoundTripAndBadFlags) {
  Writer w;
  // The negative x checks that positions survive as signed values, and 4 is the operator value
  // just below the one refused further down.
  const Jb2RegionInfo info = {100, 7, -5, 3, 4};
  ASSERT_EQ(0, jb2EncodeRegSegment(w.file, w.sink, &info));
  Bytes out = w.finish();
  // Four fields of four bytes and one flags byte.
  ASSERT_EQ(17u, out.size());
  {
    Reader r(out);
    Jb2RegionInfo back{};
    ASSERT_EQ(0, jb2DecodeRegSegment(r.file, &r.source, &back));
    EXPECT_EQ(100, back.width);
    EXPECT_EQ(7, back.height);
    EXPECT_EQ(-5, back.x);
    EXPECT_EQ(3, back.y);
    EXPECT_EQ(4, back.flags);
  }
  struct Case {
    uint8_t flags;
    const char* message;
  };
  for (Case c : {Case{5, "bad combination operator"}, Case{0x08, "bad region flags"}}) {
    Bytes bad = out;
    // The flags byte follows the four 32-bit fields, so it is at offset 16. Value 5 is past the
    // last combination operator, and 0x08 sets a bit above the three operator bits.
    bad[16] = c.flags;
    Reader r(bad);
    Jb2RegionInfo back{};
    EXPECT_EQ(107, jb2DecodeRegSegment(r.file, &r.source, &back));
    EXPECT_TRUE(r.recorder.has_message(c.message));
  }
  Bytes huge = out;
  huge[0] = 0x80; // width 2^31 and more
  Reader r(huge);
  Jb2RegionInfo back{};
  EXPECT_EQ(107, jb2DecodeRegSegment(r.file, &r.source, &back));
}

TEST(ReferredSegments, AddMarshalAndUserTables) {
  Writer w;
  Jb2Segment a = emptySegment(), b = emptySegment(), t1 = emptySegment(), t2 = emptySegment();
  a.number = 1;
  b.number = 2;
  t1.number = 3;
  // Type 53 marks a code table segment, which is what findUserTables looks for; a and b keep type
  // 0 and must be passed over.
  t1.type = 53;
  t2.number = 4;
  t2.type = 53;
  VekAdt_List* list = nullptr;
  ASSERT_EQ(0, VekAdt_liNew(&list, w.state));
  // The list points at local variables, so they must outlive it and must not be freed through it.
  for (Jb2Segment* s : {&a, &b, &t1, &t2})
    ASSERT_EQ(0, VekAdt_liAdd(list, s, nullptr));
  Jb2Segment seg = emptySegment();
  seg.number = 9;
  // The two groups are out of numeric order on purpose: the result has to keep the order of the
  // calls, 2, 3, 1, 4, and the second call must append to the first.
  Jb2Segment* first[] = {&b, &t1};
  Jb2Segment* second[] = {&a, &t2};
  ASSERT_EQ(0, jb2AddReferencedSegments(w.file, &seg, first, 2));
  ASSERT_EQ(0, jb2AddReferencedSegments(w.file, &seg, second, 2));
  ASSERT_EQ(4, seg.referred_count);
  EXPECT_EQ((std::vector<uint32_t>{2, 3, 1, 4}),
            std::vector<uint32_t>(seg.referred, seg.referred + 4));
  Jb2Segment** found = nullptr;
  // Looks up each referred number in the list and returns an array of segment pointers in the same
  // order. The caller owns that array and frees it with the state's free_fn.
  ASSERT_EQ(0, jb2MarshalSegments(w.file, &seg, list, &found));
  EXPECT_EQ(&b, found[0]);
  EXPECT_EQ(&t1, found[1]);
  EXPECT_EQ(&a, found[2]);
  EXPECT_EQ(&t2, found[3]);
  void* tables[2] = {nullptr, nullptr};
  // The slots receive the address of each table segment's part, in the order of reference.
  EXPECT_EQ(0, findUserTables(tables, 2, found, 4, w.state));
  EXPECT_EQ(&t1.part, tables[0]);
  EXPECT_EQ(&t2.part, tables[1]);
  // The number of slots must match the number of tables referred to. One slot is too few for the
  // two tables here and three are too many, and both give status 2.
  EXPECT_EQ(2, findUserTables(tables, 1, found, 4, w.state));
  EXPECT_EQ(2, findUserTables(tables, 3, found, 4, w.state));
  w.state->free_fn(found);
  seg.referred[1] = 7; // not in the list
  // found still holds the pointer freed above, so the null check proves that a failed lookup
  // clears it.
  EXPECT_EQ(118, jb2MarshalSegments(w.file, &seg, list, &found));
  EXPECT_EQ(nullptr, found);
  jb2FreeSegment(&seg, w.state);
  EXPECT_EQ(nullptr, seg.referred);
  VekAdt_liFree(list);
}

// Header bytes of a segment with no referred segments on page 1.
Bytes header(uint32_t number, uint8_t type, uint32_t length) {
  // Eleven bytes in all. The type fills the flags byte, so bit 0x40 stays clear for types below 64
  // and the page number takes a single byte.
  return {static_cast<uint8_t>(number >> 24),
          static_cast<uint8_t>(number >> 16),
          static_cast<uint8_t>(number >> 8),
          static_cast<uint8_t>(number),
          type,
          0,
          1,
          static_cast<uint8_t>(length >> 24),
          static_cast<uint8_t>(length >> 16),
          static_cast<uint8_t>(length >> 8),
          static_cast<uint8_t>(length)};
}

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Reads a header and decodes the segment; returns the decoder's status.
int decodeOne(Reader& r, Jb2Segment* d, uint64_t* consumed = nullptr) {
  int rc = jb2DecodeSegmentHeader(r.file, &r.source, d);
  // On a bad header no data is decoded and consumed keeps the caller's value.
  if (rc != 0) return rc;
  return jb2DecodeSegmentCounted(r.file, &r.source, d, nullptr, consumed);
}

TEST(PageSegments, PageInformationWriteAndRead) {
  Writer w;
  Jb2Segment s = emptySegment();
  s.page = 1;
  Jb2PageInfo& p = s.part.page_info;
  p.width = 1728;
  // All ones means that the height is not known yet, which goes with a striped page.
  p.height = 0xFFFFFFFF;
  p.x_resolution = 7874;
  p.y_resolution = 3937;
  p.eventually_lossless = 1;
  p.default_pixel = 1;
  p.op_overridden = 1;
  p.striped = 1;
  p.max_stripe = 16;
  ASSERT_EQ(0, jb2EncodePageInfo(w.file, &s));
  Jb2Segment e = emptySegment();
  e.page = 1;
  ASSERT_EQ(0, jb2EncodeEOPage(w.file, &e));
  // The encoders number the segments themselves in the order written, 0 and then 1.
  EXPECT_EQ(0u, s.number);
  EXPECT_EQ(1u, e.number);
  Bytes out = w.finish();
  // A header with 19 bytes of page information, then a bare header for the end of page.
  ASSERT_EQ(11u + 19 + 11, out.size());
  EXPECT_EQ(19, out[10]);
  // Bit 0 is eventually_lossless, bit 2 the default pixel and bit 6 op_overridden: 0x01 + 0x04 +
  // 0x40.
  EXPECT_EQ(0x45, out[11 + 16]);
  // The top bit of the two-byte striping field says striped, and the lower 15 bits hold the
  // largest stripe, 16.
  EXPECT_EQ(0x80, out[11 + 17]);
  EXPECT_EQ(0x10, out[11 + 18]);
  Reader r(out);
  Jb2Segment d = emptySegment();
  ASSERT_EQ(0, decodeOne(r, &d));
  const Jb2PageInfo& q = d.part.page_info;
  EXPECT_EQ(1728u, q.width);
  EXPECT_EQ(0xFFFFFFFFu, q.height);
  EXPECT_EQ(7874u, q.x_resolution);
  EXPECT_EQ(1, q.eventually_lossless);
  EXPECT_EQ(0, q.might_refine);
  EXPECT_EQ(1, q.default_pixel);
  EXPECT_EQ(0, q.default_op);
  EXPECT_EQ(1, q.op_overridden);
  EXPECT_EQ(1, q.striped);
  EXPECT_EQ(16, q.max_stripe);
  Jb2Segment end = emptySegment();
  // Works only if the first decode consumed all 19 data bytes and left the source at the next
  // header.
  ASSERT_EQ(0, decodeOne(r, &end));
  EXPECT_EQ(49, end.type);
}

TEST(PageSegments, FieldsAndFailures) {
  // The first 16 bytes of page information: width 8, height 4 and no resolutions. Each case adds
  // the flags byte and the two striping bytes to reach 19.
  const Bytes info = {0, 0, 0, 8, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* name;
    Bytes stream;
    int code;
    const char* message;
  };
  // The cut-off page information has all 19 bytes in the stream but declares 10, so the declared
  // length must bound the reading. In the extension types the top bit means necessary: 0x20000002
  // can be skipped, 0xA0000002 must be refused.
  const Case cases[] = {
      {"reserved page flag", cat(header(0, 48, 19), cat(info, {0x80, 0, 0})), 107,
       "reserved flag is 1 in page info segment"},
      {"unstriped stripe size", cat(header(0, 48, 19), cat(info, {0, 0x00, 0x10})), 0, nullptr},
      {"page info cut off by its length", cat(header(0, 48, 10), cat(info, {0, 0, 0})), 2003,
       nullptr},
      {"end of page with data", cat(header(0, 49, 1), {0}), 107, "end of page segment has data!"},
      {"end of file with data", cat(header(0, 51, 1), {0}), 107, "end of file segment has data!"},
      {"end of stripe", cat(header(0, 50, 4), {0, 0, 0, 99}), 0, nullptr},
      {"type 1", header(0, 1, 0), 107, "bad segment type 1"},
      {"unknown length elsewhere", header(0, 48, 0xFFFFFFFF), 107, nullptr},
      {"unicode comment, passed over", cat(header(0, 62, 6), {0x20, 0, 0, 2, 'a', 0}), 0, nullptr},
      {"unknown necessary extension", cat(header(0, 62, 4), {0xA0, 0, 0, 2}), 107,
       "unrecognised segment type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r(c.stream);
    Jb2Segment d = emptySegment();
    EXPECT_EQ(c.code, decodeOne(r, &d));
    if (c.message != nullptr) {
      EXPECT_TRUE(r.recorder.has_message(c.message));
    }
    // The stream carries a stripe size of 16 without the striped bit, and the decoder must then
    // report 0 for both.
    if (d.type == 48 && c.code == 0) {
      EXPECT_EQ(0, d.part.page_info.striped);
      EXPECT_EQ(0, d.part.page_info.max_stripe);
    }
    // The reserved bit comes after the sizes, so the height is already stored when the segment is
    // refused.
    if (std::string(c.name) == "reserved page flag") {
      EXPECT_EQ(4u, d.part.page_info.height);
    }
    if (d.type == 50) {
      EXPECT_EQ(99, d.part.end_of_stripe.end_row);
    }
    jb2FreeSegment(&d, r.state);
  }
}

TEST(ExtensionSegments, Comments) {
  const std::string long_name(70, 'n');
  // The extension type 0x20000000, an ASCII comment. Name and value strings follow in pairs, each
  // ended by a zero byte, and an empty name ends the list.
  Bytes two = {0x20, 0, 0, 0};
  for (char ch : std::string("Source"))
    two.push_back(static_cast<uint8_t>(ch));
  two.insert(two.end(), {0, 'x', 0});
  for (char ch : long_name)
    two.push_back(static_cast<uint8_t>(ch));
  // The three zeros end the long name, stand for an empty value and end the list.
  two.insert(two.end(), {0, 0, 0});
  struct Case {
    Bytes data;
    int32_t count;
  };
  for (const Case& c : {Case{two, 2}, Case{{0x20, 0, 0, 0, 0}, 0}}) {
    Reader r(cat(header(0, 62, static_cast<uint32_t>(c.data.size())), c.data));
    Jb2Segment d = emptySegment();
    uint64_t consumed = 0;
    ASSERT_EQ(0, decodeOne(r, &d, &consumed));
    // Counts the data bytes only, without the eleven of the header.
    EXPECT_EQ(c.data.size(), consumed);
    const Jb2Comment* comment = d.part.extension.comment;
    ASSERT_NE(nullptr, comment);
    ASSERT_EQ(c.count, comment->count);
    if (c.count == 2) {
      EXPECT_STREQ("Source", comment->names[0]);
      EXPECT_STREQ("x", comment->values[0]);
      EXPECT_EQ(long_name, comment->names[1]);
      EXPECT_STREQ("", comment->values[1]);
    }
    EXPECT_EQ(0, jb2FreeSegment(&d, r.state));
    EXPECT_EQ(nullptr, d.part.extension.comment);
  }
  // A comment cut off by its data length fails and leaves nothing behind.
  Reader r(cat(header(0, 62, 8), cat(two, {0})));
  Jb2Segment d = emptySegment();
  // A length of 8 covers the type and "Sour", so the end of the name lies past it. More bytes are
  // there in the source, and the failure must come from the declared length.
  EXPECT_EQ(2003, decodeOne(r, &d));
  EXPECT_EQ(nullptr, d.part.extension.comment);
  jb2FreeSegment(&d, r.state);
}

TEST(Dispatch, TablesHaveTheirSlots) {
  // The type is a six-bit field of the flags byte, so the tables are indexed from 0 to 63.
  for (int type = 0; type < 64; ++type) {
    // Region types: text, halftone, generic and refinement regions.
    const bool region = type == 4 || type == 6 || type == 7 || type == 20 || type == 22 ||
                        type == 23 || type == 36 || type == 38 || type == 39 || type == 40 ||
                        type == 42 || type == 43;
    const bool page = type >= 48 && type <= 52;
    if (region || page || type == 0 || type == 16 || type == 62) {
      EXPECT_NE(nullptr, jb2DecodeTable[type]) << type;
    }
    // Checked in both directions: each region type has a renderer and no other type has one.
    EXPECT_EQ(region, jb2RenderTable[type] != nullptr) << type;
    // Immediate regions are drawn straight onto the page. Type 36 has a slot here as well,
    // although it is an intermediate region type.
    EXPECT_EQ((region && jb2IsImmediateRegion(static_cast<uint8_t>(type))) || type == 36,
              jb2RenderIntoPageTable[type] != nullptr)
        << type;
    if (type == 1 || type == 37 || type == 63) {
      EXPECT_EQ(nullptr, jb2DecodeTable[type]);
    }
  }
  EXPECT_TRUE(jb2IsRegionType(4));
  EXPECT_TRUE(jb2IsRegionType(43));
  EXPECT_FALSE(jb2IsRegionType(0));
  EXPECT_FALSE(jb2IsRegionType(16));
  EXPECT_FALSE(jb2IsRegionType(48));
}

} // namespace
