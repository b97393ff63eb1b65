/*
 * Checks the arithmetic and argument rules of framed images, in which 32 extra pixels surround the
 * picture on each side. Line and buffer sizes come first, then the place of the pixel data inside
 * a buffer, then a header check run on altered copies of one created image. Calls go through the
 * state of a local tctest::State, and images made by PIXR_Create are given back with PIXR_Free.
 */
#include "textcomp/pixr.h"

#include <gtest/gtest.h>

#include "tc_test_util.h"
#include "textcomp/tc_errors.h"

namespace {

TEST(FramedImage, LineAndBufferSizes) {
  struct Case {
    int32_t width, height, bytes_per_line;
    size_t buffer;
  } cases[] = {
      {1, 1, 16, 16 * 128 + 4},   {64, 1, 16, 16 * 128 + 4},  {65, 1, 24, 24 * 128 + 4},
      {64, 64, 16, 16 * 128 + 4}, {65, 65, 24, 24 * 192 + 4}, {2480, 3508, 320, 320 * 3584 + 4},
  };
  tctest::State st;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    int32_t bpl = 0;
    size_t size = 0;
    // The expected sizes follow from width and height plus 64. Width 65 gives 129 bits, rounded up
    // to 24 bytes in steps of 8, and height 65 gives 129 rows, rounded up to 192 in steps of 64; 4
    // bytes are then added.
    ASSERT_EQ(0, PIXR_GetLineSizes(st.s, c.width, c.height, &bpl, &size));
    EXPECT_EQ(c.bytes_per_line, bpl);
    EXPECT_EQ(c.buffer, size);
  }
  // Sizes are computed in 64 bits: the largest dimensions do not wrap.
  int32_t bpl = 0;
  size_t size = 0;
  // Adding the frame gives 0x7FFFFF40, which still fits in int32_t; it is the product of line size
  // and rows that needs 64 bits.
  ASSERT_EQ(0, PIXR_GetLineSizes(st.s, 0x7FFFFF00, 0x7FFFFF00, &bpl, &size));
  EXPECT_GT(size, static_cast<size_t>(0xFFFFFFFFu));
  EXPECT_EQ(2, PIXR_GetLineSizes(st.s, -1, 5, &bpl, &size));
  EXPECT_EQ(118, PIXR_GetLineSizes(st.s, 1, 1, nullptr, &size));
}

TEST(FramedImage, OriginAndImageData) {
  tctest::State st;
  alignas(8) uint8_t buffer[16];
  size_t d = 0;
  ASSERT_EQ(0, PIXR_GetOriginOffset(st.s, buffer, 16, &d));
  EXPECT_EQ(32u * 16 + 8, d); // an 8-aligned buffer gets its origin 4 bytes in
  // A start 4 bytes past an 8-byte boundary needs no shift, so the offset is 4 smaller and both
  // cases reach the same address, buffer + 520.
  ASSERT_EQ(0, PIXR_GetOriginOffset(st.s, buffer + 4, 16, &d));
  EXPECT_EQ(32u * 16 + 4, d);

  PIXR* image = nullptr;
  ASSERT_EQ(0, PIXR_Create(st.s, 1, 1, 300, 300, &image));
  uint8_t* origin = nullptr;
  uint8_t* data = nullptr;
  ASSERT_EQ(0, PIXR_GetOrigin(st.s, image, &origin));
  ASSERT_EQ(0, PIXR_GetImageData(st.s, image, &data));
  EXPECT_EQ(origin + 516, data);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(data) % 8);
  PIXR_Free(st.s, &image);

  ASSERT_EQ(0, PIXR_Create(st.s, 2480, 100, 300, 300, &image));
  int32_t fw = 0, fh = 0, depth = 0;
  ASSERT_EQ(0, PIXR_GetFramedWidth(st.s, image, &fw));
  ASSERT_EQ(0, PIXR_GetFramedHeight(st.s, image, &fh));
  ASSERT_EQ(0, PIXR_GetDepth(st.s, image, &depth));
  EXPECT_EQ(2544, fw);
  EXPECT_EQ(164, fh);
  EXPECT_EQ(1, depth);
  EXPECT_EQ(118, PIXR_GetDepth(st.s, image, nullptr));
  EXPECT_EQ(1003, PIXR_GetDepth(st.s, nullptr, &depth));
  EXPECT_EQ(0, PIXR_Free(st.s, &image));
  EXPECT_EQ(nullptr, image);
  EXPECT_EQ(0, PIXR_Free(st.s, &image));
  EXPECT_EQ(118, PIXR_Free(st.s, nullptr));
}

TEST(FramedImage, Validation) {
  tctest::State st;
  PIXR* image = nullptr;
  ASSERT_EQ(0, PIXR_Create(st.s, 8, 8, 300, 300, &image));
  struct Case {
    const char* name;
    void (*change)(PIXR*);
    int expected;
  } cases[] = {
      {"as created", [](PIXR*) {}, 0},
      {"unframed", [](PIXR* p) { p->frame = 0; }, 1004},
      {"byte order 1", [](PIXR* p) { p->byte_order = 1; }, 1000},
      {"depth 8", [](PIXR* p) { p->depth = 8; }, 1001},
      {"depth 3", [](PIXR* p) { p->depth = 3; }, 1001},
      {"two channels", [](PIXR* p) { p->channels = 2; }, 1002},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Changing a copy keeps the rows independent and leaves the original header intact for
    // PIXR_Free.
    PIXR copy = *image;
    c.change(&copy);
    EXPECT_EQ(c.expected, PIXR_ValidateForCompression(st.s, &copy));
  }
  EXPECT_EQ(1003, PIXR_ValidateForCompression(st.s, nullptr));
  // The getters accept what the compressor refuses.
  PIXR unframed = *image;
  unframed.frame = 0;
  int32_t fw = 0;
  ASSERT_EQ(0, PIXR_GetFramedWidth(st.s, &unframed, &fw));
  EXPECT_EQ(8, fw);
  PIXR_Free(st.s, &image);
}

TEST(FramedImage, BufferOutPointerMustBeEmpty) {
  tctest::State st;
  uint8_t byte = 0;
  uint8_t* held = &byte;
  EXPECT_EQ(120, PIXR_AllocBuffer(st.s, 4, 4, &held));
  EXPECT_EQ(118, PIXR_AllocBuffer(st.s, 4, 4, nullptr));
  EXPECT_EQ(118, PIXR_InitHeader(st.s, 4, 4, 1, 1, nullptr, nullptr));
}

} // namespace
