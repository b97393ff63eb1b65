// The profile and transform caches: what is cached under which key, and the profiles that damaged
// or incomplete colour spaces get.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>

#include "core/document.h"
#include "core/host_callbacks.h"
#include "core/limits.h"
#include "core/opstack.h"
#include "image/color_converter.h"
#include "support/converter_fixture.h"
#include "support/support.h"

using namespace varnel;
using namespace colourtest;

namespace {

int g_host_calls = 0;
const char* g_host_answer = nullptr;
char* counting_profile_path(int which) {
  if (which == 1) ++g_host_calls;
  return const_cast<char*>(which == 1 ? g_host_answer : nullptr);
}

class Caches : public ConverterDoc {
protected:
  void SetUp() override {
    ConverterDoc::SetUp();
    g_host_calls = 0;
    g_host_answer = kCmykIcc.c_str();
    host_callbacks().get_profile_path = counting_profile_path;
    set_target(pdf("/DeviceGray"));
  }
  int profiles() { return doc().profiles.count; }
  int transforms() { return doc().transforms.count; }
  void* transform(const PDFVALUE& source, const PDFVALUE& target) {
    return get_color_transform(doc(), source, target);
  }
};

TEST_F(Caches, WhatIsCachedUnderWhichKey) {
  const Value gray = pdf("/DeviceGray");
  ASSERT_EQ(profiles(), 1); // the target's
  ASSERT_EQ(transforms(), 0);

  // The same pair twice: one transform, one source profile, the host asked once.
  const Value cmyk = pdf("/DeviceCMYK");
  void* t = transform(cmyk, gray);
  ASSERT_TRUE(t);
  EXPECT_EQ(transform(cmyk, gray), t);
  EXPECT_EQ(profiles(), 2);
  EXPECT_EQ(transforms(), 1);
  EXPECT_EQ(g_host_calls, 1);

  // A name and an equal array are two keys, each with an sRGB profile; the same array reached
  // twice (through one reference) is one.
  const Value name = pdf("/DeviceRGB");
  const Value array = pdf("[/DeviceRGB]");
  void* by_name = transform(name, gray);
  void* by_array = transform(array, gray);
  ASSERT_TRUE(by_name && by_array);
  EXPECT_NE(by_name, by_array);
  EXPECT_EQ(profiles(), 4);
  EXPECT_EQ(transforms(), 3);
  EXPECT_EQ(cmsGetColorSpace(find_profile(doc().profiles, array)), cmsSigRgbData);
  const Value shared = ref(add(array));
  EXPECT_EQ(transform(shared, gray), transform(shared, gray));
  EXPECT_EQ(transforms(), 4);

  // Source equal to target: none, nothing stored.
  EXPECT_EQ(transform(gray, gray), nullptr);
  // A target never registered: none, though the source has its profile.
  EXPECT_EQ(transform(name, pdf("[/CalGray <</WhitePoint [0.9505 1 1.089]>>]")), nullptr);
  EXPECT_EQ(profiles(), 5);
  EXPECT_EQ(transforms(), 4);

  clear_transform_cache(doc().transforms);
  clear_profile_cache(doc().profiles);
  EXPECT_EQ(profiles(), 0);
  EXPECT_EQ(doc().profiles.entries.cap, 0u);
  EXPECT_EQ(doc().transforms.entries.cap, 0u);
}

TEST_F(Caches, HostWithoutCmykProfileIsAskedEachTime) {
  g_host_answer = nullptr;
  const Value cmyk = pdf("/DeviceCMYK");
  EXPECT_EQ(transform(cmyk, pdf("/DeviceGray")), nullptr);
  EXPECT_EQ(transform(cmyk, pdf("/DeviceGray")), nullptr);
  EXPECT_EQ(g_host_calls, 2);
  EXPECT_EQ(profiles(), 1);
  EXPECT_EQ(transforms(), 0);
  // A path that does not open counts the same.
  g_host_answer = "/nonexistent/cmyk.icc";
  EXPECT_EQ(transform(cmyk, pdf("/DeviceGray")), nullptr);
  EXPECT_EQ(profiles(), 1);
}

// What a colour space converts like, or the code it throws.
struct BadCase {
  const char* what;
  std::string space;              // PDF text; /@P is the case's profile stream
  std::string stream;             // the profile stream's dictionary ("self": /@P is an array
                                  // naming itself as its base), or empty
  std::string data;               // its data
  const char* like;               // converts as this space ("" to anything), or null
  int code;                       // 0, or the code converter_set_source throws
  std::vector<double> components; // the colour
};

TEST_F(Caches, BadDataTable) {
  const std::string garbage(300, '\x5a');
  std::string noise; // incompressible, so that it is stored as it is
  for (uint32_t x = 1; noise.size() < 300;) {
    x = x * 1103515245 + 12345;
    noise.push_back(char(x >> 24));
  }
  const std::string srgb = vtest::read_file(kSrgbIcc);
  const std::string calrgb = "[/CalRGB <</WhitePoint [0.9505 1 1.089] /Matrix [0.4124 0.2126 "
                             "0.0193 0.3576 0.7152 0.1192 0.1805 0.0722 0.9505]";
  const std::vector<double> rgb = {0.2, 0.5, 0.9};
  // DeviceGray's own profile, in a space that is not the target.
  const char* kGray = "[/CalGray <</WhitePoint [0.9505 1 1.089] /Gamma 2.2>>]";
  const BadCase cases[] = {
      {"ICC garbage, N 3", "[/ICCBased /@P]", "<</N 3>>", garbage, "/DeviceRGB", 0, rgb},
      {"ICC garbage, N 3.2", "[/ICCBased /@P]", "<</N 3.2>>", garbage, "/DeviceRGB", 0, rgb},
      {"ICC garbage, N 1", "[/ICCBased /@P]", "<</N 1>>", garbage, kGray, 0, {0.4}},
      {"ICC garbage, N 4",
       "[/ICCBased /@P]",
       "<</N 4>>",
       garbage,
       "/DeviceCMYK",
       0,
       {0.1, 0.2, 0.3, 0.4}},
      {"ICC garbage, N 2", "[/ICCBased /@P]", "<</N 2>>", garbage, nullptr, 0, {0.1, 0.2}},
      {"ICC garbage without N", "[/ICCBased /@P]", "<<>>", garbage, nullptr, 9, rgb},
      {"empty ICC data, N 3", "[/ICCBased /@P]", "<</N 3>>", "", "/DeviceRGB", 0, rgb},
      {"sRGB profile, N 1", "[/ICCBased /@P]", "<</N 1>>", srgb, kGray, 0, {0.4}},
      {"sRGB profile, no N", "[/ICCBased /@P]", "<<>>", srgb, "/DeviceRGB", 0, rgb},
      {"undecodable Flate data, N 3", "[/ICCBased /@P]", "<</N 3 /Filter /FlateDecode>>", noise,
       "/DeviceRGB", 0, rgb},
      {"ICCBased without a stream", "[/ICCBased 5]", "", "", nullptr, 0, rgb},
      {"CalRGB without Gamma is linear",
       calrgb + ">>]",
       "",
       "",
       "[/CalGray <</WhitePoint [0.9505 1 1.089]>>]",
       0,
       {0.3, 0.3, 0.3}},
      {"CalRGB with Gamma as one number is linear",
       calrgb + " /Gamma 2.2>>]",
       "",
       "",
       "[/CalGray <</WhitePoint [0.9505 1 1.089]>>]",
       0,
       {0.3, 0.3, 0.3}},
      {"CalRGB without Matrix", "[/CalRGB <</WhitePoint [0.9505 1 1.089]>>]", "", "", "", 0, rgb},
      {"CalRGB with a bad Matrix element",
       "[/CalRGB <</WhitePoint [0.9505 1 1.089] /Matrix [1 0 0 0 1 0 0 0 /Z]>>]", "", "", nullptr,
       9, rgb},
      {"CalRGB with a short Matrix", "[/CalRGB <</WhitePoint [0.9505 1 1.089] /Matrix [1 0 0]>>]",
       "", "", nullptr, 9, rgb},
      {"CalRGB without WhitePoint", "[/CalRGB <</Gamma [2.2 2.2 2.2]>>]", "", "", nullptr, 9, rgb},
      {"CalGray without WhitePoint", "[/CalGray <</Gamma 2.2>>]", "", "", nullptr, 9, {0.5}},
      {"CalGray without a dictionary", "[/CalGray]", "", "", nullptr, 9, {0.5}},
      {"CalGray with a short WhitePoint",
       "[/CalGray <</WhitePoint [0.9505 1]>>]",
       "",
       "",
       nullptr,
       9,
       {0.5}},
      {"Lab without WhitePoint",
       "[/Lab <</Range [-100 100 -100 100]>>]",
       "",
       "",
       nullptr,
       9,
       {50, 0, 0}},
      {"Lab with a name in WhitePoint",
       "[/Lab <</WhitePoint [0.9505 /One 1.089]>>]",
       "",
       "",
       nullptr,
       9,
       {50, 0, 0}},
      {"CalGray with a Gamma name is linear",
       "[/CalGray <</WhitePoint [0.9505 1 1.089] /Gamma /X>>]",
       "",
       "",
       "[/CalGray <</WhitePoint [0.9505 1 1.089]>>]",
       0,
       {0.5}},
      {"Pattern over DeviceRGB", "[/Pattern /DeviceRGB]", "", "", "/DeviceRGB", 0, rgb},
      {"Pattern alone", "[/Pattern]", "", "", nullptr, 0, rgb},
      {"Pattern over itself", "/@P", "self", "", nullptr, 0, rgb},
      {"G abbreviation", "/G", "", "", kGray, 0, {0.4}},
      {"RGB abbreviation in an array", "[/RGB]", "", "", "/DeviceRGB", 0, rgb},
      {"Indexed", "[/Indexed /DeviceRGB 1 <000000FFFFFF>]", "", "", nullptr, 0, {1}},
      {"Separation", "[/Separation /Spot /DeviceRGB 5]", "", "", nullptr, 0, {1}},
      {"DeviceN", "[/DeviceN [/A /B] /DeviceRGB 5]", "", "", nullptr, 0, {1, 1}},
      {"an unknown name", "/Spot", "", "", nullptr, 0, {1}},
      {"a number", "7", "", "", nullptr, 0, {1}},
      {"an empty array", "[]", "", "", nullptr, 0, {1}},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    // The host's CMYK profile for the DeviceCMYK fallback (a grey conversion target).
    g_host_answer = kCmykIcc.c_str();
    std::string text = c.space;
    if (!c.stream.empty()) {
      int32_t obj = 0;
      if (c.stream == "self") {
        obj = doc().next_object_number;
        EXPECT_EQ(add(pdf("[/Pattern /@" + std::to_string(obj) + "]")), obj);
      } else {
        obj = add_stream(c.stream, c.data);
        // Data stored raw under a filter that cannot decode it.
        if (c.stream.find("/Filter") != std::string::npos)
          dict_put(ref(obj), N_Filter, pdf("/FlateDecode"));
      }
      const std::string r = "/@" + std::to_string(obj);
      for (size_t at; (at = text.find("/@P")) != std::string::npos;)
        text.replace(at, 3, r);
    }
    const Value space = pdf(text);
    if (c.code) {
      const int32_t depth = opp;
      for (int i = 0; i < 4; ++i)
        converter().input[i] = 0.25 * i;
      try {
        set_source(space);
        ADD_FAILURE() << "no error";
      } catch (const VarnelError& e) {
        EXPECT_EQ(e.code, c.code);
      }
      EXPECT_EQ(opp, depth);
      for (int i = 0; i < 4; ++i)
        EXPECT_EQ(converter().input[i], 0.25 * i);
      EXPECT_EQ(converter().transform, nullptr);
      EXPECT_EQ(profiles(), 1); // nothing stored for the space
      EXPECT_EQ(transforms(), 0);
      continue;
    }
    const std::string got = convert(space, c.components);
    if (!c.like) {
      EXPECT_EQ(got, "unchanged");
      EXPECT_EQ(transforms(), 0);
      continue;
    }
    ASSERT_NE(got, "unchanged");
    if (!*c.like) continue;
    // Another profile of the same colours rounds a little apart: well within an 8-bit step.
    const std::vector<double> ours = numbers_of(got);
    const std::vector<double> like = convert_values(pdf(c.like), c.components);
    ASSERT_EQ(ours.size(), like.size());
    for (size_t i = 0; i < ours.size(); ++i)
      EXPECT_NEAR(ours[i], like[i], 0.001) << got;
  }
}

TEST_F(Caches, CalRgbGammaGivesThreeCurves) {
  // One primary at a time: each channel's curve is its own gamma, so a half-lit primary gives
  // its Y times 0.5 ^ gamma (the Y of the primaries adapted from D65 to D50).
  const Value space = pdf("[/CalRGB <</WhitePoint [0.9505 1 1.089] /Gamma [1.8 2.2 1.0] /Matrix "
                          "[0.4124 0.2126 0.0193 0.3576 0.7152 0.1192 0.1805 0.0722 0.9505]>>]");
  const struct {
    std::vector<double> rgb;
    double y;
  } cases[] = {{{0.5, 0, 0}, 0.2225 * std::pow(0.5, 1.8)},
               {{0, 0.5, 0}, 0.7169 * std::pow(0.5, 2.2)},
               {{0, 0, 0.5}, 0.0606 * 0.5}};
  for (const auto& c : cases) {
    std::vector<double> g = convert_values(space, c.rgb);
    ASSERT_EQ(g.size(), 1u);
    // The grey target's gamma 2.2 carries Y into the grey value.
    EXPECT_NEAR(std::pow(g[0], 2.2), c.y, c.y * 0.01 + 0.0002);
  }
  // Without a Matrix the identity takes each channel to X, Y and Z alone; it converts.
  EXPECT_NE(convert(pdf("[/CalRGB <</WhitePoint [0.9505 1 1.089]>>]"), {0, 1, 0}), "unchanged");
}

TEST_F(Caches, LabProfileCarriesItsWhitePoint) {
  void* p = build_profile(doc(), pdf("[/Lab <</WhitePoint [0.9505 1 1.089]>>]"));
  ASSERT_TRUE(p);
  EXPECT_EQ(cmsGetColorSpace(p), cmsSigLabData);
  // A version 4 profile keeps its white point as the adaptation from it to D50.
  const auto* chad = static_cast<const double*>(cmsReadTag(p, cmsSigChromaticAdaptationTag));
  ASSERT_TRUE(chad);
  const double white[3] = {0.9505, 1, 1.089}, d50[3] = {0.9642, 1, 0.8249};
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(chad[3 * i] * white[0] + chad[3 * i + 1] * white[1] + chad[3 * i + 2] * white[2],
                d50[i], 0.001);
  cmsCloseProfile(p);
}

TEST_F(Caches, OversizedProfileDataCountsAsUnreadable) {
  // A real profile padded past the cap is neither copied whole nor parsed: N decides (sRGB for
  // N 3, where the AdobeRGB profile would give another grey).
  std::string data = vtest::read_file(kAdobeRgbIcc);
  const Value fits = pdf("[/ICCBased /@" + std::to_string(add_stream("<</N 3>>", data)) + "]");
  data.resize(size_t(limits::kMaxIccProfileBytes) + 1, '\0');
  const Value big = pdf("[/ICCBased /@" + std::to_string(add_stream("<</N 3>>", data)) + "]");
  const std::vector<double> green = {0, 1, 0};
  EXPECT_NE(convert(fits, green), convert(pdf("/DeviceRGB"), green));
  EXPECT_EQ(convert(big, green), convert(pdf("/DeviceRGB"), green));
}

} // namespace
