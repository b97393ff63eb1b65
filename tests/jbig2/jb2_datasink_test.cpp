// Data sinks, data sources, bit files and the memory sink: random scripts run through windows
// of 1 byte and of many, against a byte-and-bit model.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "jbig2/adt/vek_adt_list.h"
#include "jbig2/encode/jb2_bitfile.h"
#include "jbig2/encode/jb2_datasink.h"
#include "jbig2/encode/jb2_memsink.h"
#include "jbig2/encode/mq_coder.h"
#include "jbig2/err/vek_state.h"
#include "support/jbig2_support.h"

namespace {

// A sink whose windows are fresh blocks of a fixed size; full windows go to out. The mark is
// an absolute position, written back into out or the current window.
struct WindowSink {
  Jb2DataSink sink{};
  std::vector<uint8_t> out;
  uint64_t window = 0;
  uint64_t mark = 0;
  int more_calls = 0;

  WindowSink(Vek_State* state, uint64_t size) : window(size) {
    sink.buffer = static_cast<uint8_t*>(std::malloc(size));
    sink.capacity = size;
    sink.moreData = [](Jb2DataSink* s) -> int {
      auto* self = static_cast<WindowSink*>(s->user);
      ++self->more_calls;
      self->out.insert(self->out.end(), s->buffer, s->buffer + s->fill);
      std::free(s->buffer); // a stale window pointer would be caught
      s->buffer = static_cast<uint8_t*>(std::malloc(self->window));
      s->fill = 0;
      return 0;
    };
    sink.mark = [](Jb2DataSink* s, uint64_t) -> int {
      auto* self = static_cast<WindowSink*>(s->user);
      self->mark = self->out.size() + s->fill;
      return 0;
    };
    sink.writeAtMark = [](Jb2DataSink* s, uint64_t n, const uint8_t* bytes) -> int {
      auto* self = static_cast<WindowSink*>(s->user);
      for (uint64_t i = 0; i < n; ++i) {
        uint64_t p = self->mark + i;
        if (p < self->out.size())
          self->out[p] = bytes[i];
        else
          s->buffer[p - self->out.size()] = bytes[i];
      }
      return 0;
    };
    sink.user = this;
    sink.state = state;
  }
  ~WindowSink() { std::free(sink.buffer); }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> all = out;
    all.insert(all.end(), sink.buffer, sink.buffer + sink.fill);
    return all;
  }
};

// A source handing out data in windows of a fixed size, each a fresh block.
struct WindowSource {
  Jb2DataSource source{};
  std::vector<uint8_t> data;
  uint64_t window = 0;
  uint64_t next = 0;  // offset of the next window in data
  uint64_t start = 0; // offset of the current window
  int fail_code = 0;  // returned by refill at the end of the data (0: an empty window)

  WindowSource(Vek_State* state, std::vector<uint8_t> d, uint64_t size)
      : data(std::move(d)), window(size) {
    source.refill = [](Jb2DataSource* s) -> int {
      auto* self = static_cast<WindowSource*>(s->user);
      std::free(s->buffer);
      s->buffer = nullptr;
      s->end = s->position = 0;
      if (self->next >= self->data.size()) {
        if (self->fail_code) return self->fail_code;
        s->buffer = static_cast<uint8_t*>(std::malloc(1));
        return 0;
      }
      uint64_t n = std::min<uint64_t>(self->window, self->data.size() - self->next);
      s->buffer = static_cast<uint8_t*>(std::malloc(n));
      std::memcpy(s->buffer, self->data.data() + self->next, n);
      s->end = n;
      self->start = self->next;
      self->next += n;
      return 0;
    };
    source.user = this;
    source.state = state;
  }
  ~WindowSource() { std::free(source.buffer); }
  uint64_t absolute() const { return start + source.position; }
};

class Jb2Io : public ::testing::Test {
protected:
  void SetUp() override {
    state = vtest::make_vek_state(&rec);
    ASSERT_NE(nullptr, state);
  }
  void TearDown() override { Vek_FreeVekState(&state); }
  vtest::VekRecorder rec;
  Vek_State* state = nullptr;
};

