// Huffman tables and the integer and symbol-ID coders: every standard table line at its
// boundaries, canonical codes, length-limited code lengths, tables segments in both directions
// (hostile ones included) and the MQ integer and ID procedures at their class boundaries.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "jbig2/adt/vek_adt_list.h"
#include "jbig2/encode/jb2_bitfile.h"
#include "jbig2/encode/jb2_datasink.h"
#include "jbig2/encode/jb2_memsink.h"
#include "jbig2/encode/mq_coder.h"
#include "jbig2/jbig2/jb2_file.h"
#include "jbig2/jbig2/jb2_huffman.h"
#include "jbig2/jbig2/jb2_intcoder.h"
#include "support/jbig2_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Env {
  vtest::VekRecorder recorder;
  Vek_State* state = vtest::make_vek_state(&recorder);
  ~Env() { Vek_FreeVekState(&state); }
};

Bytes drain(Jb2DataSink* sink) {
  VekAdt_List* chunks = nullptr;
  EXPECT_EQ(0, jb2CloseMemoryDataSink(sink, &chunks));
  Bytes out;
  for (VekAdt_ListNode* n = chunks->head; n != nullptr; n = n->next) {
    auto* c = static_cast<Jb2MemoryChunk*>(n->element);
    out.insert(out.end(), c->buffer, c->buffer + c->used);
  }
  jb2FreeMemoryChunks(chunks);
  return out;
}

// A value or OOB.
struct Value {
  int32_t v;
  bool oob;
};

// Codes the values with a Huffman table through a bit file and reads them back.
void huffmanRoundTrip(Env& env, const JhtTable* table, const std::vector<Value>& values) {
  Jb2DataSink* sink = nullptr;
  ASSERT_EQ(0, jb2NewMemoryDataSink(env.state, &sink));
  Jb2BitFile* bf = nullptr;
  ASSERT_EQ(0, jbfOpenFromDataSink(sink, &bf));
  EiEncoder* enc = nullptr;
  ASSERT_EQ(0, eiNewEncoder(table, bf, env.state, &enc));
  for (const Value& v : values)
    ASSERT_EQ(0, eiEncode(enc, v.v, v.oob)) << v.v;
  eiFreeEncoder(enc);
  ASSERT_EQ(0, jbfCloseFromDataSink(bf));
  Bytes bytes = drain(sink);
  bytes.push_back(0); // a reader may look one byte ahead
  ASSERT_EQ(0, jbfOpen(bytes.data(), bytes.size(), nullptr, nullptr, 0, env.state, &bf));
  DiDecoder* dec = nullptr;
  ASSERT_EQ(0, diNewDecoder(table, bf, env.state, &dec));
  for (const Value& v : values) {
    uint8_t oob = 0;
    int32_t got = 0;
    ASSERT_EQ(0, diDecode(dec, &oob, &got));
    EXPECT_EQ(v.oob, oob != 0);
    if (!v.oob) EXPECT_EQ(v.v, got);
  }
  diFreeDecoder(dec);
  env.state->free_fn(bf); // a reader over a plain window: nothing to hand back
}

// Every line of a table at both ends of its range; the lower and upper lines also at the
// 32-bit extremes they can reach.
std::vector<Value> boundaries(const JhtTable* t) {
  std::vector<Value> out;
  const int32_t special = t->lower_valid + t->upper_valid + t->oob_valid;
  const int32_t normal = t->line_count - special;
  for (int32_t i = 0; i < normal; ++i) {
    const JhtLine& l = t->lines[i];
    out.push_back({l.range_low, false});
    out.push_back({static_cast<int32_t>(l.range_low + (int64_t{1} << l.range_length) - 1), false});
  }
  int32_t at = normal;
  if (t->lower_valid) {
    const JhtLine& l = t->lines[at++];
    out.push_back({l.range_low, false});
    out.push_back({INT32_MIN, false});
  }
  if (t->upper_valid) {
    const JhtLine& l = t->lines[at++];
    out.push_back({l.range_low, false});
    out.push_back({INT32_MAX, false});
  }
  if (t->oob_valid) out.push_back({0, true});
  return out;
}

