/*
 * Checks how integers are packed into a byte stream, and how many bits a value needs. Each table
 * row feeds its puts in order to one writer over a memory stream, optionally aligns, and compares
 * the bytes that came out as hex. Bits short of a full byte stay in the writer until later puts or
 * an alignment complete them.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/memstream.h"
#include "support/support.h"
#include "writer/bit_writer.h"

using namespace varnel;

namespace {

struct BitsCase {
  const char* what;
  // The width comes first: {3, 5} then {5, 1} is 101 followed by 00001, which makes a1.
  std::vector<std::pair<int, int64_t>> puts; // (n, v)
  bool align;
  const char* hex;
};

class PutBits : public ::testing::TestWithParam<BitsCase> {};

TEST_P(PutBits, PacksMostSignificantFirst) {
  const BitsCase& c = GetParam();
  PDFOSTREAM out;
  BITWRITER w{&out};
  for (auto [n, v] : c.puts)
    put_bits(w, n, v);
  if (c.align) align_bits(w);
  EXPECT_EQ(vtest::to_hex(out.data(), out.size()), c.hex) << c.what;
  if (c.align) {
    // Only an aligned row must leave nothing pending; the 7-bit row without alignment still holds
    // its bits.
    EXPECT_EQ(w.held, 0);
  }
}

// In "negative 32 after 3", 35 one bits plus five zero bits of padding give ffffffffe0.
// "Straddling" runs 01, sixteen ones and six zeros across three bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, PutBits,
    ::testing::Values(BitsCase{"whole byte", {{8, 0xAB}}, false, "ab"},
                      BitsCase{"two nibbles", {{4, 0xA}, {4, 0xB}}, false, "ab"},
                      BitsCase{"3 then 5", {{3, 5}, {5, 1}}, false, "a1"},
                      BitsCase{"one bit aligned", {{1, 1}}, true, "80"},
                      BitsCase{"partial byte held back", {{7, 0x7F}}, false, ""},
                      BitsCase{"12 then 4", {{12, 0xABC}, {4, 0xD}}, false, "abcd"},
                      BitsCase{"32 bits", {{32, 0x12345678}}, false, "12345678"},
                      BitsCase{"only the low bits", {{4, 0x1F3}, {4, 0}}, false, "30"},
                      BitsCase{"negative in 16", {{16, -2}}, false, "fffe"},
                      BitsCase{"negative 32 after 3", {{3, 7}, {32, -1}}, true, "ffffffffe0"},
                      BitsCase{"zero bits write nothing", {{0, 0xFF}, {8, 1}}, false, "01"},
                      BitsCase{"straddling", {{2, 1}, {16, 0xFFFF}, {6, 0}}, false, "7fffc0"},
                      BitsCase{"align of nothing", {{8, 0x55}}, true, "55"},
                      BitsCase{
                          "value above 32 bits", {{32, int64_t{0x1FFFFFFFF}}}, false, "ffffffff"}));

TEST(BitWidth, Table) {
  // Zero needs no bits, and negative values take the full 32 however small their magnitude. The
  // 64-bit type keeps 0x80000000 positive.
  const std::pair<int64_t, int> cases[] = {
      {0, 0},   {1, 1},   {2, 2},        {3, 2},           {255, 8},
      {256, 9}, {-1, 32}, {-100000, 32}, {0x7FFFFFFF, 31}, {0x80000000, 32}};
  for (auto [v, bits] : cases)
    EXPECT_EQ(bit_width(v), bits) << v;
}

TEST(PutBits, RefusesWidthsOutsideTheWord) {
  PDFOSTREAM out;
  BITWRITER w{&out};
  // 33 and -1 lie just outside the accepted widths, whose ends 0 and 32 the table covers.
  EXPECT_THROW(put_bits(w, 33, 0), VarnelError);
  EXPECT_THROW(put_bits(w, -1, 0), VarnelError);
}

} // namespace
