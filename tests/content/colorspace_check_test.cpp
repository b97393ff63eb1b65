/*
 * Exercises the colour-space checks through the ColourDoc fixture. Each test picks a conformance
 * target by mode number, builds spaces from PDF text or as added objects, checks them under a role
 * mask, then compares the collected message codes and any rewritten objects. The Separation list,
 * the usage masks and the messages outlive a single check, so cases within a test depend on their
 * order and clear the messages between steps. Other tests call the deep comparison, the
 * rendering-intent check and the group stack directly.
 */
#include <gtest/gtest.h>

#include <functional>

#include "content/colorspace_check.h"
#include "content/colorspace_rules.h"
#include "content/icc_profile.h"
#include "core/document.h"
#include "core/opstack.h"
#include "support/colour_fixture.h"
#include "support/support.h"

using namespace varnel;
using namespace colourtest;

namespace {

class ColorspaceCheck : public ColourDoc {
protected:
  // Each call adds a new stream object, so two results are distinct references. The tests use it
  // where a tint transform has to be present but its program does not matter.
  int32_t fn() { return add_stream("<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", "{}"); }
};

// Returns 0 when f finishes normally, so an expected non-zero code also fails if nothing is
// thrown. Exceptions of other types pass through to the test framework.
int32_t thrown_code(const std::function<void()>& f) {
  try {
    f();
  } catch (const VarnelError& e) {
    return e.code;
  }
  return 0;
}

TEST_F(ColorspaceCheck, SeparationsWithOneColourantAreMadeConsistent) {
  target(0x05);
  const int32_t f1 = fn(), f2 = add_stream("<< /FunctionType 4 >>", "{pop 0}"),
                f3 = add_stream("<< /FunctionType 4 >>", "{pop 1}");
  const int32_t s1 = add("[/Separation /Spot /DeviceCMYK /@" + std::to_string(f1) + "]");
  const int32_t s2 = add("[/Separation /Spot /DeviceRGB /@" + std::to_string(f2) + "]");
  const int32_t s3 = add("[/Separation /Spot /DeviceGray /@" + std::to_string(f3) + "]");
  // The first Spot checked becomes the reference for later ones, so s1 has to go before s2 and s3.
  check(ref(s1), CSROLE_PAINT);
  EXPECT_TRUE(messages.empty());
  check(ref(s2), CSROLE_PAINT);
  ASSERT_EQ(codes(), std::vector<int32_t>{264});
  EXPECT_EQ(messages[0].text1, "Spot");
  EXPECT_EQ(messages[0].flags, kMsgFixable);
  // The repair is made in the stored object: s2 now has the alternate and the tint reference of
  // s1. It still counts as a second list entry.
  Value second = object(s2);
  EXPECT_EQ(name_id(array_get(second, 2)), N_DeviceCMYK);
  EXPECT_EQ(array_get(second, 3)->u.ref.num, f1);
  EXPECT_EQ(doc().color.separation_count, 2);

  // The third is repaired from the first and then equals the second: no new entry, but the
  // copy it took is still reported.
  clear_messages();
  check(ref(s3), CSROLE_PAINT);
  EXPECT_EQ(doc().color.separation_count, 2);
  EXPECT_EQ(name_id(array_get(object(s3), 2)), N_DeviceCMYK);
  EXPECT_EQ(codes(), std::vector<int32_t>{264});

  // Deep-equal to the first without any copy: nothing.
  clear_messages();
  const int32_t s4 = add("[/Separation /Spot /DeviceCMYK /@" + std::to_string(f1) + "]");
  check(ref(s4), CSROLE_PAINT);
  EXPECT_TRUE(messages.empty());

  // Too short to take the earlier alternate and tint transform.
  const int32_t s5 = add("[/Separation /Spot /DeviceRGB]");
  // The array ends after the alternate and has no fourth element to overwrite, so the check throws
  // code 5 instead of repairing it.
  EXPECT_EQ(thrown_code([&] { check(ref(s5), CSROLE_PAINT); }), 5);

  // PDF/A-1 keeps no Separation list.
  target(0x00);
  const int32_t s6 = add("[/Separation /Other /DeviceRGB /@" + std::to_string(f2) + "]");
  // The colourant is new, so under a target that keeps the list the count would go up. Staying at
  // 2 shows that nothing was recorded.
  check(ref(s6), CSROLE_PAINT);
  EXPECT_EQ(doc().color.separation_count, 2);
}

TEST_F(ColorspaceCheck, DeepEquality) {
  // Dictionaries compare entry by entry in stored order, so the same keys in another order are
  // unequal. Numbers compare by value across integer and real.
  EXPECT_FALSE(values_deep_equal(pdf("<< /A 1 /B 2 >>"), pdf("<< /B 2 /A 1 >>"), 0));
  EXPECT_TRUE(values_deep_equal(pdf("<< /A [1 2.0] >>"), pdf("<< /A [1.0 2] >>"), 0));
  EXPECT_TRUE(values_deep_equal(int_value(1), real_value(1.0), 0));
  EXPECT_FALSE(values_deep_equal(int_value(1), real_value(1.5), 0));
  EXPECT_FALSE(values_deep_equal(pdf("[1 2]"), pdf("[1 2 3]"), 0));
  const int32_t a = add_stream("<< /N 1 >>", "abc"), b = add_stream("<< /N 1 >>", "abd"),
                c = add_stream("<< /N 1 >>", "abc");
  // Distinct stream objects are equal when dictionary and data both match: a and c pass, a and b
  // differ in the last byte. A stream never equals a bare dictionary with the same entries, as the
  // third check shows.
  EXPECT_FALSE(values_deep_equal(ref(a), ref(b), 0));
  EXPECT_TRUE(values_deep_equal(ref(a), ref(c), 0));
  EXPECT_FALSE(values_deep_equal(ref(a), pdf("<< /N 1 >>"), 0));
  // Nesting of 20 levels and more is unequal.
  std::string deep1 = "1", deep2 = "1.0";
  // The loop wraps 1 and 1.0 in 21 arrays each. The innermost numbers are equal by value, so only
  // the nesting depth can make the answer false.
  for (int i = 0; i < 21; ++i) {
    deep1 = "[" + deep1 + "]";
    deep2 = "[" + deep2 + "]";
  }
  EXPECT_FALSE(values_deep_equal(pdf(deep1), pdf(deep2), 0));

  // Two distinct towers of arrays that each repeat the level below 64 times: equal in
  // structure, but comparing them pair by pair would never end. The budget answers unequal.
  int32_t a_level = add("[1]"), b_level = add("[1]");
  // Twelve levels of 64 references each give 64^12, or 2^72, paths down to the innermost array,
  // although each tower holds only 13 objects.
  for (int i = 0; i < 12; ++i) {
    std::string a_text = "[", b_text = "[";
    for (int k = 0; k < 64; ++k) {
      a_text += " /@" + std::to_string(a_level);
      b_text += " /@" + std::to_string(b_level);
    }
    a_level = add(a_text + "]");
    b_level = add(b_text + "]");
  }
  EXPECT_FALSE(values_deep_equal(ref(a_level), ref(b_level), 0));
  // The same tower on both sides is equal, which a full walk within the budget could not
  // establish. Identical references therefore have to be settled without descending.
  EXPECT_TRUE(values_deep_equal(ref(a_level), ref(a_level), 0));
}

TEST_F(ColorspaceCheck, DeviceNRules) {
  auto names = [](int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i)
      s += " /C" + std::to_string(i);
    return s + "]";
  };
  const std::string f = "/@" + std::to_string(fn());
  // The rows bracket the colourant limit per target: nine are too many for 0x00 but fine for 0x05,
  // while 0x57 accepts 32 and refuses 33.
  struct {
    uint32_t mode;
    int count;
    bool reports_246;
  } cases[] = {
      {0x00, 9, true}, {0x05, 9, false}, {0x05, 33, true}, {0x57, 33, true}, {0x57, 32, false}};
  for (const auto& c : cases) {
    clear_messages();
    target(c.mode);
    check(pdf("[/DeviceN " + names(c.count) + " /DeviceCMYK " + f + "]"), CSROLE_PAINT);
    // Only the presence of 246 is tested, because these spaces have no attributes and can also
    // draw a 265 for each colourant.
    EXPECT_EQ(has_code(246), c.reports_246) << c.mode << " " << c.count;
  }

