// Colours converted by the converter against Little CMS's own transicc on the same profiles
// and intent: every point's ΔE76, both results taken to Lab through the target's profile.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>

#include "core/document.h"
#include "image/color_converter.h"
#include "support/converter_fixture.h"
#include "support/support.h"

using namespace varnel;
using namespace colourtest;

namespace {

using Rows = std::vector<std::vector<double>>;

// Builds every combination of the levels over the channels, the last channel varying fastest. Each
// pass multiplies the row count by the number of levels: 5 levels over 3 channels give 125 rows, 4
// over 4 give 256.
Rows grid(int channels, const std::vector<double>& levels) {
  // Starts from one empty row, the seed that the first channel extends; with no row at all the
  // loops would yield nothing.
  Rows out(1);
  for (int c = 0; c < channels; ++c) {
    Rows next;
    for (const auto& row : out)
      for (double l : levels) {
        next.push_back(row);
        next.back().push_back(l);
      }
    out = next;
  }
  return out;
}

// Works on a copy, so the caller's points keep their own units.
Rows scaled(const Rows& rows, double factor) {
  Rows out = rows;
  for (auto& row : out)
    for (double& x : row)
      x *= factor;
  return out;
}

// ---- PDF's formulas for the calibrated spaces, to D50 Lab as a relative intent sees it ----

struct Vec3 {
  double v[3];
};

// The matrix is stored by rows and multiplies x as a column vector.
Vec3 mul(const double m[3][3], const Vec3& x) {
  Vec3 r{};
  for (int i = 0; i < 3; ++i)
    r.v[i] = m[i][0] * x.v[0] + m[i][1] * x.v[1] + m[i][2] * x.v[2];
  return r;
}

// Inverse by cofactors over the determinant, so m must not be singular. out must be a different
// array from m, whose entries are still read while out is filled.
void invert(const double m[3][3], double out[3][3]) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Taking the indices cyclically gives each cofactor its sign without a separate factor, and
      // swapping i and j transposes. For i = 0, j = 1 the numerator is m[2][1] m[0][2] - m[2][2]
      // m[0][1], which is already the negated minor.
      const int a = (j + 1) % 3, b = (j + 2) % 3, c = (i + 1) % 3, d = (i + 2) % 3;
      out[i][j] = (m[a][c] * m[b][d] - m[a][d] * m[b][c]) / det;
    }
}

constexpr Vec3 kD50 = {{0.9642, 1.0, 0.8249}};

// XYZ under the white point, adapted to D50 with the Bradford transform.
Vec3 adapt_to_d50(const Vec3& xyz, const Vec3& white) {
  static const double bradford[3][3] = {
      {0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}};
  double inverse[3][3];
  invert(bradford, inverse);
  // Both whites as cone responses; their ratios below take the source white exactly to D50, and
  // leave a colour already under D50 as it was, apart from rounding.
  const Vec3 cw = mul(bradford, white), cd = mul(bradford, kD50);
  Vec3 cone = mul(bradford, xyz);
  for (int i = 0; i < 3; ++i)
    cone.v[i] *= cd.v[i] / cw.v[i];
  return mul(inverse, cone);
}

