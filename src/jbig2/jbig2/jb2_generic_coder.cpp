// Generic region bitmap coding, both directions from one template description.
//
// The context of a pixel is the number that the template pixels form, with this bit order:
//   template 0: bits 0-3 row y at x-1..x-4, bit 4 AT1, bits 5-9 row y-1 at x+2..x-2,
//               bit 10 AT2, bit 11 AT3, bits 12-14 row y-2 at x+1..x-1, bit 15 AT4;
//   template 1: bits 0-2 row y at x-1..x-3, bit 3 AT1, bits 4-8 row y-1 at x+2..x-2,
//               bits 9-12 row y-2 at x+2..x-1;
//   template 2: bits 0-1 row y at x-1..x-2, bit 2 AT1, bits 3-6 row y-1 at x+1..x-2,
//               bits 7-9 row y-2 at x+1..x-1;
//   template 3: bits 0-3 row y at x-1..x-4, bit 4 AT1, bits 5-9 row y-1 at x+1..x-3.
// Each row above is kept as a shift register whose lowest bit is its rightmost template pixel;
// one step shifts it left and takes in the next pixel of that row. The current row's register
// takes the pixel just coded.
#include "jbig2/jbig2/jb2_generic_coder.h"

#include <cstring>

#include "jbig2/err/vek_state.h"
#include "jbig2/image/vek_image.h"

#define VEK_FILE "jbig2/jbig2/jb2_generic_coder"

const uint32_t JB2_GENERIC_CONTEXTS[4] = {65536, 8192, 1024, 1024};
const uint32_t JB2_TPGDON_CONTEXT[4] = {0x9B25, 0x0795, 0x00E5, 0x0195};

namespace {

struct TemplateShape {
  int rows_above; // 1 or 2
  int lead[2];    // offset of the rightmost pixel of row y-1, y-2
  int width[2];   // pixels of row y-1, y-2
  int shift[2];   // context bit of the rightmost pixel of row y-1, y-2
  int current;    // pixels of row y
  int at_count;   // AT pixels used
  int at_bit[4];  // context bit of each AT pixel
};

constexpr TemplateShape kShapes[4] = {
    {2, {2, 1}, {5, 3}, {5, 12}, 4, 4, {4, 10, 11, 15}},
    {2, {2, 2}, {5, 4}, {4, 9}, 3, 1, {3, 0, 0, 0}},
    {2, {1, 1}, {4, 3}, {3, 7}, 2, 1, {2, 0, 0, 0}},
    {1, {1, 0}, {5, 0}, {5, 0}, 4, 1, {4, 0, 0, 0}},
};

inline uint32_t pixel(const uint32_t* row, int64_t x, int32_t width) {
  if (row == nullptr || x < 0 || x >= width) return 0;
  return (row[x >> 5] >> (31 - (x & 31))) & 1u;
}

template <int T, bool kEncode>
int codeImage(VekImage* image, const Jb2TemplateAT* at, uint8_t tpgdon, MqContext* cx,
              MqEncoder* enc, MqDecoder* dec, const VekImage* skip) {
  constexpr TemplateShape s = kShapes[T];
  const int32_t width = image->header.width;
  const int32_t height = image->header.height;
  const int32_t wpr = image->header.bytes_per_row / 4;
  static const uint32_t kZeroWord = 0;
  const uint64_t allowance = uint64_t(image->header.bytes_per_row) * uint64_t(height);
  int ltp = 0;
  for (int32_t y = 0; y < height; ++y) {
    uint32_t* row = VekImage_packedRow(image, y);
    const uint32_t* above[2] = {y >= 1 ? VekImage_packedRow(image, y - 1) : nullptr,
                                y >= 2 ? VekImage_packedRow(image, y - 2) : nullptr};
    if constexpr (!kEncode) {
      if (mqdOverrun(dec, allowance))
        return VEK_REPORT_MSG(dec->state, "arithDecodeImage", VEK_ERR_COMPRESSION,
                              "MQ data exhausted");
    }
    if (tpgdon) {
      if constexpr (kEncode) {
        bool typical = true;
        for (int32_t i = 0; i < wpr && typical; ++i)
          typical = row[i] == (above[0] != nullptr ? above[0][i] : kZeroWord);
        const int sltp = ltp ^ (typical ? 1 : 0);
        if (!mqeEncode(enc, &cx[JB2_TPGDON_CONTEXT[T]], sltp))
          return VEK_REPORT(enc->state, "arithEncodeImage", VEK_ERR_WRITE);
        ltp = typical ? 1 : 0;
        if (typical) continue;
      } else {
        ltp ^= mqdDecode(dec, &cx[JB2_TPGDON_CONTEXT[T]]);
        if (ltp) {
          if (above[0] != nullptr)
            std::memcpy(row, above[0], static_cast<size_t>(wpr) * 4);
          else
            std::memset(row, 0, static_cast<size_t>(wpr) * 4);
          continue;
        }
      }
    }
    const uint32_t* skip_row = skip != nullptr ? VekImage_packedRow(skip, y) : nullptr;
    // Rows of the AT pixels and their offsets.
    const uint32_t* at_row[4] = {nullptr, nullptr, nullptr, nullptr};
    int32_t at_dx[4] = {0, 0, 0, 0};
    for (int i = 0; i < s.at_count; ++i) {
      const int64_t ry = static_cast<int64_t>(y) + at->y[i];
      at_dx[i] = at->x[i];
      at_row[i] =
          (ry >= 0 && ry < height) ? VekImage_packedRow(image, static_cast<int32_t>(ry)) : nullptr;
    }
    uint32_t reg[2] = {0, 0};
    for (int k = 0; k < s.rows_above; ++k)
      for (int j = s.lead[k] - s.width[k] + 1; j <= s.lead[k]; ++j)
        reg[k] = reg[k] << 1 | pixel(above[k], j, width);
    uint32_t cur = 0;
    constexpr uint32_t mask0 = (1u << s.current) - 1;
    constexpr uint32_t mask1 = (1u << s.width[0]) - 1;
    constexpr uint32_t mask2 = (1u << s.width[1]) - 1;
    for (int32_t x = 0; x < width; ++x) {
      if constexpr (!kEncode) {
        // Long rows are checked as they go: data read far past its end is not data.
        if ((x & 4095) == 4095 && mqdOverrun(dec, allowance))
          return VEK_REPORT_MSG(dec->state, "arithDecodeImage", VEK_ERR_COMPRESSION,
                                "MQ data exhausted");
      }
      uint32_t ctx = (cur & mask0) | (reg[0] & mask1) << s.shift[0];
      if constexpr (s.rows_above == 2) ctx |= (reg[1] & mask2) << s.shift[1];
      for (int i = 0; i < s.at_count; ++i)
        ctx |= pixel(at_row[i], static_cast<int64_t>(x) + at_dx[i], width) << s.at_bit[i];
      uint32_t bit = 0;
      if (skip_row == nullptr || pixel(skip_row, x, width) == 0) {
        if constexpr (kEncode) {
          bit = pixel(row, x, width);
          if (!mqeEncode(enc, &cx[ctx], static_cast<int>(bit)))
            return VEK_REPORT(enc->state, "arithEncodeImage", VEK_ERR_WRITE);
        } else {
          bit = static_cast<uint32_t>(mqdDecode(dec, &cx[ctx]));
          if (bit) row[x >> 5] |= 0x80000000u >> (x & 31);
        }
      }
      cur = cur << 1 | bit;
      for (int k = 0; k < s.rows_above; ++k)
        reg[k] = reg[k] << 1 | pixel(above[k], static_cast<int64_t>(x) + 1 + s.lead[k], width);
    }
  }
  return 0;
}

} // namespace

