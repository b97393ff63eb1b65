// Element-type converters. Each offered pair is one instance of convertImage, whose element
// rule is chosen at compile time by the source and target tags.
#include "jbig2/image/vek_convert.h"

#include <cmath>
#include <cstring>

namespace {

// Converts a whole image from one element type to another, giving a new image with the same size
// and origin. VekImage_convert uses the source and target tags to pick an entry in a 10 by 10
// table, and that entry's function is an instance of convertImage for the pair. The instance
// visits each element, passes it through convertElement and stores the result. Scale and offset
// come from the same table entry, but only some element rules read them. A null result stands for
// a missing source, a pair that is not offered, or a failed allocation.
struct Rgb8 {
  uint8_t r, g, b;
};
struct RgbF {
  float r, g, b;
};
// convertImage copies sizeof bytes per element, so padding in either struct would make it read and
// write into the neighbouring element.
static_assert(sizeof(Rgb8) == 3 && sizeof(RgbF) == 12, "element sizes of tags 3 and 9");

// Maps a tag to its element type. Tags 0 and 7 have no specialization, so a table entry for them
// would not compile.
template <int Tag> struct Elem;
template <> struct Elem<1> { using type = uint8_t; };
template <> struct Elem<2> { using type = float; };
template <> struct Elem<3> { using type = Rgb8; };
template <> struct Elem<4> { using type = double; };
template <> struct Elem<5> { using type = uint8_t; };
template <> struct Elem<6> { using type = int32_t; };
template <> struct Elem<8> { using type = int16_t; };
template <> struct Elem<9> { using type = RgbF; };

// A floating-point value toward zero as a 32-bit integer; NaN gives 0 and values outside the
// range saturate (the cast itself would be undefined for them).
int32_t truncated(double v) {
  // NaN has to be caught first: it fails both range comparisons and would otherwise reach the
  // cast.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Keeps the low 8 bits and does not saturate: 300 becomes 44 and -1 becomes 255.
uint8_t low8(int64_t v) { return static_cast<uint8_t>(v); }
int16_t low16(int64_t v) { return static_cast<int16_t>(v); }

// The weights add up to 1, so a grey colour keeps its level apart from rounding. Pure green 255
// gives 149.685, which integer targets truncate to 149.
double luminance(double r, double g, double b) { return 0.587 * g + 0.299 * r + 0.114 * b; }

// The exact comparison is meant for table constants. It does not match PLAIN entries, whose scale
// is 0.0, so a rule that uses the scaled helpers needs a real scale in its entry.
bool plain(const VekImage_Converter& e) { return e.scale == 1.0 && e.offset == 0.0; }

// value × scale + offset in the precision of the target: integers with scale and offset
// truncated to integers, single or double precision.
int64_t scaledInt(int64_t v, const VekImage_Converter& e) {
  // Scale and offset are truncated before use, so a scale of 2.9 acts as 2 and one of 0.5 turns
  // every value into the offset.
  return plain(e) ? v : v * truncated(e.scale) + truncated(e.offset);
}
float scaledFloat(double v, const VekImage_Converter& e) {
  // Value, scale and offset are each narrowed to float before the arithmetic, so the result has
  // single precision throughout.
  return plain(e)
             ? static_cast<float>(v)
             : static_cast<float>(v) * static_cast<float>(e.scale) + static_cast<float>(e.offset);
}
double scaledDouble(double v, const VekImage_Converter& e) {
  return plain(e) ? v : v * e.scale + e.offset;
}

Rgb8 grey3(uint8_t v) { return {v, v, v}; }
RgbF greyF(float v) { return {v, v, v}; }

// The element rule of each pair (see the converter table below).
template <int S, int T>
typename Elem<T>::type convertElement(const typename Elem<S>::type& v,
                                      const VekImage_Converter& e) {
  using Out = typename Elem<T>::type;
  if constexpr (S == 1 || S == 6 || S == 8) {
    // Integer sources: grey, int32, int16.
    const int64_t x = v;
    // Zero, which is black in grey, becomes a set bit and everything else a clear one. This
    // matches the INVERT entries, which turn a set bit back into 0.
    if constexpr (T == 5) return static_cast<uint8_t>(x == 0 ? 1 : 0);
    if constexpr (S == 6) {
      if constexpr (T == 1) return low8(x);
      if constexpr (T == 2) return static_cast<float>(x);
      if constexpr (T == 3) return grey3(low8(x));
      if constexpr (T == 4) return scaledDouble(static_cast<double>(x), e);
      if constexpr (T == 8) return low16(x);
      // The value passes through 8 bits first, so 300 arrives as 44.0 in each component; the int16
      // rule below keeps 300.0.
      if constexpr (T == 9) return greyF(static_cast<float>(low8(x)));
    } else {
      if constexpr (T == 1) return low8(x); // int16 to grey (grey to grey is not offered)
      if constexpr (T == 2) return scaledFloat(static_cast<double>(x), e);
      // Only grey reads the table's scale here. The int16 entry is PLAIN, and its zero scale would
      // wipe out the value.
      if constexpr (T == 3) return grey3(low8(S == 1 ? scaledInt(x, e) : x));
      if constexpr (T == 4) return scaledDouble(static_cast<double>(x), e);
      if constexpr (T == 6) return static_cast<int32_t>(scaledInt(x, e));
      if constexpr (T == 8) return low16(scaledInt(x, e));
      if constexpr (T == 9) return greyF(scaledFloat(static_cast<double>(x), e));
    }
  } else if constexpr (S == 2 || S == 4) {
    // Floating-point sources.
    const double x = v;
    if constexpr (T == 1) return low8(truncated(x));
    if constexpr (T == 2) return static_cast<float>(x);
    if constexpr (T == 3) return grey3(low8(truncated(x)));
    if constexpr (T == 4) return scaledDouble(x, e);
    // The polarity is the reverse of the integer rule: nonzero gives a set bit. It pairs with
    // UNIT(5, 2) and UNIT(5, 4), which turn a set bit into 1.0.
    if constexpr (T == 5) return static_cast<uint8_t>(x != 0 ? 1 : 0); // NaN counts as not 0
    if constexpr (T == 6) return truncated(x);
    if constexpr (T == 8) return low16(truncated(x));
    if constexpr (T == 9) {
      // Float keeps its full value and double is cut to 8 bits: 300.5 becomes 300.5 from float but
      // 44.0 from double.
      if constexpr (S == 2)
        return greyF(scaledFloat(x, e));
      else
        return greyF(static_cast<float>(low8(truncated(x))));
    }
  } else if constexpr (S == 5) {
    // Bilevel: offset + (value != 0 ? scale : 0).
    const bool set = v != 0;
    // With the INVERT entries a clear bit gives 255 and a set bit 255 - 255 = 0.
    const int64_t i = truncated(e.offset) + (set ? truncated(e.scale) : 0);
    if constexpr (T == 1) return low8(i);
    if constexpr (T == 2)
      return static_cast<float>(e.offset) + (set ? static_cast<float>(e.scale) : 0.0f);
    if constexpr (T == 3) return grey3(low8(i));
    if constexpr (T == 4) return e.offset + (set ? e.scale : 0.0);
    if constexpr (T == 6) return static_cast<int32_t>(i);
    if constexpr (T == 8) return low16(i);
    if constexpr (T == 9)
      return greyF(static_cast<float>(e.offset) + (set ? static_cast<float>(e.scale) : 0.0f));
  } else {
    // Colour sources: RGB and RGB float.
    const double l = luminance(v.r, v.g, v.b);
    if constexpr (T == 1) return low8(truncated(l));
    if constexpr (T == 2) return static_cast<float>(l);
    if constexpr (T == 4) return l;
    // The components are tested directly and not through the luminance, so a faint blue of (0, 0,
    // 1) with luminance 0.114 does not count as black.
    if constexpr (T == 5) return static_cast<uint8_t>(v.r == 0 && v.g == 0 && v.b == 0 ? 1 : 0);
    if constexpr (T == 6) return truncated(l);
    if constexpr (T == 8) return low16(truncated(l));
    // Components are copied one by one without scaling, although the table entry is a UNIT one.
    if constexpr (S == 3 && T == 9)
      return RgbF{static_cast<float>(v.r), static_cast<float>(v.g), static_cast<float>(v.b)};
    if constexpr (S == 9 && T == 3)
      return Rgb8{low8(truncated(v.r)), low8(truncated(v.g)), low8(truncated(v.b))};
  }
  // Each pair in the table returns from a branch above; this line only gives the template a value
  // for pairs without a rule.
  return Out{};
}

template <int S, int T> VekImage* convertImage(const VekImage* source) {
  using In = typename Elem<S>::type;
  using Out = typename Elem<T>::type;
  if (source == nullptr) return nullptr;
  const VekImage_Header& h = source->header;
  VekImage* target = nullptr;
  // The target takes over the source's offsets, so one pair of coordinates addresses the same
  // element in both images below.
  if (VekImage_newOffset(h.state, static_cast<uint16_t>(T | VEK_TAG_UNFILLED), h.width, h.height,
                         h.col_offset, h.row_offset, &target) != 0)
    return nullptr;
  const VekImage_Converter& e = VekImage_converters[S][T];
  // Rows and columns run in the image's own coordinates, which start at its offsets and not at 0.
  for (int32_t r = h.row_offset; r < h.row_offset + h.height; ++r)
    for (int32_t c = h.col_offset; c < h.col_offset + h.width; ++c) {
      In in;
      // Copying bytes avoids any demand on the alignment or declared type of the element storage.
      std::memcpy(&in, VekImage_element(source, c, r), sizeof in);
      const Out out = convertElement<S, T>(in, e);
      std::memcpy(VekImage_element(target, c, r), &out, sizeof out);
    }
  return target;
}

// The tags serve as template arguments here and as table indices below, so CV(S, T) must stand in
// row S, column T; convertImage reads its scale and offset from that position.
#define CV(S, T, flag, scale, offset)                                                              \
  { flag, scale, offset, convertImage<S, T> }
#define NONE                                                                                       \
  { 0, 0.0, 0.0, nullptr }
// For pairs whose rule never reads scale or offset; changing the zeros would have no effect on the
// result.
#define PLAIN(S, T) CV(S, T, 0, 0.0, 0.0)
#define UNIT(S, T) CV(S, T, 1, 1.0, 0.0)
// Used for bilevel sources, where a set bit means black: 0 becomes 255 and 1 becomes 0.
#define INVERT(S, T) CV(S, T, 1, -255.0, 255.0)

} // namespace

// clang-format off
const VekImage_Converter VekImage_converters[10][10] = {
    {NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE},
    {NONE, NONE, UNIT(1, 2), UNIT(1, 3), UNIT(1, 4), PLAIN(1, 5), UNIT(1, 6), NONE,
     UNIT(1, 8), UNIT(1, 9)},
    {NONE, PLAIN(2, 1), NONE, PLAIN(2, 3), UNIT(2, 4), PLAIN(2, 5), PLAIN(2, 6), NONE,
     PLAIN(2, 8), UNIT(2, 9)},
    {NONE, PLAIN(3, 1), PLAIN(3, 2), NONE, PLAIN(3, 4), PLAIN(3, 5), PLAIN(3, 6), NONE,
     PLAIN(3, 8), UNIT(3, 9)},
    {NONE, PLAIN(4, 1), PLAIN(4, 2), PLAIN(4, 3), NONE, PLAIN(4, 5), PLAIN(4, 6), NONE,
     PLAIN(4, 8), PLAIN(4, 9)},
    {NONE, INVERT(5, 1), UNIT(5, 2), INVERT(5, 3), UNIT(5, 4), NONE, INVERT(5, 6), NONE,
     INVERT(5, 8), INVERT(5, 9)},
    {NONE, PLAIN(6, 1), PLAIN(6, 2), PLAIN(6, 3), UNIT(6, 4), PLAIN(6, 5), NONE, NONE,
     PLAIN(6, 8), PLAIN(6, 9)},
    {NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE},
    {NONE, PLAIN(8, 1), UNIT(8, 2), PLAIN(8, 3), UNIT(8, 4), PLAIN(8, 5), UNIT(8, 6), NONE,
     NONE, UNIT(8, 9)},
    {NONE, PLAIN(9, 1), PLAIN(9, 2), PLAIN(9, 3), PLAIN(9, 4), PLAIN(9, 5), PLAIN(9, 6), NONE,
     PLAIN(9, 8), NONE},
};
// clang-format on

VekImage* VekImage_convert(const VekImage* source, uint16_t targetTag) {
  // Both tags index the table, so they are limited to 9 before the lookup.
  if (source == nullptr || source->header.tag > 9 || targetTag > 9) return nullptr;
  const VekImage_ConvertFn convert = VekImage_converters[source->header.tag][targetTag].convert;
  // The table's diagonal is empty, so asking for the type the image already has returns null and
  // not a copy.
  return convert != nullptr ? convert(source) : nullptr;
}
