// The colour converter: anchors of the grey conversion, the Lab scaling, clamping, operands,
// output-intent targets and the grey target space.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <limits>

#include "core/document.h"
#include "core/memstream.h"
#include "core/opstack.h"
#include "core/parser.h"
#include "core/value_access.h"
#include "image/color_converter.h"
#include "support/converter_fixture.h"
#include "support/support.h"
#include "writer/serialise.h"

using namespace varnel;
using namespace colourtest;

namespace {

class Converter : public ConverterDoc {
protected:
  void gray_target() { set_target(pdf("/DeviceGray")); }
  // The value as written to a file.
  std::string text_of(const PDFVALUE& v) {
    PDFOSTREAM out;
    write_value(doc(), v, out, 0);
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
  }
};

TEST_F(Converter, GreyAnchors) {
  gray_target();
  struct Anchor {
    const char* space;
    std::vector<double> components;
    double grey;
  };
  const Anchor anchors[] = {
      {"/DeviceRGB", {1, 0, 0}, 0.5050},
      {"/DeviceRGB", {0.5, 0.5, 0.5}, 0.4962},
      {"/DeviceRGB", {1, 1, 1}, 1.0},
      {"/DeviceRGB", {0, 0, 0}, 0.0},
      {"[/Lab <</WhitePoint [0.9505 1 1.089]>>]", {50, 0, 0}, 0.4635},
      {"[/Lab <</WhitePoint [0.9642 1 0.8249]>>]", {50, 0, 0}, 0.4635},
      {"[/Lab <</WhitePoint [0.9642 1 0.8249]>>]", {100, 0, 0}, 1.0},
      // Grey in: gamma 2.2 on both sides, so it comes out as it went in.
      {"[/CalGray <</WhitePoint [0.9505 1 1.089] /Gamma 2.2>>]", {0.3}, 0.3},
      {"[/CalGray <</WhitePoint [0.9505 1 1.089]>>]", {0.5}, 0.7297},
  };
  for (const Anchor& a : anchors) {
    SCOPED_TRACE(a.space);
    std::vector<double> out = convert_values(pdf(a.space), a.components);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0], a.grey, 0.00006);
  }
}

TEST_F(Converter, LabReachesTheTransformIn16BitLabEncoding) {
  gray_target();
  convert(pdf("[/Lab <</WhitePoint [0.9505 1 1.089]>>]"), {50, 0, 0});
  EXPECT_EQ(converter().lab_source, 1);
  EXPECT_EQ(component_sample(converter().input[0]), 32767);
  EXPECT_EQ(component_sample(converter().input[1]), 32896);
  EXPECT_EQ(component_sample(converter().input[2]), 32896);
  // Ends of the ranges.
  convert(pdf("[/Lab <</WhitePoint [0.9505 1 1.089]>>]"), {100, -128, 127});
  EXPECT_EQ(component_sample(converter().input[0]), 65535);
  EXPECT_EQ(component_sample(converter().input[1]), 0);
  EXPECT_EQ(component_sample(converter().input[2]), 65535);
  // Not Lab: components go as they are.
  convert(pdf("/DeviceRGB"), {0.5, 0.25, 1});
  EXPECT_EQ(converter().lab_source, 0);
  EXPECT_EQ(component_sample(converter().input[1]), 16383);
}

TEST_F(Converter, ComponentsOutsideTheRangeAreClamped) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double x;
    uint16_t sample;
  } samples[] = {{-1, 0},    {-inf, 0},    {nan, 0},     {0, 0},        {0.5, 32767},
                 {1, 65535}, {1.5, 65535}, {inf, 65535}, {1e300, 65535}};
  for (const auto& s : samples)
    EXPECT_EQ(component_sample(s.x), s.sample) << s.x;

  gray_target();
  const Value rgb = pdf("/DeviceRGB");
  EXPECT_EQ(convert(rgb, {2, 0, 0}), convert(rgb, {1, 0, 0}));
  EXPECT_EQ(convert(rgb, {-3, -1, 5}), convert(rgb, {0, 0, 1}));
  EXPECT_EQ(convert(rgb, {nan, 0, 0}), convert(rgb, {0, 0, 0}));
  // Lab beyond its range after the scaling.
  const Value lab = pdf("[/Lab <</WhitePoint [0.9505 1 1.089]>>]");
  EXPECT_EQ(convert(lab, {150, 0, 0}), convert(lab, {100, 0, 0}));
}