  // Without attributes every colourant (None too) lacks a Colorants entry.
  target(0x05);
  clear_messages();
  check(pdf("[/DeviceN [/Spot /None] /DeviceCMYK " + f + "]"), CSROLE_PAINT);
  ASSERT_EQ(codes(), (std::vector<int32_t>{265, 265}));
  EXPECT_EQ(messages[0].text1, "Spot");
  EXPECT_EQ(messages[1].text1, "None");

  const std::string nchannel =
      "[/DeviceN [/Cyan /Spot] /DeviceCMYK " + f +
      " << /Subtype /NChannel /Process << /ColorSpace /DeviceCMYK /Components [/Cyan /Magenta "
      "/Yellow /Black] >> /Colorants << >> >>]";
  clear_messages();
  // Cyan is listed among the process components, so it needs no Colorants entry. Spot is in
  // neither place and is the only one reported.
  check(pdf(nchannel), CSROLE_PAINT);
  ASSERT_EQ(codes(), std::vector<int32_t>{265});
  EXPECT_EQ(messages[0].text1, "Spot");
  target(0x57);
  clear_messages();
  // The same space under 0x57 gives a single 381 in place of the 265.
  check(pdf(nchannel), CSROLE_PAINT);
  EXPECT_EQ(codes(), std::vector<int32_t>{381});