int arithEncodeImageT16(const VekImage* image, const Jb2TemplateAT* at, uint8_t tpgdon,
                        MqContext* contexts, MqEncoder* enc) {
  return codeImage<0, true>(const_cast<VekImage*>(image), at, tpgdon, contexts, enc, nullptr,
                            nullptr);
}
int arithEncodeImageT13(const VekImage* image, const Jb2TemplateAT* at, uint8_t tpgdon,
                        MqContext* contexts, MqEncoder* enc) {
  return codeImage<1, true>(const_cast<VekImage*>(image), at, tpgdon, contexts, enc, nullptr,
                            nullptr);
}
int arithEncodeImageT10L3(const VekImage* image, const Jb2TemplateAT* at, uint8_t tpgdon,
                          MqContext* contexts, MqEncoder* enc) {
  return codeImage<2, true>(const_cast<VekImage*>(image), at, tpgdon, contexts, enc, nullptr,
                            nullptr);
}
int arithEncodeImageT10L2(const VekImage* image, const Jb2TemplateAT* at, uint8_t tpgdon,
                          MqContext* contexts, MqEncoder* enc) {
  return codeImage<3, true>(const_cast<VekImage*>(image), at, tpgdon, contexts, enc, nullptr,
                            nullptr);
}

int arithDecodeImageT16(VekImage* image, const Jb2TemplateAT* at, uint8_t tpgdon,
                        MqContext* contexts, MqDecoder* dec, const VekImage* skip) {
  return codeImage<0, false>(image, at, tpgdon, contexts, nullptr, dec, skip);
}
int arithDecodeImageT13(VekImage* image, const Jb2TemplateAT* at, uint8_t tpgdon,
                        MqContext* contexts, MqDecoder* dec, const VekImage* skip) {
  return codeImage<1, false>(image, at, tpgdon, contexts, nullptr, dec, skip);
}
int arithDecodeImageT10L3(VekImage* image, const Jb2TemplateAT* at, uint8_t tpgdon,
                          MqContext* contexts, MqDecoder* dec, const VekImage* skip) {
  return codeImage<2, false>(image, at, tpgdon, contexts, nullptr, dec, skip);
}
int arithDecodeImageT10L2(VekImage* image, const Jb2TemplateAT* at, uint8_t tpgdon,
                          MqContext* contexts, MqDecoder* dec, const VekImage* skip) {
  return codeImage<3, false>(image, at, tpgdon, contexts, nullptr, dec, skip);
}