TEST_F(Converter, OperandsBelowTheDepthInStackOrder) {
  gray_target();
  Value rgb = pdf("/DeviceRGB");
  ASSERT_TRUE(set_source(rgb));
  const int32_t base = opp;
  // 1 0 0 /P0: the three components below the pattern name; a reference is followed.
  const int32_t one = add("1");
  opstack_push(ref(one));
  opstack_push(int_value(0));
  opstack_push(real_value(0.0));
  opstack_push(pdf("/P0"));
  PDFOSTREAM out;
  converter_convert_operands(converter(), out, 1);
  const std::string text(reinterpret_cast<const char*>(out.data()), out.size());
  EXPECT_EQ(text, convert(rgb, {1, 0, 0}));
  EXPECT_EQ(opp, base + 4); // nothing popped

  // Too few operands: nothing read or written.
  opstack_pop_to(base);
  opstack_push(real_value(0.5));
  opstack_push(real_value(0.5));
  PDFOSTREAM none;
  converter_convert_operands(converter(), none, 0);
  EXPECT_EQ(none.size(), 0u);

  // A name among the components: TYPECHECK, the input as it was.
  opstack_push(pdf("/Red"));
  const double before[4] = {converter().input[0], converter().input[1], converter().input[2],
                            converter().input[3]};
  try {
    converter_convert_operands(converter(), none, 0);
    ADD_FAILURE() << "no TYPECHECK";
  } catch (const VarnelError& e) {
    EXPECT_EQ(e.code, 9);
  }
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(converter().input[i], before[i]);
  EXPECT_EQ(none.size(), 0u);
  EXPECT_EQ(opp, base + 3);
  opstack_pop_to(base);
}

TEST_F(Converter, SourceAndTargetChanges) {
  gray_target();
  Value rgb = pdf("/DeviceRGB");
  void* t = set_source(rgb);
  ASSERT_TRUE(t);
  EXPECT_EQ(converter().in_channels, 3);
  EXPECT_EQ(converter().out_channels, 1);
  EXPECT_EQ(set_source(rgb), t); // the same source again
  // The same target again keeps the transform; another one drops it.
  gray_target();
  EXPECT_EQ(converter().transform, t);
  host_cmyk(kCmykIcc);
  set_target(intent_profile(kCmykIcc, 4));
  EXPECT_EQ(converter().transform, nullptr);
  EXPECT_EQ(converter().in_channels, 0);
  void* to_cmyk = set_source(rgb);
  ASSERT_TRUE(to_cmyk);
  EXPECT_NE(to_cmyk, t);
  EXPECT_EQ(converter().out_channels, 4);
  // No target at all: the first source makes it DeviceGray.
  set_target(Value());
  EXPECT_EQ(set_source(rgb), t);
  EXPECT_EQ(name_id(converter().target), N_DeviceGray);
}

struct IntentCase {
  const char* what;
  std::string profile;
  int n;
  bool host;        // the host has a CMYK profile
  int target;       // the target's name id after it is set, or -1 for none
  int out_channels; // for a DeviceRGB source
};

TEST_F(Converter, OutputIntentTargets) {
  const std::string garbage = vtest::temp_dir() + "/garbage.icc";
  vtest::write_file(garbage, std::string(400, 'x'));
  const IntentCase cases[] = {
      {"CMYK profile, N 4", kCmykIcc, 4, false, N_DeviceCMYK, 4},
      {"grey profile, N 1", kGrayIcc, 1, false, N_DeviceGray, 1},
      // RGB intents bind no RGB profile to the grey key: grey conversion as without one.
      {"RGB profile, N 3", kSrgbIcc, 3, true, -1, 1},
      // A profile that disagrees with N counts as unreadable: N decides.
      {"RGB profile, N 4, host CMYK", kSrgbIcc, 4, true, N_DeviceCMYK, 4},
      {"RGB profile, N 4, no host", kSrgbIcc, 4, false, -1, 1},
      {"CMYK profile, N 1", kCmykIcc, 1, false, N_DeviceGray, 1},
      {"garbage, N 4, host CMYK", garbage, 4, true, N_DeviceCMYK, 4},
      {"garbage, N 3", garbage, 3, false, -1, 1},
      {"garbage, N 2", garbage, 2, false, -1, 1},
  };
  for (const IntentCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case in a document of its own.
    TearDown();
    SetUp();
    host_cmyk(c.host ? kCmykIcc : "");
    set_target(intent_profile(c.profile, c.n));
    if (c.target < 0)
      EXPECT_EQ(converter().target.type, PDF_NULL);
    else
      EXPECT_EQ(name_id(converter().target), c.target);
    ASSERT_TRUE(set_source(pdf("/DeviceRGB")));
    EXPECT_EQ(converter().out_channels, c.out_channels);
    if (c.target == N_DeviceCMYK) {
      // The intent's profile is DeviceCMYK's now: a DeviceCMYK source is already there.
      EXPECT_EQ(set_source(pdf("/DeviceCMYK")), nullptr);
      EXPECT_EQ(convert(pdf("/DeviceCMYK"), {0, 0, 0, 1}), "unchanged");
    }
  }
}