TEST(HuffmanTables, EveryStandardLineRoundTripsAtItsBoundaries) {
  Env env;
  const int normal_lines[16] = {3, 5, 6, 5, 6, 12, 13, 18, 19, 18, 12, 12, 12, 5, 11, 12};
  for (int n = 1; n <= 16; ++n) {
    SCOPED_TRACE(n);
    const JhtTable* t = jhtStandard(n);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(normal_lines[n - 1], t->line_count - t->lower_valid - t->upper_valid - t->oob_valid);
    // The normal lines tile one range without gaps.
    for (int32_t i = 1; i < normal_lines[n - 1]; ++i)
      EXPECT_EQ(t->lines[i - 1].range_low + (int64_t{1} << t->lines[i - 1].range_length),
                t->lines[i].range_low);
    // Complete prefix codes: the Kraft sum is exactly 1.
    double kraft = 0;
    for (int32_t i = 0; i < t->line_count; ++i)
      kraft += 1.0 / static_cast<double>(uint64_t{1} << t->lines[i].prefix_length);
    EXPECT_DOUBLE_EQ(1.0, kraft);
    huffmanRoundTrip(env, t, boundaries(t));
  }
}

std::string codeOf(const JhtLine& l) {
  std::string s;
  for (int i = l.prefix_length - 1; i >= 0; --i)
    s += (l.code >> i) & 1 ? '1' : '0';
  return s;
}

TEST(HuffmanTables, KnownCodes) {
  const JhtTable* b2 = jhtStandard(2);
  EXPECT_EQ("111110", codeOf(b2->lines[5])); // upper line, from 75
  EXPECT_EQ("111111", codeOf(b2->lines[6])); // OOB
  const JhtTable* b3 = jhtStandard(3);
  EXPECT_EQ("11111110", codeOf(b3->lines[0]));
  EXPECT_EQ("11111111", codeOf(b3->lines[6])); // lower line
  EXPECT_EQ("110", codeOf(jhtStandard(1)->lines[2]));
  EXPECT_EQ(272, jhtStandard(1)->lines[2].range_low);
  const JhtTable* ext = jhtStandard(16);
  const char* expected[14] = {"00",     "100",    "1100",   "11100",  "1101",    "101", "111010",
                              "111011", "111100", "111101", "111110", "1111110", "01",  "1111111"};
  for (int i = 0; i < 14; ++i)
    EXPECT_EQ(expected[i], codeOf(ext->lines[i])) << i;
}

TEST(HuffmanTables, CanonicalCodesAndInvalidLengths) {
  Env env;
  JhtLine lines[4] = {{0, 0, 1, 0}, {0, 1, 2, 0}, {0, 2, 3, 0}, {0, 3, 3, 0}};
  JhtTable t{};
  t.lines = lines;
  t.line_count = 4;
  ASSERT_EQ(0, jhtSetCodes(&t, env.state));
  EXPECT_EQ("0", codeOf(lines[0]));
  EXPECT_EQ("10", codeOf(lines[1]));
  EXPECT_EQ("110", codeOf(lines[2]));
  EXPECT_EQ("111", codeOf(lines[3]));
  JhtLine bad[3] = {{0, 0, 1, 0}, {0, 1, 1, 0}, {0, 2, 2, 0}};
  t.lines = bad;
  t.line_count = 3;
  EXPECT_EQ(2, jhtSetCodes(&t, env.state));
  JhtLine too_long[1] = {{0, 0, 32, 0}};
  t.lines = too_long;
  t.line_count = 1;
  EXPECT_EQ(2, jhtSetCodes(&t, env.state));
}