// Appends bits to a byte vector, most significant first.
struct BitModel {
  std::vector<uint8_t>* out;
  int used = 0; // bits used in the last byte (0: none pending)
  void put(uint32_t v, int n) {
    for (int k = n - 1; k >= 0; --k) {
      if (used == 0) out->push_back(0);
      if ((v >> k) & 1) out->back() |= static_cast<uint8_t>(0x80 >> used);
      used = (used + 1) % 8;
    }
  }
  void align() { used = 0; }
};

// One random writing script: direct puts and writes, marks filled later, bit-file sessions
// with suspend and resume. Returns the bytes and the final count; checks against the model.
std::vector<uint8_t> runWriter(Vek_State* state, uint64_t window, uint32_t seed, uint64_t* count) {
  std::mt19937 rng(seed);
  WindowSink ws(state, window);
  std::vector<uint8_t> model;
  uint64_t model_count = 0;
  struct PendingMark {
    uint64_t at;
    std::vector<uint8_t> bytes;
  };
  std::vector<PendingMark> marks; // one outstanding at a time, filled later
  for (int step = 0; step < 60; ++step) {
    switch (rng() % 5) {
    case 0: {
      uint8_t b = rng();
      EXPECT_EQ(0, dsPutc(&ws.sink, b));
      model.push_back(b);
      ++model_count;
      break;
    }
    case 1: {
      std::vector<uint8_t> bytes(rng() % 40);
      for (auto& b : bytes)
        b = rng();
      uint64_t written = 0;
      EXPECT_EQ(0, dsWrite(&ws.sink, bytes.size(), bytes.data(), &written));
      EXPECT_EQ(bytes.size(), written);
      model.insert(model.end(), bytes.begin(), bytes.end());
      model_count += bytes.size();
      break;
    }
    case 2: {
      if (!marks.empty()) {
        EXPECT_EQ(0, dsFillMark(&ws.sink, marks[0].bytes.size(), marks[0].bytes.data()));
        std::copy(marks[0].bytes.begin(), marks[0].bytes.end(), model.begin() + marks[0].at);
        marks.clear();
      } else {
        PendingMark m{model.size(), std::vector<uint8_t>(1 + rng() % 6)};
        for (auto& b : m.bytes)
          b = rng();
        EXPECT_EQ(0, dsMark(&ws.sink, m.bytes.size()));
        model.insert(model.end(), m.bytes.size(), 0);
        marks.push_back(m);
      }
      break;
    }
    default: {
      Jb2BitFile* bf = nullptr;
      EXPECT_EQ(0, jbfOpenFromDataSink(&ws.sink, &bf));
      if (bf == nullptr) return {};
      BitModel bits{&model};
      const size_t before = model.size();
      for (int k = 0, n = rng() % 30; k < n; ++k) {
        int r = rng() % 10;
        if (r == 0) {
          EXPECT_EQ(0, jbfAlign(bf));
          bits.align();
        } else if (r == 1) {
          // Suspend, write directly, resume.
          EXPECT_EQ(0, jbfSuspend(bf));
          bits.align();
          uint8_t b = rng();
          EXPECT_EQ(0, dsPutc(&ws.sink, b));
          model.push_back(b); // counted with the session below
          EXPECT_EQ(0, jbfResume(bf));
        } else {
          int nb = rng() % 33;
          uint32_t v = nb == 32 ? rng() : rng() & ((1u << nb) - 1);
          EXPECT_EQ(0, jbfWriteBits(bf, v, nb));
          bits.put(v, nb);
        }
      }
      EXPECT_EQ(0, jbfCloseFromDataSink(bf));
      model_count += model.size() - before;
      break;
    }
    }
  }
  if (!marks.empty()) {
    EXPECT_EQ(0, dsFillMark(&ws.sink, marks[0].bytes.size(), marks[0].bytes.data()));
    std::copy(marks[0].bytes.begin(), marks[0].bytes.end(), model.begin() + marks[0].at);
  }
  // Reserved bytes are not counted.
  EXPECT_EQ(model_count, dsGetCount(&ws.sink));
  EXPECT_EQ(model, ws.bytes()) << "window " << window << " seed " << seed;
  *count = dsGetCount(&ws.sink);
  return ws.bytes();
}