// The white here has to be the one adapt_to_d50 aims at, or neutrals would get a tint.
std::vector<double> lab_d50(const Vec3& xyz) {
  // Cube root above the CIE limit, a straight line below it. The two meet there: at t = 216/24389
  // both give 24/116.
  auto f = [](double t) {
    return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
  };
  // Y is not divided because kD50 has Y = 1.
  const double fx = f(xyz.v[0] / kD50.v[0]), fy = f(xyz.v[1]), fz = f(xyz.v[2] / kD50.v[2]);
  return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

using Formula = std::function<std::vector<double>(const std::vector<double>&)>;

// Grey is the white point scaled by c^gamma, so after adaptation a and b are 0 but for rounding.
// With gamma 1, c = 0.5 gives L of about 76.
Formula calgray(Vec3 white, double gamma) {
  return [=](const std::vector<double>& c) {
    const double y = std::pow(c[0], gamma);
    return lab_d50(adapt_to_d50({{white.v[0] * y, white.v[1] * y, white.v[2] * y}}, white));
  };
}

Formula calrgb(Vec3 white, Vec3 gamma, const double matrix[9]) {
  // A copy, because capturing the pointer would tie the returned formula to the caller's array.
  std::vector<double> m(matrix, matrix + 9);
  return [=](const std::vector<double>& c) {
    const double a = std::pow(c[0], gamma.v[0]), b = std::pow(c[1], gamma.v[1]),
                 g = std::pow(c[2], gamma.v[2]);
    Vec3 xyz;
    // The matrix lists the XYZ of the first component, then of the second, then of the third, so X
    // uses entries 0, 3 and 6. At full components kSrgbMatrix gives X = 0.4124 + 0.3576 + 0.1805 =
    // 0.9505, the X of kD65.
    for (int i = 0; i < 3; ++i)
      xyz.v[i] = m[i] * a + m[3 + i] * b + m[6 + i] * g;
    return lab_d50(adapt_to_d50(xyz, white));
  };
}

// The sRGB primaries under D65 as a CalRGB Matrix (columns summing to the white point).
constexpr double kSrgbMatrix[9] = {0.4124, 0.2126, 0.0193, 0.3576, 0.7152,
                                   0.1192, 0.1805, 0.0722, 0.9505};
constexpr Vec3 kD65 = {{0.9505, 1.0, 1.089}};

// ---- The table ----

struct Source {
  // The test also compares this text to find the source that equals the target, so renaming
  // DeviceGray or DeviceCMYK changes which points are converted.
  const char* name;
  std::string space;       // PDF text, or icc:FILE (an ICCBased stream, /N n), as tools/colour
  int n;                   // takes it
  std::string transicc_in; // transicc's input profile; empty: formula gives D50 Lab
  Rows points;             // components as content gives them (0-1; Lab as it is)
  double transicc_scale;   // components to transicc's input units
  Formula formula;
};

struct Target {
  const char* name;
  bool cmyk;    // a PDF/X-1a intent of default_cmyk.icc, else grey
  double scale; // target components to transicc units
  double bound; // ΔE76 at every point
};

// GoogleTest finds this by argument lookup and shows the name in failures instead of the raw bytes
// of the struct.
void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

class TransiccTable : public ConverterDoc, public ::testing::WithParamInterface<Target> {};

std::string colour_tool() { return vtest::binary_dir() + "/tools/colour"; }

double delta_e(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0;
  for (int i = 0; i < 3; ++i)
    s += (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(s);
}

std::vector<Source> sources() {
  const std::vector<double> eleven = {0, .1, .2, .3, .4, .5, .6, .7, .8, .9, 1};
  const Rows rgb = grid(3, {0, .25, .5, .75, 1});
  const Rows cmyk = grid(4, {0, .3, .7, 1});
  const Rows gray = grid(1, eleven);
  // 125 points, with a and b inside the /Range of the Lab space below so that it clips none of
  // them.
  Rows lab;
  for (double l : {0.0, 20.0, 50.0, 80.0, 100.0})
    for (double a : {-100.0, -50.0, 0.0, 50.0, 100.0})
      for (double b : {-100.0, -50.0, 0.0, 50.0, 100.0})
        lab.push_back({l, a, b});
  const std::string q = "'";
  // Closes the dictionary and the array too, so the CalRGB entries that append it leave both open.
  const std::string srgb_matrix =
      "/Matrix [0.4124 0.2126 0.0193 0.3576 0.7152 0.1192 0.1805 0.0722 0.9505]>>]";
  return {
      {"DeviceRGB", "/DeviceRGB", 3, "'*sRGB'", rgb, 255, nullptr},
      {"DeviceGray", "/DeviceGray", 1, "'*Gray22'", gray, 255, nullptr},
      {"DeviceCMYK (host default_cmyk)", "/DeviceCMYK", 4, q + kCmykIcc + q, cmyk, 100, nullptr},
      {"Lab D50", "[/Lab <</WhitePoint [0.9642 1 0.8249] /Range [-128 127 -128 127]>>]", 3,
       "'*Lab'", lab, 1, nullptr},
      {"ICCBased sRGB.icc", "icc:" + kSrgbIcc, 3, q + kSrgbIcc + q, rgb, 255, nullptr},
      {"ICCBased AdobeRGB", "icc:" + kAdobeRgbIcc, 3, q + kAdobeRgbIcc + q, rgb, 255, nullptr},
      {"ICCBased Gray.icc", "icc:" + kGrayIcc, 1, q + kGrayIcc + q, gray, 255, nullptr},
      {"ICCBased default_cmyk N 4", "icc:" + kCmykIcc, 4, q + kCmykIcc + q, cmyk, 100, nullptr},
      {"CalGray D65 2.2", "[/CalGray <</WhitePoint [0.9505 1 1.089] /Gamma 2.2>>]", 1, "", gray, 1,
       calgray(kD65, 2.2)},
      {"CalGray D50 1.8", "[/CalGray <</WhitePoint [0.9642 1 0.8249] /Gamma 1.8>>]", 1, "", gray, 1,
       calgray(kD50, 1.8)},
      {"CalGray linear", "[/CalGray <</WhitePoint [0.9505 1 1.089]>>]", 1, "", gray, 1,
       calgray(kD65, 1.0)},
      {"CalRGB sRGB primaries, Gamma 2.2",
       "[/CalRGB <</WhitePoint [0.9505 1 1.089] /Gamma [2.2 2.2 2.2] " + srgb_matrix, 3, "", rgb, 1,
       calrgb(kD65, {{2.2, 2.2, 2.2}}, kSrgbMatrix)},
      {"CalRGB Gamma [1.8 2.2 1.0]",
       "[/CalRGB <</WhitePoint [0.9505 1 1.089] /Gamma [1.8 2.2 1.0] " + srgb_matrix, 3, "", rgb, 1,
       calrgb(kD65, {{1.8, 2.2, 1.0}}, kSrgbMatrix)},
  };
}

// Each number is followed by a space, the last one included. Ten significant digits with sign and
// exponent fit the buffer easily.
std::string content_text(const std::vector<double>& row) {
  std::string out;
  char number[32];
  for (double x : row) {
    std::snprintf(number, sizeof number, "%.10g ", x);
    out += number;
  }
  return out;
}

// Two checks per source: tools/colour must print the same text as the converter in this process,
// and the converter's values must lie near transicc's.
TEST_P(TransiccTable, EveryPointWithinTheBound) {
  if (!vtest::require_tool("transicc")) return;
  const Target& t = GetParam();
  host_cmyk(kCmykIcc);
  if (t.cmyk) {
    Value intent = intent_profile(kCmykIcc, 4);
    set_target(intent);
  } else {
    Value gray = pdf("/DeviceGray");
    set_target(gray);
  }
  int total = 0;
  for (const Source& s : sources()) {
    SCOPED_TRACE(std::string(s.name) + " to " + t.name);
    // The four characters of the prefix are cut off, leaving the profile's path.
    Value space = s.space.rfind("icc:", 0) == 0 ? icc_space(s.space.substr(4), s.n) : pdf(s.space);
    // A source in the target's own space is not converted.
    const bool same = (!t.cmyk && std::string(s.name) == "DeviceGray") ||
                      (t.cmyk && std::string(s.name).rfind("DeviceCMYK", 0) == 0);
    Rows ours;
    std::string input, printed; // what tools/colour reads and should print
    for (const auto& p : s.points) {
      const std::string text = convert_text(space, content_text(p));
      input += content_text(p) + "\n";
      // Converted text loses its last character, as the tool's line is expected without it; the
      // word unchanged is kept whole.
      printed += text == "unchanged" ? text : text.substr(0, text.size() - 1);
      printed += "\n";
      // The point is already in input and printed, so the tool is still checked on sources that
      // need no conversion.
      if (same) {
        EXPECT_EQ(text, "unchanged");
        continue;
      }
      std::vector<double> out = numbers_of(text);
      ASSERT_EQ(out.size(), t.cmyk ? 4u : 1u) << text;
      ours.push_back(out);
    }
    const std::string in_file = vtest::temp_dir() + "/colours.txt";
    vtest::write_file(in_file, input);
    // The CMYK profile is passed for both targets; without -t the tool is expected to give grey.
    const std::string args = "-c " + vtest::shell_quote(kCmykIcc) +
                             (t.cmyk ? " -t " + vtest::shell_quote("cmyk:" + kCmykIcc) : "") + " " +
                             vtest::shell_quote(s.space);
    const auto tool = vtest::run_command(colour_tool() + " " + args + " < " + in_file);
    EXPECT_EQ(tool.exit_code, 0);
    EXPECT_EQ(tool.out, printed) << "tools/colour " << args;
    // ours is empty here, so there is nothing to compare with transicc.
    if (same) continue;

    // transicc on the same points: from the source profile, or from the formula's D50 Lab.
    Rows in;
    std::string from = s.transicc_in;
    // transicc has no built-in profile for these spaces in the table, so it starts from the Lab
    // values computed above; transicc_scale is not used on this path.
    if (s.formula) {
      from = "'*Lab'";
      for (const auto& p : s.points)
        in.push_back(s.formula(p));
    } else {
      in = scaled(s.points, s.transicc_scale);
    }
    // The output units have to match Target's scale: 0-255 for grey, 0-100 for inks.
    const std::string out = t.cmyk ? "-o'" + kCmykIcc + "'" : "-o'*Gray22' -b";
    Rows theirs = vtest::run_transicc("-t1 -i" + from + " " + out, in);
    ASSERT_EQ(theirs.size(), ours.size());
    // Ours first, then theirs, through one transicc run, so both take the same path to Lab and any
    // error of the target profile's Lab side is shared.
    Rows both = scaled(ours, t.scale);
    both.insert(both.end(), theirs.begin(), theirs.end());
    const std::string to_lab = t.cmyk ? "-i'" + kCmykIcc + "'" : "-i'*Gray22'";
    Rows lab = vtest::run_transicc("-t1 " + to_lab + " -o'*Lab'", both);
    ASSERT_EQ(lab.size(), both.size());
    double worst = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      // Row i pairs with the row ours.size() further on: with 11 points, lab[0] is compared with
      // lab[11].
      const double e = delta_e(lab[i], lab[i + ours.size()]);
      worst = std::max(worst, e);
      EXPECT_LE(e, t.bound) << "point " << i;
    }
    // Skipped sources do not count, which leaves 1,306 points to grey and 1,061 to CMYK.
    total += int(ours.size());
    std::printf("  %-36s -> %-5s %4zu points, max dE76 %.3f\n", s.name, t.name, ours.size(), worst);
  }
  std::printf("  %d points to %s\n", total, t.name);
}

// The lambda supplies the test name suffixes, which must be unique and without spaces or
// punctuation. It only tells CMYK from the rest, so a further target needs its own case here.
INSTANTIATE_TEST_SUITE_P(Targets, TransiccTable,
                         ::testing::Values(Target{"grey", false, 255, 1.0},
                                           Target{"CMYK", true, 100, 2.0}),
                         [](const auto& info) { return info.param.cmyk ? "Cmyk" : "Grey"; });

} // namespace