TEST(HuffmanTables, CodeLengthsAreOptimalAndLimited) {
  Env env;
  struct Case {
    std::vector<int32_t> counts, lengths;
  } cases[] = {{{5, 5, 5, 5}, {2, 2, 2, 2}},
               {{1, 1, 2, 4}, {3, 3, 2, 1}},
               {{0, 7, 0}, {0, 1, 0}},
               {{0, 0}, {0, 0}}};
  for (const Case& c : cases) {
    std::vector<int32_t> got(c.counts.size());
    ASSERT_EQ(0, jhtGetCodeLengths(c.counts.data(), got.data(), static_cast<int32_t>(got.size()),
                                   31, env.state));
    EXPECT_EQ(c.lengths, got);
  }
  // Fibonacci counts call for one code per depth: 40 lines would need 39 bits.
  std::vector<int32_t> fib(40);
  fib[0] = fib[1] = 1;
  for (size_t i = 2; i < fib.size(); ++i)
    fib[i] = std::min<int64_t>(INT32_MAX / 2, int64_t{fib[i - 1]} + fib[i - 2]);
  for (int limit : {15, 31}) {
    std::vector<int32_t> got(fib.size());
    ASSERT_EQ(0, jhtGetCodeLengths(fib.data(), got.data(), 40, limit, env.state));
    double kraft = 0;
    for (int32_t l : got) {
      EXPECT_GE(l, 1);
      EXPECT_LE(l, limit);
      kraft += 1.0 / static_cast<double>(uint64_t{1} << l);
    }
    EXPECT_LE(kraft, 1.0);
    // The limited code is still a valid table.
    std::vector<JhtLine> lines(40);
    for (int i = 0; i < 40; ++i)
      lines[i] = {0, i, static_cast<uint8_t>(got[i]), 0};
    JhtTable t{};
    t.lines = lines.data();
    t.line_count = 40;
    EXPECT_EQ(0, jhtSetCodes(&t, env.state));
  }
  // More used lines than codes of the limit can tell apart.
  std::vector<int32_t> many(17, 1), out(17);
  EXPECT_EQ(2, jhtGetCodeLengths(many.data(), out.data(), 17, 4, env.state));
}

// Writes a table as a tables segment and reads the segment's data back.
JhtTable* tableSegmentRoundTrip(Env& env, const JhtTable* table) {
  Jb2DataSink* sink = nullptr;
  EXPECT_EQ(0, jb2NewMemoryDataSink(env.state, &sink));
  Jb2File* file = nullptr;
  EXPECT_EQ(0, jb2CreateFile(sink, sink, env.state, &file));
  Jb2Segment seg{};
  seg.page = 1;
  EXPECT_EQ(0, jb2EncodeHuffTable(file, &seg, table));
  jb2FreeFile(file);
  Bytes bytes = drain(sink);
  // Header: number (4), flags (1), referred count (1), page (1), data length (4).
  EXPECT_EQ(53, bytes[4]);
  const size_t header = 11;
  Bytes data(bytes.begin() + header, bytes.end());
  EXPECT_EQ(seg.data_length, data.size());
  Jb2DataSource src{data.data(), data.size(), 0, nullptr, nullptr, env.state};
  JhtTable* out = nullptr;
  EXPECT_EQ(0, jb2DecodeHuffTableData(&src, data.size(), env.state, &out));
  return out;
}

TEST(HuffmanTables, TablesSegmentsRoundTripEveryStandardTable) {
  Env env;
  for (int n = 1; n <= 16; ++n) {
    SCOPED_TRACE(n);
    const JhtTable* t = jhtStandard(n);
    JhtTable* back = tableSegmentRoundTrip(env, t);
    ASSERT_NE(nullptr, back);
    ASSERT_EQ(t->line_count, back->line_count);
    EXPECT_EQ(t->oob_valid, back->oob_valid);
    for (int32_t i = 0; i < t->line_count; ++i) {
      EXPECT_EQ(t->lines[i].prefix_length, back->lines[i].prefix_length) << i;
      EXPECT_EQ(t->lines[i].code, back->lines[i].code) << i;
      if (!(back->oob_valid && i == back->line_count - 1))
        EXPECT_EQ(t->lines[i].range_low, back->lines[i].range_low) << i;
    }
    huffmanRoundTrip(env, back, boundaries(back));
    jhtFreeTable(back, env.state);
  }
}

// Decodes raw tables segment data.
int decodeTableData(Env& env, const Bytes& data) {
  Bytes copy = data;
  Jb2DataSource src{copy.data(), copy.size(), 0, nullptr, nullptr, env.state};
  JhtTable* out = nullptr;
  const int rc = jb2DecodeHuffTableData(&src, copy.size(), env.state, &out);
  if (out != nullptr) jhtFreeTable(out, env.state);
  return rc;
}

