// MQ coder: the standard's test sequence in both directions, and random round trips.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "jbig2/encode/mq_coder.h"

namespace {

// The 256-decision test sequence of the arithmetic coder (one context, most significant bit of
// each byte first) and its coded form, marker included.
const uint8_t kTestInput[32] = {0x00, 0x02, 0x00, 0x51, 0x00, 0x00, 0x00, 0xC0, 0x03, 0x52, 0x87,
                                0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x82, 0xC0, 0x20, 0x00, 0xFC, 0xD7,
                                0x9E, 0xF6, 0xBF, 0x7F, 0xED, 0x90, 0x4F, 0x46, 0xA3, 0xBF};
const uint8_t kTestCoded[30] = {0x84, 0xC7, 0x3B, 0xFC, 0xE1, 0xA1, 0x43, 0x04, 0x02, 0x20,
                                0x00, 0x00, 0x41, 0x0D, 0xBB, 0x86, 0xF4, 0x31, 0x7F, 0xFF,
                                0x88, 0xFF, 0x37, 0x47, 0x1A, 0xDB, 0x6A, 0xDF, 0xFF, 0xAC};

int collect(uint8_t byte, void* user) {
  static_cast<std::vector<uint8_t>*>(user)->push_back(byte);
  return 1;
}

std::vector<uint8_t> encode(const std::vector<int>& bits, const std::vector<int>& cxs,
                            size_t contexts) {
  std::vector<uint8_t> out;
  std::vector<MqContext> cx(contexts, 0);
  MqEncoder enc;
  mqeInit(&enc, collect, &out, nullptr);
  for (size_t i = 0; i < bits.size(); ++i)
    EXPECT_TRUE(mqeEncode(&enc, &cx[cxs[i]], bits[i]));
  EXPECT_TRUE(mqeFlush(&enc));
  return out;
}

std::vector<int> decode(const std::vector<uint8_t>& data, const std::vector<int>& cxs,
                        size_t contexts, const uint8_t** finish = nullptr) {
  std::vector<MqContext> cx(contexts, 0);
  MqDecoder dec;
  mqdInit(&dec, data.data(), data.size(), nullptr, nullptr, nullptr);
  std::vector<int> bits;
  for (int c : cxs)
    bits.push_back(mqdDecode(&dec, &cx[c]));
  if (finish) *finish = mqdFinish(&dec);
  return bits;
}

std::vector<int> testBits() {
  std::vector<int> bits;
  for (uint8_t b : kTestInput)
    for (int k = 7; k >= 0; --k)
      bits.push_back((b >> k) & 1);
  return bits;
}

TEST(MqCoder, StandardTestSequenceEncodes) {
  std::vector<int> bits = testBits();
  std::vector<uint8_t> coded = encode(bits, std::vector<int>(bits.size(), 0), 1);
  EXPECT_EQ(std::vector<uint8_t>(kTestCoded, kTestCoded + 30), coded);
}

TEST(MqCoder, StandardTestSequenceDecodes) {
  std::vector<uint8_t> coded(kTestCoded, kTestCoded + 30);
  const uint8_t* end = nullptr;
  std::vector<int> bits = decode(coded, std::vector<int>(256, 0), 1, &end);
  EXPECT_EQ(testBits(), bits);
  ASSERT_NE(nullptr, end);
  EXPECT_TRUE(end == coded.data() + 30 || end == coded.data() + 28);
}

TEST(MqCoder, TableTransitions) {
  MqContext cx = 0x86; // MPS 1, state 6: an LPS switches the MPS
  MqEncoder enc;
  std::vector<uint8_t> out;
  mqeInit(&enc, collect, &out, nullptr);
  ASSERT_TRUE(mqeEncode(&enc, &cx, 0));
  EXPECT_EQ(0x06, cx);
  cx = 0x05;
  ASSERT_TRUE(mqeEncode(&enc, &cx, 1));
  EXPECT_EQ(0x21, cx);
  // The decoder makes the same transitions.
  std::vector<uint8_t> data = {0xC0, 0x00, 0x00, 0x00};
  MqDecoder dec;
  mqdInit(&dec, data.data(), data.size(), nullptr, nullptr, nullptr);
  cx = 0x86;
  EXPECT_EQ(0, mqdDecode(&dec, &cx)); // low code value: the LPS
  EXPECT_EQ(0x06, cx);
}

TEST(MqCoder, EmptyRunIsJustTheMarker) {
  std::vector<uint8_t> coded = encode({}, {}, 1);
  EXPECT_EQ((std::vector<uint8_t>{0xFF, 0xAC}), coded);
  MqDecoder dec;
  mqdInit(&dec, coded.data(), coded.size(), nullptr, nullptr, nullptr);
  EXPECT_EQ(MQD_MARKER, dec.status);
  EXPECT_EQ(coded.data() + 2, mqdFinish(&dec));
}

TEST(MqCoder, RandomMultiContextRoundTrips) {
  std::mt19937 rng(1234);
  int long_flushes = 0;
  int stuffed_carries = 0;
  for (int run = 0; run < 300; ++run) {
    const size_t contexts = 1 + rng() % 64;
    const size_t n = rng() % 6000;
    // Each context gets its own skew, so that states climb high and LPS runs happen.
    std::vector<uint32_t> skew(contexts);
    for (auto& s : skew)
      s = rng() % 1001;
    std::vector<int> bits(n), cxs(n);
    for (size_t i = 0; i < n; ++i) {
      cxs[i] = rng() % contexts;
      bits[i] = (rng() % 1000) < skew[cxs[i]] ? 1 : 0;
    }
    std::vector<uint8_t> coded = encode(bits, cxs, contexts);
    ASSERT_GE(coded.size(), 2u);
    ASSERT_EQ(0xFF, coded[coded.size() - 2]);
    ASSERT_EQ(0xAC, coded.back());
    // A byte after 0xFF holds 7 bits and the carry slot above them, so it stays below 0x90
    // and never looks like a marker before the real one.
    for (size_t i = 0; i + 2 < coded.size(); ++i) {
      if (coded[i] == 0xFF) {
        ASSERT_LT(coded[i + 1], 0x90) << run;
        if (coded[i + 1] >= 0x80) ++stuffed_carries;
      }
    }
    const uint8_t* end = nullptr;
    ASSERT_EQ(bits, decode(coded, cxs, contexts, &end)) << "run " << run;
    // The decoder never reports an end beyond the data, and when it found the marker it
    // points just past it.
    if (end != nullptr) {
      ASSERT_LE(end, coded.data() + coded.size());
      if (end == coded.data() + coded.size()) ++long_flushes;
    }
    // The standard's longer flush (a 0x7F stuffed after the last 0xFF before the marker)
    // decodes to the same decisions: after 0xFF the decoder reads 1-bits either way.
    std::vector<uint8_t> longer(coded.begin(), coded.end() - 1);
    longer.insert(longer.end(), {0x7F, 0xFF, 0xAC});
    ASSERT_EQ(bits, decode(longer, cxs, contexts)) << "run " << run;
    // Decoding with data followed by garbage gives the same decisions.
    std::vector<uint8_t> padded = coded;
    for (int k = 0; k < 8; ++k)
      padded.push_back(static_cast<uint8_t>(rng()));
    ASSERT_EQ(bits, decode(padded, cxs, contexts)) << "run " << run;
  }
  EXPECT_GT(long_flushes, 0);
  EXPECT_GT(stuffed_carries, 0);
}

// Carries that turn a held 0xFE into 0xFF: found by search over random single-context runs.
TEST(MqCoder, CarryIntoHeldByte) {
  std::mt19937 rng(77);
  int carries = 0;
  for (int run = 0; run < 2000 && carries < 5; ++run) {
    std::vector<int> bits(200), cxs(200, 0);
    for (auto& b : bits)
      b = rng() % 3 == 0;
    std::vector<uint8_t> out;
    MqContext cx = 0;
    MqEncoder enc;
    mqeInit(&enc, collect, &out, nullptr);
    bool saw = false;
    for (int b : bits) {
      const uint8_t held = enc.B;
      const size_t before = out.size();
      ASSERT_TRUE(mqeEncode(&enc, &cx, b));
      if (held == 0xFE && out.size() > before && out[before] == 0xFF) saw = true;
    }
    ASSERT_TRUE(mqeFlush(&enc));
    if (!saw) continue;
    ++carries;
    ASSERT_EQ(bits, decode(out, cxs, 1));
  }
  EXPECT_GT(carries, 0);
}

TEST(MqCoder, ByteOutputFailureStopsTheRun) {
  int accepted = 0;
  auto refuse = [](uint8_t, void* user) -> int {
    int* n = static_cast<int*>(user);
    return (*n)++ < 3 ? 1 : 0;
  };
  MqEncoder enc;
  mqeInit(&enc, refuse, &accepted, nullptr);
  MqContext cx = 0;
  std::mt19937 rng(5);
  bool failed = false;
  for (int i = 0; i < 10000 && !failed; ++i)
    failed = !mqeEncode(&enc, &cx, rng() & 1);
  EXPECT_TRUE(failed);
  MqEncoder enc2;
  accepted = 0;
  mqeInit(&enc2, refuse, &accepted, nullptr);
  EXPECT_FALSE(mqeFlush(&enc2) && mqeFlush(&enc2) && mqeFlush(&enc2));
}

TEST(MqCoder, DecoderInputEdges) {
  MqContext cx = 0;
  // No input at all: decisions without reading anywhere, no end found.
  MqDecoder dec;
  mqdInit(&dec, nullptr, 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(MQD_EXHAUSTED, dec.status);
  for (int i = 0; i < 100; ++i)
    mqdDecode(&dec, &cx);
  EXPECT_EQ(nullptr, mqdFinish(&dec));
  // 0xFF 0x90 is data, not a marker.
  const uint8_t data[] = {0x12, 0xFF, 0x90, 0x55, 0x66, 0x77};
  mqdInit(&dec, data, sizeof data, nullptr, nullptr, nullptr);
  cx = 0;
  for (int i = 0; i < 20; ++i)
    mqdDecode(&dec, &cx);
  EXPECT_EQ(MQD_AVAILABLE, dec.status);
  for (int i = 0; i < 200; ++i)
    mqdDecode(&dec, &cx);
  EXPECT_EQ(MQD_EXHAUSTED, dec.status);
  EXPECT_EQ(nullptr, mqdFinish(&dec));
  // A decoder that stopped right after the 0xFF of the marker consumes the 0xAC.
  const uint8_t tail[] = {0x12, 0xFF, 0xAC};
  mqdInit(&dec, tail, 2, nullptr, nullptr, nullptr);
  dec.end = tail + 3; // the window holds the marker's second byte, not yet read
  EXPECT_EQ(0xFF, dec.B);
  EXPECT_EQ(tail + 3, mqdFinish(&dec));
}

TEST(MqCoder, RefillWindowsGiveTheSameDecisions) {
  std::mt19937 rng(42);
  std::vector<int> bits(3000), cxs(3000);
  for (size_t i = 0; i < bits.size(); ++i) {
    cxs[i] = rng() % 4;
    bits[i] = rng() % 5 == 0;
  }
  std::vector<uint8_t> coded = encode(bits, cxs, 4);
  struct Feed {
    const std::vector<uint8_t>* data;
    size_t pos;
  } feed{&coded, 1};
  auto oneByte = [](const uint8_t** window, uint64_t* length, void* user) -> int {
    auto* f = static_cast<Feed*>(user);
    if (f->pos >= f->data->size()) return 0;
    *window = f->data->data() + f->pos++;
    *length = 1;
    return 1;
  };
  std::vector<MqContext> cx(4, 0);
  MqDecoder dec;
  mqdInit(&dec, coded.data(), 1, oneByte, &feed, nullptr);
  std::vector<int> got;
  for (int c : cxs)
    got.push_back(mqdDecode(&dec, &cx[c]));
  EXPECT_EQ(bits, got);
  const uint8_t* end = mqdFinish(&dec);
  if (end != nullptr) {
    EXPECT_LE(end, coded.data() + coded.size());
  }
}

} // namespace