TEST_F(Jb2Io, WriterScriptsGiveTheSameBytesThroughAnyWindow) {
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    uint64_t c1 = 0, c2 = 0, c3 = 0;
    auto big = runWriter(state, 1 << 20, seed, &c1);
    auto one = runWriter(state, 1, seed, &c2);
    auto three = runWriter(state, 3, seed, &c3);
    ASSERT_EQ(big, one) << seed;
    ASSERT_EQ(big, three) << seed;
    ASSERT_EQ(c1, c2);
    ASSERT_EQ(c1, c3);
  }
  EXPECT_TRUE(rec.reports.empty());
}

// One random reading script over data; every value is checked against a bit model.
void runReader(Vek_State* state, const std::vector<uint8_t>& data, uint64_t window, uint32_t seed) {
  std::mt19937 rng(seed);
  WindowSource src(state, data, window);
  uint64_t p = 0; // bit position of the model
  auto modelBits = [&](int n) {
    uint64_t v = 0;
    for (int k = 0; k < n; ++k, ++p)
      v = (v << 1) | ((data[p / 8] >> (7 - p % 8)) & 1);
    return static_cast<uint32_t>(v);
  };
  const uint64_t total_bits = data.size() * 8;
  while (p + 8 * 48 < total_bits) {
    switch (rng() % 3) {
    case 0: {
      uint8_t b = 0;
      ASSERT_EQ(0, dsGetc(&src.source, &b));
      ASSERT_EQ(modelBits(8), b);
      break;
    }
    case 1: {
      std::vector<uint8_t> got(rng() % 20);
      uint64_t read = 0;
      ASSERT_EQ(0, dsRead(&src.source, got.size(), got.data(), &read));
      ASSERT_EQ(got.size(), read);
      for (uint8_t b : got)
        ASSERT_EQ(modelBits(8), b);
      break;
    }
    default: {
      Jb2BitFile* bf = nullptr;
      ASSERT_EQ(0, jbfOpenFromDataSource(&src.source, &bf));
      for (int k = 0, n = rng() % 10; k < n; ++k) {
        int r = rng() % 8;
        if (r == 0) {
          ASSERT_EQ(0, jbfAlign(bf));
          p = (p + 7) / 8 * 8;
        } else if (r == 1) {
          int peek = jbfPeekByte(bf);
          if (peek >= 0) { // -1 only says that no whole byte is at hand in this window
            uint64_t keep = p;
            ASSERT_EQ(static_cast<int>(modelBits(8)), peek);
            p = keep;
          }
        } else {
          int nb = rng() % 33;
          uint32_t v = 0;
          ASSERT_EQ(0, jbfReadBits(bf, nb, &v));
          ASSERT_EQ(modelBits(nb), v) << "window " << window << " seed " << seed;
        }
      }
      ASSERT_EQ(0, jbfCloseFromDataSource(bf));
      p = (p + 7) / 8 * 8;
      ASSERT_EQ(p / 8, src.absolute()) << "window " << window << " seed " << seed;
      break;
    }
    }
  }
}

TEST_F(Jb2Io, ReaderScriptsMatchTheModelThroughAnyWindow) {
  std::mt19937 rng(11);
  for (uint32_t seed = 1; seed <= 120; ++seed) {
    std::vector<uint8_t> data(600);
    for (auto& b : data)
      b = rng();
    for (uint64_t window : {uint64_t{1}, uint64_t{2}, uint64_t{5}, uint64_t{4096}})
      runReader(state, data, window, seed);
  }
}