TEST(HuffmanTables, HostileTablesSegmentsAreRefused) {
  Env env;
  // HTLOW 0, HTHIGH 16, HTPS 2, HTRS 3 (flags 0x22): lines (1, 3), (2, 3), lower 0, upper 2. Bits:
  // 01 011 10 011 00 10 -> 0101 1100 1100 10(00)
  EXPECT_EQ(0, decodeTableData(env, {0x22, 0, 0, 0, 0, 0, 0, 0, 16, 0x5C, 0xC8}));
  // PREFLEN 40 with HTPS 8 (flags bits 1-3 = 7): beyond the longest code.
  EXPECT_NE(0, decodeTableData(env, {0x0E, 0, 0, 0, 0, 0, 0, 0, 1, 40, 0, 0, 0, 0}));
  // HTLOW INT32_MIN, HTHIGH INT32_MAX with RANGELEN 0 lines: billions of lines, 5 bytes of data.
  EXPECT_NE(0, decodeTableData(env, {0x00, 0x80, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF, 0xAA, 0xAA, 0xAA,
                                     0xAA, 0xAA}));
  // RANGELEN above 32 (HTRS 6).
  EXPECT_NE(0, decodeTableData(env, {0x50, 0, 0, 0, 0, 0, 0, 0, 16, 0x3F, 0xFF, 0, 0}));
  // Lengths that form no prefix code: three lines of length 1.
  EXPECT_NE(0, decodeTableData(env, {0x00, 0, 0, 0, 0, 0, 0, 0, 3, 0xAA, 0, 0}));
  // Too short for HTLOW and HTHIGH.
  EXPECT_EQ(2003, decodeTableData(env, {0x00, 0, 0, 0}));
}

TEST(HuffmanTables, RandomTablesSegmentsFailCleanlyOrDecode) {
  Env env;
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint8_t>(seed >> 16);
  };
  int decoded = 0;
  for (int i = 0; i < 3000; ++i) {
    Bytes data(9 + next() % 24);
    for (uint8_t& b : data)
      b = next();
    // Mostly small ranges, so that some tables are complete.
    if (i % 2) {
      data[1] = data[2] = data[3] = data[5] = data[6] = data[7] = 0;
      data[4] = 0;
      data[8] = next() % 64;
    }
    decoded += decodeTableData(env, data) == 0;
  }
  EXPECT_GT(decoded, 0);
}

TEST(HuffmanTables, TuningPicksTheCheaperTable) {
  Env env;
  const JhtTable* cands[2] = {jhtStandard(2), jhtStandard(3)};
  JhtFieldChoice choice;
  ASSERT_EQ(0, choice.init(env.state, cands, 2));
  // Many values of 40 (5 + 6 bits each in both tables): a tuned table pays for itself.
  for (int i = 0; i < 1000; ++i)
    ASSERT_EQ(0, choice.add(40, 0));
  ASSERT_EQ(0, choice.add(0, 1));
  uint8_t tuned = 0;
  const JhtTable* t = nullptr;
  ASSERT_EQ(0, choice.decide(0, &tuned, &t));
  EXPECT_EQ(0, tuned);
  EXPECT_EQ(jhtStandard(2), t);
  ASSERT_EQ(0, choice.decide(1, &tuned, &t));
  ASSERT_EQ(1, tuned);
  huffmanRoundTrip(env, t, {{40, false}, {11, false}, {74, false}, {0, true}});
  jhtFreeTable(const_cast<JhtTable*>(t), env.state);
}

// --- MQ integer and symbol-ID coders ----------------------------------------------------------

struct MqSink {
  Bytes bytes;
  static int out(uint8_t b, void* user) {
    static_cast<MqSink*>(user)->bytes.push_back(b);
    return 1;
  }
};