  // A Colorants Separation whose alternate differs from the DeviceN's.
  target(0x05);
  clear_messages();
  check(pdf("[/DeviceN [/Spot] /DeviceCMYK " + f +
            " << /Colorants << /Spot [/Separation /Spot "
            "/DeviceRGB " +
            f + "] >> >>]"),
        CSROLE_PAINT);
  // Spot does have a Colorants entry here, so no 265 appears. The only complaint is DeviceRGB
  // inside against DeviceCMYK outside.
  EXPECT_EQ(codes(), std::vector<int32_t>{263});
}

TEST_F(ColorspaceCheck, IndexedLookupSize) {
  target(0x05);
  const std::string s768(768, 'x');
  // Hival 255 over a three-component base needs (255 + 1) * 3 = 768 bytes. A string has to match
  // exactly, so 767 and 769 both fail, while a stream may be longer: 800 passes and 700 fails. A
  // string reached through a reference follows the string rule.
  struct {
    std::string lookup;
    bool bad;
  } cases[] = {
      {"<" + vtest::to_hex(s768) + ">", false},
      {"<" + vtest::to_hex(std::string(767, 'x')) + ">", true},
      {"<" + vtest::to_hex(std::string(769, 'x')) + ">", true},
      {"/@" + std::to_string(add_stream("<< >>", std::string(800, 'y'))), false},
      {"/@" + std::to_string(add_stream("<< >>", std::string(700, 'y'))), true},
      {"/@" + std::to_string(add("<" + vtest::to_hex(s768) + ">")), false},
      {"/@" + std::to_string(add("<" + vtest::to_hex(std::string(10, 'x')) + ">")), true},
      {"<< >>", true},
      {"", false},
  };
  for (const auto& c : cases) {
    clear_messages();
    check(pdf("[/Indexed /DeviceRGB 255 " + c.lookup + "]"), CSROLE_IMAGE);
    EXPECT_EQ(has_code(481), c.bad) << c.lookup.substr(0, 20);
  }
  // Without a hival there is no size to compute, and the check throws code 9 rather than reporting
  // 481.
  EXPECT_EQ(thrown_code([&] { check(pdf("[/Indexed /DeviceRGB]"), CSROLE_IMAGE); }), 9);
  // The size is computed in 64 bits: a huge hival gives a plain mismatch.
  clear_messages();
  check(pdf("[/Indexed /DeviceCMYK 2147483647 <00>]"), CSROLE_IMAGE);
  EXPECT_TRUE(has_code(481));
  clear_messages();
  // The needed size is 2147483648 * 4 = 2^33 bytes, whose low 32 bits are zero. In 32-bit
  // arithmetic the 4096-byte stream would look long enough.
  const int32_t big = add_stream("<< >>", std::string(4096, 'z'));
  check(pdf("[/Indexed /DeviceCMYK 2147483647 /@" + std::to_string(big) + "]"), CSROLE_IMAGE);
  EXPECT_TRUE(has_code(481));
  // A base space that includes itself ends the descent.
  const int32_t loop = add("[/Indexed /@" + std::to_string(doc().next_object_number) + " 0 <00>]");
  clear_messages();
  // The array was built with the next free object number as its base, which is the number it then
  // received. There is no expectation here: the test passes if the call returns.
  check(ref(loop), CSROLE_IMAGE);
}