TEST_F(Jb2Io, MqCoderThroughSinksAndSources) {
  std::mt19937 rng(8);
  std::vector<int> bits(5000), cxs(5000);
  for (size_t i = 0; i < bits.size(); ++i) {
    cxs[i] = rng() % 16;
    bits[i] = rng() % 4 == 0;
  }
  std::vector<uint8_t> reference;
  for (uint64_t window : {uint64_t{1 << 20}, uint64_t{1}, uint64_t{7}}) {
    WindowSink ws(state, window);
    MqEncoder enc;
    std::vector<MqContext> cx(16, 0);
    ASSERT_EQ(0, dsInitMQEncoder(&ws.sink, &enc));
    for (size_t i = 0; i < bits.size(); ++i)
      ASSERT_TRUE(mqeEncode(&enc, &cx[cxs[i]], bits[i]));
    ASSERT_EQ(0, dsFinalVekEncode_MQEncoder(&ws.sink, &enc));
    if (reference.empty()) reference = ws.bytes();
    ASSERT_EQ(reference, ws.bytes());
    EXPECT_EQ(reference.size(), dsGetCount(&ws.sink));
  }
  // Decode through windows, with three bytes after the coded data.
  std::vector<uint8_t> data = reference;
  data.insert(data.end(), {0x11, 0x22, 0x33});
  for (uint64_t window : {uint64_t{1}, uint64_t{3}, uint64_t{1 << 20}}) {
    WindowSource src(state, data, window);
    ASSERT_EQ(0, src.source.refill(&src.source));
    MqDecoder dec;
    std::vector<MqContext> cx(16, 0);
    ASSERT_EQ(0, dsInitMQDecoder(&src.source, &dec));
    for (size_t i = 0; i < bits.size(); ++i)
      ASSERT_EQ(bits[i], mqdDecode(&dec, &cx[cxs[i]]));
    int rc = dsFinalVekEncode_MQDecoder(&src.source, &dec);
    if (rc == 0) {
      uint64_t at = src.absolute();
      EXPECT_TRUE(at == reference.size() || at == reference.size() - 2) << window;
    }
  }
}

TEST_F(Jb2Io, FailingMqOutputGives2001) {
  WindowSink ws(state, 4);
  ws.sink.moreData = nullptr; // no room once the window is full
  MqEncoder enc;
  MqContext cx = 0;
  dsInitMQEncoder(&ws.sink, &enc);
  std::mt19937 rng(2);
  bool ok = true;
  for (int i = 0; i < 2000 && ok; ++i)
    ok = mqeEncode(&enc, &cx, rng() & 1);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(rec.has_code(118));
  WindowSink ws2(state, 1);
  ws2.sink.moreData = nullptr;
  dsInitMQEncoder(&ws2.sink, &enc);
  EXPECT_EQ(2001, dsFinalVekEncode_MQEncoder(&ws2.sink, &enc));
}