TEST(IntegerCoders, MqRoundTripsTheClassBoundaries) {
  Env env;
  std::vector<Value> values;
  for (int32_t v : {0, 3, 4, 19, 20, 83, 84, 339, 340, 4435, 4436, INT32_MAX, INT32_MIN + 1})
    values.push_back({v, false});
  for (int32_t v : {-1, -3, -4, -19, -20, -83, -84, -339, -340, -4435, -4436, INT32_MIN})
    values.push_back({v, false});
  values.push_back({0, true});
  values.push_back({7, false});
  MqSink sink;
  MqEncoder enc;
  mqeInit(&enc, MqSink::out, &sink, env.state);
  MqContext ctx[512];
  EiEncoder* e = nullptr;
  ASSERT_EQ(0, eiNewEncoderEither(0, nullptr, nullptr, &enc, ctx, env.state, &e));
  SymEncoder* ids = nullptr;
  ASSERT_EQ(0, symEncoderArith(3, &enc, env.state, &ids));
  EXPECT_EQ(2, ids->code_length);
  std::vector<int32_t> coded_ids;
  for (size_t i = 0; i < values.size(); ++i) {
    ASSERT_EQ(0, eiEncode(e, values[i].v, values[i].oob));
    coded_ids.push_back(static_cast<int32_t>(i % 3));
    ASSERT_EQ(0, symEncode(ids, coded_ids.back()));
  }
  ASSERT_TRUE(mqeFlush(&enc));
  eiFreeEncoder(e);
  symFreeEncoder(ids);

  MqDecoder dec;
  mqdInit(&dec, sink.bytes.data(), sink.bytes.size(), nullptr, nullptr, env.state);
  DiDecoder* d = nullptr;
  ASSERT_EQ(0, diNewDecoderEither(0, nullptr, nullptr, &dec, ctx, env.state, &d));
  int dummy[3];
  void* symbols[3] = {&dummy[0], &dummy[1], &dummy[2]};
  SymDecoder* sd = nullptr;
  ASSERT_EQ(0, symDecoderArith(symbols, 3, &dec, env.state, &sd));
  for (size_t i = 0; i < values.size(); ++i) {
    uint8_t oob = 0;
    int32_t got = 0;
    ASSERT_EQ(0, diDecode(d, &oob, &got));
    EXPECT_EQ(values[i].oob, oob != 0) << i;
    if (!values[i].oob) EXPECT_EQ(values[i].v, got) << i;
    void* sym = nullptr;
    ASSERT_EQ(0, symDecode(sd, &sym));
    EXPECT_EQ(symbols[coded_ids[i]], sym) << i;
  }
  diFreeDecoder(d);
  symFreeDecoder(sd);
}

TEST(IntegerCoders, HuffmanSymbolIdsAndValuesOutsideTheTable) {
  Env env;
  Jb2DataSink* sink = nullptr;
  ASSERT_EQ(0, jb2NewMemoryDataSink(env.state, &sink));
  Jb2BitFile* bf = nullptr;
  ASSERT_EQ(0, jbfOpenFromDataSink(sink, &bf));
  const int32_t lengths[5] = {2, 2, 0, 2, 2};
  SymEncoder* e = nullptr;
  ASSERT_EQ(0, symEncoderHuffman(5, bf, lengths, env.state, &e));
  const int32_t ids[] = {0, 4, 3, 1, 1, 4};
  for (int32_t id : ids)
    ASSERT_EQ(0, symEncode(e, id));
  EXPECT_NE(0, symEncode(e, 2)); // no code
  symFreeEncoder(e);
  // B.4 has no OOB line and nothing below 1.
  EiEncoder* ie = nullptr;
  ASSERT_EQ(0, eiNewEncoder(jhtStandard(4), bf, env.state, &ie));
  EXPECT_EQ(10003, eiEncode(ie, 0, 1));
  EXPECT_EQ(10003, eiEncode(ie, 0, 0));
  eiFreeEncoder(ie);
  ASSERT_EQ(0, jbfCloseFromDataSink(bf));
  Bytes bytes = drain(sink);
  bytes.push_back(0);
  ASSERT_EQ(0, jbfOpen(bytes.data(), bytes.size(), nullptr, nullptr, 0, env.state, &bf));
  int dummy[5];
  void* symbols[5] = {&dummy[0], &dummy[1], &dummy[2], &dummy[3], &dummy[4]};
  SymDecoder* d = nullptr;
  ASSERT_EQ(0, symDecoderHuffman(symbols, 5, bf, lengths, env.state, &d));
  for (int32_t id : ids) {
    void* got = nullptr;
    ASSERT_EQ(0, symDecode(d, &got));
    EXPECT_EQ(symbols[id], got);
  }
  symFreeDecoder(d);
  env.state->free_fn(bf); // a reader over a plain window: nothing to hand back
  EXPECT_EQ(0, ceillog2(0));
  EXPECT_EQ(0, ceillog2(1));
  EXPECT_EQ(1, ceillog2(2));
  EXPECT_EQ(2, ceillog2(3));
  EXPECT_EQ(2, ceillog2(4));
  EXPECT_EQ(3, ceillog2(5));
}

} // namespace