TEST_F(ColorspaceCheck, RenderingIntent) {
  struct {
    uint32_t mode;
    const char* intent;
    bool reports;
  } cases[] = {{0x05, "/Perceptual", false}, {0x05, "/Foo", true}, {0x12, "/Foo", false},
               {0x17, "/Foo", true},         {0x05, "3", true},    {0x05, "/Saturation", false},
               {0x80, "/Foo", false}}; // PDF/A-4 last: only a reset clears it
  for (const auto& c : cases) {
    clear_messages();
    target(c.mode);
    // The depth is taken before the push, so the later comparison proves that the check consumes
    // its operand, whether or not it reports.
    const int32_t depth = opp;
    Value v = pdf(c.intent);
    opstack_push(v);
    check_rendering_intent(doc());
    EXPECT_EQ(opp, depth);
    EXPECT_EQ(has_code(22), c.reports) << c.intent << " " << c.mode;
  }
  clear_messages();
  // With no operand on the stack the check has to return quietly instead of reading below the
  // bottom.
  opstack_pop_to(0);
  check_rendering_intent(doc());
  EXPECT_TRUE(messages.empty());
}

TEST_F(ColorspaceCheck, InvalidEmbeddedProfileIsReplacedUnderATarget) {
  const std::string rgb = system_profile("sRGB.icc");
  const std::string cmyk = system_profile("ghostscript/default_cmyk.icc");
  // Only slots 0 and 2 have a path. The cases expect three and four components to be replaced from
  // them, while the one-component profile is only reported as an error.
  profile_paths[0] = rgb;
  profile_paths[2] = cmyk;
  target(0x05);
  struct {
    int n;
    bool replaced;
    int selector_file_n;
  } cases[] = {{3, true, 3}, {4, true, 4}, {1, false, 0}};
  for (const auto& c : cases) {
    clear_messages();
    const int32_t bad = add_stream("<< /N " + std::to_string(c.n) + " >>", "not a profile");
    const int32_t cs = add("[/ICCBased /@" + std::to_string(bad) + "]");
    for (int i = 0; i < 10; ++i)
      check(ref(cs), CSROLE_PAINT);
    // Ten checks of the same space on one page leave exactly one message, so the outcome is
    // remembered between them.
    ASSERT_EQ(codes(), std::vector<int32_t>{391}) << c.n;
    EXPECT_EQ(messages[0].flags, c.replaced ? kMsgFixApplied : kMsgError);
    EXPECT_EQ(messages[0].object, cs);
    // The replacement is a new stream, and the array is redirected to it. It keeps the component
    // count and holds the profile file byte for byte.
    Value element = array_get(object(cs), 1);
    if (c.replaced) {
      ASSERT_NE(element->u.ref.num, bad);
      Value fresh = object(element->u.ref.num);
      EXPECT_EQ(dict_get(fresh, N_N)->u.i, c.n);
      EXPECT_EQ(stream_data(fresh), vtest::read_file(c.n == 4 ? cmyk : rgb));
    } else {
      EXPECT_EQ(element->u.ref.num, bad);
    }
  }
  // The next page validates again: a replaced profile is now valid.
  ++doc().pass_stamp;
  clear_messages();
  check(ref(doc().next_object_number - 2), CSROLE_PAINT);
  EXPECT_FALSE(has_code(391));
}