TEST_F(Jb2Io, WriteAndMarkEdges) {
  WindowSink ws(state, 8);
  uint8_t bytes[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  uint64_t written = 0;
  ASSERT_EQ(0, dsWrite(&ws.sink, 8, bytes, &written));
  EXPECT_EQ(0, ws.more_calls);
  EXPECT_EQ(8u, ws.sink.fill);
  ASSERT_EQ(0, dsWrite(&ws.sink, 1, bytes + 8, &written));
  EXPECT_EQ(1, ws.more_calls);
  // A mark across the window boundary: the rest of this window and the start of the next.
  ASSERT_EQ(0, dsWrite(&ws.sink, 5, bytes, &written));
  ASSERT_EQ(0, dsMark(&ws.sink, 4));
  EXPECT_EQ(2, ws.more_calls);
  EXPECT_EQ(2u, ws.sink.fill);
  const uint8_t length[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  ASSERT_EQ(0, dsFillMark(&ws.sink, 4, length));
  auto all = ws.bytes();
  ASSERT_EQ(18u, all.size());
  EXPECT_EQ(0xDE, all[14]);
  EXPECT_EQ(0xEF, all[17]);
  EXPECT_EQ(14u, dsGetCount(&ws.sink));
  dsResetCount(&ws.sink);
  dsAddCount(&ws.sink, 5);
  EXPECT_EQ(5u, dsGetCount(&ws.sink));
  // Without a more-data callback a full window gives 118 and the bytes that fitted.
  ws.sink.moreData = nullptr;
  ASSERT_EQ(0, dsWrite(&ws.sink, 6, bytes, &written));
  EXPECT_EQ(118, dsWrite(&ws.sink, 3, bytes, &written));
  EXPECT_EQ(0u, written);
  EXPECT_EQ(118, dsPutc(&ws.sink, 1));
  // A more-data callback that leaves no room gives 2003.
  ws.sink.moreData = [](Jb2DataSink*) { return 0; };
  EXPECT_EQ(2003, dsPutc(&ws.sink, 1));
}

TEST_F(Jb2Io, BitFileEdges) {
  // 3 bits then the position: one byte with the bits at its top.
  WindowSink ws(state, 16);
  Jb2BitFile* bf = nullptr;
  ASSERT_EQ(0, jbfOpenFromDataSink(&ws.sink, &bf));
  ASSERT_EQ(0, jbfWriteBits(bf, 5, 3));
  uint8_t* pos = nullptr;
  ASSERT_EQ(0, jbfPos(bf, &pos));
  EXPECT_EQ(ws.sink.buffer + 1, pos);
  EXPECT_EQ(0xA0, ws.sink.buffer[0]);
  ASSERT_EQ(0, jbfCloseFromDataSink(bf));
  EXPECT_EQ(1u, ws.sink.fill);
  EXPECT_EQ(1u, dsGetCount(&ws.sink));

  // 32 bits across a 1-byte window and the next one: 8 bits from the first, 24 from the second.
  uint8_t first[1] = {0x12};
  uint8_t second[4] = {0x34, 0x56, 0x78, 0x9A};
  struct Next {
    uint8_t* w;
    int calls = 0;
  } next{second};
  auto cb = [](uint8_t** base, uint64_t* length, void* user) -> int {
    auto* n = static_cast<Next*>(user);
    ++n->calls;
    *base = n->w;
    *length = 4;
    return 0;
  };
  ASSERT_EQ(0, jbfOpen(first, 1, cb, &next, 0, state, &bf));
  uint32_t v = 0;
  ASSERT_EQ(0, jbfReadBits(bf, 32, &v));
  EXPECT_EQ(0x12345678u, v);
  EXPECT_EQ(1, next.calls);
  // 3 more bits consumed of a byte: the position is the byte after it.
  ASSERT_EQ(0, jbfReadBits(bf, 3, &v));
  EXPECT_EQ(4u, v);
  ASSERT_EQ(0, jbfPos(bf, &pos));
  EXPECT_EQ(second + 4, pos);
  EXPECT_EQ(-1, jbfPeekByte(bf));
  state->free_fn(bf);

  // Peek does not consume.
  uint8_t data[3] = {0xAB, 0xCD, 0xEF};
  ASSERT_EQ(0, jbfOpen(data, 3, nullptr, nullptr, 0, state, &bf));
  ASSERT_EQ(0, jbfReadBits(bf, 4, &v));
  EXPECT_EQ(0xBC, jbfPeekByte(bf));
  ASSERT_EQ(0, jbfReadBits(bf, 8, &v));
  EXPECT_EQ(0xBCu, v);
  ASSERT_EQ(0, jbfReadBits(bf, 0, &v));
  EXPECT_EQ(0u, v);
  // Reading past the end without a window callback: 118, reported.
  EXPECT_EQ(118, jbfReadBits(bf, 20, &v));
  state->free_fn(bf);
  EXPECT_TRUE(rec.has_code(118));
  // A window callback that succeeds without bytes cannot make a reader spin.
  auto empty = [](uint8_t** base, uint64_t* length, void*) -> int {
    *base = nullptr;
    *length = 0;
    return 0;
  };
  EXPECT_EQ(2003, jbfOpen(nullptr, 0, empty, nullptr, 0, state, &bf));
  EXPECT_EQ(nullptr, bf);
  ASSERT_EQ(0, jbfOpen(data, 1, empty, nullptr, 0, state, &bf));
  EXPECT_EQ(2003, jbfReadBits(bf, 16, &v));
  state->free_fn(bf);
  // Bit counts outside 0 to 32 are assertion failures, not shifts by 32 or more.
  uint8_t window[5] = {};
  ASSERT_EQ(0, jbfOpen(window, 5, nullptr, nullptr, 1, state, &bf));
  EXPECT_EQ(10003, jbfWriteBits(bf, 1, 33));
  EXPECT_EQ(0, jbfWriteBits(bf, 0xFFFFFFFFu, 32));
  EXPECT_EQ(0, jbfWriteBits(bf, 0, 0));
  EXPECT_EQ(0, jbfWriteBits(bf, 1, 1));
  ASSERT_EQ(0, jbfPos(bf, &pos));
  EXPECT_EQ(window + 5, pos);
  state->free_fn(bf);
  EXPECT_EQ((std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x80}),
            std::vector<uint8_t>(window, window + 5));
}

TEST_F(Jb2Io, SourceEdges) {
  WindowSource src(state, {1, 2, 3}, 2);
  uint8_t b = 0;
  ASSERT_EQ(0, dsGetc(&src.source, &b));
  EXPECT_EQ(1, b);
  uint8_t out[4] = {};
  uint64_t read = 0;
  ASSERT_EQ(0, dsRead(&src.source, 2, out, &read));
  EXPECT_EQ(2, out[0]);
  EXPECT_EQ(3, out[1]);
  // No more input: a refill that gives no bytes is 2003, a failing refill passes its code.
  EXPECT_EQ(2003, dsGetc(&src.source, &b));
  src.fail_code = 2000;
  EXPECT_EQ(2000, dsGetc(&src.source, &b));
  EXPECT_EQ(2000, dsRead(&src.source, 4, out, &read));
  EXPECT_EQ(0u, read);
  src.source.refill = nullptr;
  EXPECT_EQ(118, dsGetc(&src.source, &b));
}

TEST_F(Jb2Io, MemorySinkChunksAndMarks) {
  Jb2DataSink* sink = nullptr;
  ASSERT_EQ(0, jb2NewMemoryDataSink(state, &sink));
  std::vector<uint8_t> data(40000);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<uint8_t>(i * 7);
  uint64_t written = 0;
  ASSERT_EQ(0, dsWrite(sink, 16380, data.data(), &written));
  // A mark across the first chunk boundary, filled after more data.
  ASSERT_EQ(0, dsMark(sink, 8));
  ASSERT_EQ(0, dsWrite(sink, 40000 - 16388, data.data() + 16388, &written));
  ASSERT_EQ(0, dsFillMark(sink, 8, data.data() + 16380));
  EXPECT_EQ(40000u - 8, dsGetCount(sink));
  VekAdt_List* list = nullptr;
  ASSERT_EQ(0, jb2CloseMemoryDataSink(sink, &list));
  ASSERT_EQ(3, list->count);
  std::vector<uint8_t> got;
  const uint64_t sizes[] = {16384, 16384, 7232};
  int k = 0;
  for (VekAdt_ListNode* n = list->head; n; n = n->next, ++k) {
    auto* chunk = static_cast<Jb2MemoryChunk*>(n->element);
    EXPECT_EQ(sizes[k], chunk->used);
    got.insert(got.end(), chunk->buffer, chunk->buffer + chunk->used);
  }
  EXPECT_EQ(data, got);
  jb2FreeMemoryChunks(list);

  // A mark taken at a full chunk lands wholly in the next one; an overlong fill is refused.
  ASSERT_EQ(0, jb2NewMemoryDataSink(state, &sink));
  ASSERT_EQ(0, dsWrite(sink, 16384, data.data(), &written));
  ASSERT_EQ(0, dsMark(sink, 4));
  ASSERT_EQ(0, dsFillMark(sink, 4, data.data() + 100));
  EXPECT_EQ(2001, dsFillMark(sink, 8, data.data()));
  ASSERT_EQ(0, jb2CloseMemoryDataSink(sink, &list));
  ASSERT_EQ(2, list->count);
  auto* second = static_cast<Jb2MemoryChunk*>(list->tail->element);
  EXPECT_EQ(4u, second->used);
  EXPECT_EQ(0, std::memcmp(second->buffer, data.data() + 100, 4));
  jb2FreeMemoryChunks(list);
}

} // namespace