TEST_F(Converter, OutputIntentWithoutNumericN) {
  Value stream = ref(add_profile(kCmykIcc, 4));
  dict_put(stream, N_N, pdf("/Four"));
  try {
    set_target(stream);
    ADD_FAILURE() << "no TYPECHECK";
  } catch (const VarnelError& e) {
    EXPECT_EQ(e.code, 9);
  }
  EXPECT_EQ(doc().profiles.count, 0); // the profile read was not kept
}

TEST_F(Converter, BlackStaysBlackInTheGreyConversion) {
  host_cmyk(kCmykIcc);
  gray_target();
  // K 100 % through a press profile: black-point compensation takes it towards black
  // (37/255 as transicc -b gives it, not 56/255).
  std::vector<double> k = convert_values(pdf("/DeviceCMYK"), {0, 0, 0, 1});
  ASSERT_EQ(k.size(), 1u);
  EXPECT_LT(k[0], 38.0 / 255);
  std::vector<double> rich = convert_values(pdf("/DeviceCMYK"), {1, 1, 1, 1});
  ASSERT_EQ(rich.size(), 1u);
  EXPECT_LT(rich[0], 0.02);
}

TEST_F(Converter, GreyTargetSpace) {
  Value first, again;
  gray_target_space(doc(), first);
  ASSERT_EQ(first.type(), PDF_REF);
  EXPECT_EQ(text_of(object(first->u.ref.num)),
            "[/CalGray<</WhitePoint[0.9505 1 1.089]/Gamma 2.2>>]");
  const int32_t next = doc().next_object_number;
  gray_target_space(doc(), again);
  EXPECT_TRUE(values_equal(first, again));
  EXPECT_EQ(doc().next_object_number, next); // no second object

  // What a grey conversion wrote is not converted again, as a reference or as its array.
  gray_target();
  EXPECT_EQ(set_source(first), nullptr);
  Value array = object(first->u.ref.num);
  EXPECT_EQ(set_source(array), nullptr);
  // An equal array of its own is a calibrated grey like any other.
  EXPECT_NE(set_source(pdf("[/CalGray<</WhitePoint[0.9505 1 1.089]/Gamma 2.2>>]")), nullptr);
  // To CMYK it converts as DeviceGray.
  set_target(intent_profile(kCmykIcc, 4));
  EXPECT_EQ(convert(first, {0.3}), convert(pdf("/DeviceGray"), {0.3}));
}

TEST_F(Converter, GreyTargetSpaceUnderPdfX1a) {
  target(0x12);
  Value gray;
  gray_target_space(doc(), gray);
  EXPECT_EQ(gray.type(), PDF_NAME);
  EXPECT_EQ(name_id(gray), N_DeviceGray);
  EXPECT_EQ(doc().gray_target.type, PDF_NULL);
}

TEST_F(Converter, CmykWithoutHostProfileWarnsOnce) {
  gray_target();
  EXPECT_EQ(convert(pdf("/DeviceCMYK"), {0, 0, 0, 1}), "unchanged");
  EXPECT_EQ(convert(pdf("[/DeviceCMYK]"), {0, 0, 0, 1}), "unchanged");
  EXPECT_EQ(log, "WARNING: 'no CMYK profile: DeviceCMYK colours are not converted'\n");
  // A host profile that is no CMYK profile counts as none.
  host_cmyk(kSrgbIcc);
  EXPECT_EQ(convert(pdf("/DeviceCMYK"), {0, 0, 0, 1}), "unchanged");
  host_cmyk(kCmykIcc);
  EXPECT_NE(convert(pdf("/DeviceCMYK"), {0, 0, 0, 1}), "unchanged");
}

TEST(ColourTool, ReportsWhatItCannotConvert) {
  const std::string tool = vtest::binary_dir() + "/tools/colour";
  const struct {
    std::string args;
    int exit_code;
    const char* out; // standard output and error together
  } cases[] = {
      {"'[/CalGray <</Gamma 2.2>>]' 0.5", 1, "error 9 (TYPECHECK)"},
      {"DeviceRGB 0.5 0.5", 1, "2 components, the space has 3"},
      {"DeviceRGB 1 /Red 0", 1, "error 9 (TYPECHECK)"},
      {"'[/CalGray' 0.5", 1, "error 8 (SYNTAXERROR)"},
      {"icc:/nonexistent.icc 0.5", 1, "error 3 (IOERROR)"},
      {"'[/Indexed /DeviceRGB 0 <000000>]' 0", 0, "unchanged"},
      {"DeviceCMYK 0 0 0 1", 0, "unchanged"}, // no host profile
      {"-c " + kCmykIcc + " DeviceCMYK 0 0 0 0", 0, "1"},
      {"-t cmyk:" + kCmykIcc + " DeviceCMYK 0 0 0 1", 0, "unchanged"},
      {"-x DeviceRGB 1 0 0", 2, "usage: colour"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto r = vtest::run_command(tool + " " + c.args, true);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
  }
}

} // namespace