TEST_F(ColorspaceCheck, ProfileVersionTheTargetRefusesIsReplaced) {
  const std::string cmyk = system_profile("ghostscript/default_cmyk.icc");
  const std::string v4 = system_profile("ghostscript/ps_cmyk.icc"); // version 4.2
  profile_paths[2] = cmyk;
  const struct {
    uint32_t mode;
    bool replaced;
  } cases[] = {{0x00, true}, {0x05, false}}; // PDF/A-1b, PDF/A-2b
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    target(c.mode);
    clear_messages();
    const int32_t p = add_profile(v4, 4);
    const int32_t cs = add("[/ICCBased /@" + std::to_string(p) + "]");
    // The embedded profile is well formed, so its version alone decides the outcome. Refusal
    // shares code 391 with unreadable profiles.
    check(ref(cs), CSROLE_PAINT);
    EXPECT_EQ(has_code(391), c.replaced);
    Value element = array_get(object(cs), 1);
    if (c.replaced) {
      ASSERT_NE(element->u.ref.num, p);
      EXPECT_EQ(stream_data(object(element->u.ref.num)), vtest::read_file(cmyk));
    } else {
      EXPECT_EQ(element->u.ref.num, p);
    }
  }
}

TEST_F(ColorspaceCheck, ValidProfilesAndPlainRunsReplaceNothing) {
  profile_paths[0] = system_profile("sRGB.icc");
  target(0x05);
  // Input and colour-space class profiles are valid in colour spaces.
  const int32_t scnr = add_profile(patched_profile(system_profile("sRGB.icc"), 12, "scnr"), 3);
  const int32_t spac = add_profile(system_profile("ITULab.icc"), 3);
  // The class field sits at byte 12 of an ICC header, so the patch turns sRGB into an input
  // profile without touching its other data.
  for (int32_t p : {scnr, spac}) {
    const int32_t cs = add("[/ICCBased /@" + std::to_string(p) + "]");
    check(ref(cs), CSROLE_PAINT);
    EXPECT_EQ(array_get(object(cs), 1)->u.ref.num, p);
  }
  EXPECT_TRUE(messages.empty());

  // No target: reported, never replaced.
  doc().targets = TARGETFLAGS{};
  const int32_t bad = add_stream("<< /N 3 >>", "junk");
  const int32_t cs = add("[/ICCBased /@" + std::to_string(bad) + "]");
  check(ref(cs), CSROLE_PAINT);
  // Slot 0 still names a usable RGB profile, so the missing target is what prevents the
  // replacement.
  ASSERT_EQ(codes(), std::vector<int32_t>{391});
  EXPECT_EQ(messages[0].flags, kMsgError);
  EXPECT_EQ(array_get(object(cs), 1)->u.ref.num, bad);
  EXPECT_EQ(doc().color.rgb_usage, 0u);
}

TEST_F(ColorspaceCheck, OtherSpacesUnderPdfX3) {
  target(0x13);
  const int32_t p = add_profile(system_profile("sRGB.icc"), 3);
  const std::string cs = "[/ICCBased /@" + std::to_string(p) + "]";
  check(pdf(cs), CSROLE_COLOR_OPERATOR);
  check(pdf(cs), CSROLE_PAINT);
  // Roles accumulate by OR across checks, and in this state a calibrated space is only recorded,
  // not reported.
  EXPECT_EQ(doc().color.other_usage, CSROLE_COLOR_OPERATOR | CSROLE_PAINT);
  EXPECT_TRUE(messages.empty());
  // Bit 8 switches the check from recording other spaces to reporting them.
  doc().color.rerun_mask = 8;
  struct {
    uint32_t roles;
    int32_t code;
  } rows[] = {{CSROLE_PAINT, 404},
              {CSROLE_IMAGE, 403},
              {CSROLE_SHADING, 402},
              {CSROLE_GLYPH_D1 | 1, 395},
              {CSROLE_GLYPH_D0, 396},
              {CSROLE_PATTERN, 398},
              {CSROLE_INLINE_IMAGE | 2, 399},
              {CSROLE_PAGE_GROUP, 405},
              {CSROLE_FORM_GROUP, 404}};
  // The role selects the code, so one CalRGB space yields a different message for an image than
  // for a shading. Paint and form group share 404.
  for (const auto& r : rows) {
    clear_messages();
    check(pdf("[/CalRGB << >>]"), r.roles);
    EXPECT_EQ(codes(), std::vector<int32_t>{r.code}) << r.roles;
  }
  // A Separation alternate and a DeviceN alternate.
  clear_messages();
  check(pdf("[/Separation /S [/CalGray << >>] /@" + std::to_string(fn()) + "]"), CSROLE_PAINT);
  // The role is still paint, but the space sits in the alternate of a Separation, so the code is
  // 401 and not 404.
  EXPECT_EQ(codes(), std::vector<int32_t>{401});

  target(0x05);
  doc().color.other_usage = 0;
  check(pdf(cs), CSROLE_COLOR_OPERATOR);
  EXPECT_EQ(doc().color.other_usage, 0u);
}

TEST_F(ColorspaceCheck, GroupStack) {
  target(0x80);
  const int32_t p = add_profile(system_profile("sRGB.icc"), 3);
  PDFVALUE named = pdf("<< /Group << /CS /DeviceRGB >> >>").release();
  push_group_colorspace(doc(), named);
  // A device space given by name adds no entry, so the stack stays empty.
  EXPECT_EQ(doc().color.group_count, 0);
  PDFVALUE page = pdf("<< /Group << /CS [/CalRGB << >>] >> >>").release();
  push_group_colorspace(doc(), page);
  PDFVALUE form = pdf("<< /Group << /CS [/ICCBased /@" + std::to_string(p) + "] >> >>").release();
  push_group_colorspace(doc(), form);
  ASSERT_EQ(doc().color.group_count, 2);
  // The CalRGB group is stored as the integer 3, while the ICCBased group is stored as a
  // reference.
  EXPECT_EQ(doc().color.group_spaces.ptr[0].u.i, 3);
  EXPECT_EQ(doc().color.group_spaces.ptr[1].type, PDF_REF);
  EXPECT_EQ(doc().color.group_accept_mask, -1);
  // The second argument is the depth to return to, not a number of entries to remove. The accept
  // mask stays -1 while an entry remains and drops to 0 with the last one.
  pop_group_colorspaces(doc(), 1);
  EXPECT_EQ(doc().color.group_count, 1);
  EXPECT_EQ(doc().color.group_accept_mask, -1);
  pop_group_colorspaces(doc(), 0);
  EXPECT_EQ(doc().color.group_accept_mask, 0);
}

TEST_F(ColorspaceCheck, NonSpacesPassQuietly) {
  target(0x05);
  check(int_value(7), CSROLE_PAINT);
  check(pdf("<< /A 1 >>"), CSROLE_PAINT);
  check(pdf("[]"), CSROLE_PAINT);
  check(pdf("[1 2]"), CSROLE_PAINT);
  check(pdf("/Pattern"), CSROLE_PAINT);
  check(pdf("[/Lab << >>]"), CSROLE_PAINT);
  EXPECT_TRUE(messages.empty());
  // One OR covers all three device masks: nothing here may count as use of a device space.
  EXPECT_EQ(doc().color.rgb_usage | doc().color.gray_usage | doc().color.cmyk_usage, 0u);
}

} // namespace
