/*
 * Gives the device colour checks one colour space at a time and reads back what they leave: roles
 * in the usage masks, message codes, and Default spaces written into resources. The checks work
 * from doc().color and from the owner, current and inherited resources, so a test sets these
 * before it calls check. With a rerun mask of 0 a use is only recorded; with mask 7 it can be
 * reported as well. A use that a Default space covers, or that the transparency group admits,
 * leaves no record.
 */
#include <gtest/gtest.h>

#include "content/colorspace_check.h"
#include "content/default_colorspace.h"
#include "content/icc_profile.h"
#include "core/check_msg.h"
#include "core/document.h"
#include "support/colour_fixture.h"
#include "support/support.h"

using namespace varnel;
using namespace colourtest;

namespace {

class DeviceColour : public ColourDoc {
protected:
  // Starts a pass from empty grey, RGB and CMYK masks. The context roles, the default-space mode
  // and the resources stay as the test left them.
  void fresh_pass(uint32_t rerun, int32_t intent) {
    clear_messages();
    COLORUSE& c = doc().color;
    c.gray_usage = c.rgb_usage = c.cmyk_usage = 0;
    c.rerun_mask = rerun;
    c.intent_components = intent;
  }
  const std::string rgb_ = system_profile("sRGB.icc");
  const std::string cmyk_ = system_profile("ghostscript/default_cmyk.icc");
};

struct UseCase {
  const char* space;
  int32_t intent;
  uint32_t roles;
  int32_t code; // 0: nothing reported
};

constexpr uint32_t kOp = CSROLE_COLOR_OPERATOR;

// The intent's component count changes the code for the same use: DeviceRGB paint reports 204 with
// 4 and 214 with 0. Where a row joins two roles, one code stands for both. The operator role alone
// reports nothing for RGB or CMYK when the count is 0.
const UseCase kUses[] = {
    {"/DeviceRGB", 1, CSROLE_GLYPH_D0 | kOp, 478},
    {"/DeviceCMYK", 1, CSROLE_GLYPH_D0 | kOp, 216},
    {"/RGB", 1, CSROLE_IMAGE | CSROLE_INLINE_IMAGE, 199},
    {"/DeviceRGB", 0, CSROLE_IMAGE | CSROLE_INLINE_IMAGE, 209},
    {"/DeviceRGB", 4, CSROLE_GLYPH_D1, 195},
    {"/DeviceRGB", 4, CSROLE_PATTERN, 198},
    {"/DeviceRGB", 4, CSROLE_DEVICEN_ALT, 200},
    {"/DeviceRGB", 4, CSROLE_SEPARATION_ALT, 201},
    {"/DeviceRGB", 4, CSROLE_SHADING, 202},
    {"/DeviceRGB", 4, CSROLE_PAINT, 204},
    {"/DeviceRGB", 0, CSROLE_PAINT, 214},
    {"/DeviceRGB", 4, CSROLE_PAGE_GROUP, 285},
    {"/DeviceRGB", 0, CSROLE_PAGE_GROUP, 286},
    {"/DeviceRGB", 0, kOp, 0},
    {"/DeviceGray", 0, CSROLE_PAGE_GROUP, 284},
    {"/DeviceGray", 3, CSROLE_PAINT, 194},
    {"/G", 0, CSROLE_IMAGE, 193},
    {"/DeviceGray", 0, CSROLE_FORM_GROUP, 0},
    {"/DeviceCMYK", 3, CSROLE_PAINT, 224},
    {"/CMYK", 0, CSROLE_PAINT, 234},
    {"/DeviceCMYK", 3, CSROLE_PAGE_GROUP, 287},
    {"/DeviceCMYK", 0, CSROLE_PAGE_GROUP, 288},
    {"/DeviceCMYK", 3, kOp, 479},
    {"/DeviceCMYK", 0, kOp, 0},
    {"[/DeviceCMYK]", 0, CSROLE_SHADING, 232},
};

TEST_F(DeviceColour, RerunReportsByFamilyRoleAndIntent) {
  for (uint32_t mode : {0x05u, 0x12u}) {
    target(mode);
    for (const UseCase& u : kUses) {
      SCOPED_TRACE(std::string(u.space) + " " + std::to_string(u.roles) + " mode " +
                   std::to_string(mode));
      fresh_pass(7, u.intent);
      check(pdf(u.space), u.roles);
      // fix_msg_code has to leave 0 as 0, since the silent rows go through it too under mode 0x12.
      const int32_t want = mode == 0x12 ? fix_msg_code(u.code) : u.code;
      if (want) {
        ASSERT_EQ(codes(), std::vector<int32_t>{want});
        EXPECT_EQ(messages[0].flags, kMsgFixable);
      } else {
        EXPECT_TRUE(messages.empty());
      }
      const COLORUSE& c = doc().color;
      // fresh_pass cleared all three masks, so their union shows the roles without naming the
      // row's family. Silent rows must record theirs too.
      EXPECT_EQ(c.gray_usage | c.rgb_usage | c.cmyk_usage, u.roles);
    }
  }
}

TEST_F(DeviceColour, FirstPassRecordsOnlyNewRoles) {
  target(0x05);
  fresh_pass(0, 0);
  check(pdf("/DeviceRGB"), CSROLE_PAINT | kOp);
  check(pdf("/DeviceRGB"), CSROLE_PAINT);
  check(pdf("/DeviceRGB"), CSROLE_IMAGE);
  // The base space of an Indexed image takes the image role, so this use lands in the grey mask;
  // on the next line the alternate space keeps the paint role and gains the Separation one.
  check(pdf("[/Indexed /DeviceGray 1 <0000>]"), CSROLE_IMAGE);
  check(pdf("[/Separation /S /DeviceCMYK 1]"), CSROLE_PAINT);
  EXPECT_EQ(doc().color.rgb_usage, CSROLE_PAINT | kOp | CSROLE_IMAGE);
  EXPECT_EQ(doc().color.gray_usage, CSROLE_IMAGE);
  EXPECT_EQ(doc().color.cmyk_usage, CSROLE_PAINT | CSROLE_SEPARATION_ALT);
  EXPECT_TRUE(messages.empty());
  // The interpreter's context roles join every use.
  doc().color.content_roles = CSROLE_GLYPH_D1;
  check(pdf("/DeviceGray"), CSROLE_PAINT);
  EXPECT_EQ(doc().color.gray_usage, CSROLE_IMAGE | CSROLE_PAINT | CSROLE_GLYPH_D1);
}

TEST_F(DeviceColour, DefaultRgbIsInsertedIntoThePageResources) {
  profile_paths[0] = rgb_;
  target(0x13); // PDF/X-3: default-space mode from the start
  ASSERT_NE(doc().color.default_space_mode, 0);
  const int32_t page1 = add("<< /Type /Page >>");
  const int32_t page2 = add("<< /Type /Page >>");
  for (int32_t page : {page1, page2}) {
    assign_value(doc().resource_owner, ref(page));
    // With no current resources and none on the page, the Default space needs a new /Resources on
    // the owner.
    release_value(doc().current_resources);
    check(pdf("/DeviceRGB"), CSROLE_PAINT);
    check(pdf("/DeviceRGB"), CSROLE_IMAGE);
  }
  EXPECT_EQ(doc().color.rgb_usage, 0u);
  // Four uses on two pages log one pair of lines: the messages are not repeated for the second
  // page.
  EXPECT_EQ(log, "INFO:    'Inserted DefaultRGB'\nWARNING: 'Inserting Resources'\n");
  Value space1 = dict_get(dict_get(dict_get(ref(page1), N_Resources), N_ColorSpace), N_DefaultRGB);
  Value space2 = dict_get(dict_get(dict_get(ref(page2), N_Resources), N_ColorSpace), N_DefaultRGB);
  ASSERT_EQ(space1->type, PDF_ARRAY);
  EXPECT_EQ(space1->u.array, space2->u.array); // built once
  EXPECT_EQ(name_id(array_get(space1, 0)), N_ICCBased);
  Value stream = array_get(space1, 1);
  EXPECT_EQ(dict_get(stream, N_N)->u.i, 3);
  EXPECT_EQ(stream_data(stream), vtest::read_file(rgb_));
  // Now covered: a DefaultRGB resource makes the recorder ignore the use.
  doc().color.default_space_mode = 0;
  check(pdf("/DeviceRGB"), CSROLE_SHADING);
  EXPECT_EQ(doc().color.rgb_usage, 0u);
  EXPECT_TRUE(messages.empty());
}

// The check must accept resource values that are not dictionaries: the Default space is still
// built, though there is no page to hold it.
TEST_F(DeviceColour, PageGroupCheckedBeforeItsPageRuns) {
  // Outside a content run the interpreter's values are the integer 0.
  profile_paths[0] = rgb_;
  target(0x13);
  assign_value(doc().resource_owner, int_value(0));
  assign_value(doc().current_resources, int_value(0));
  assign_value(doc().inherited_resources, int_value(0));
  check(pdf("/DeviceRGB"), CSROLE_PAGE_GROUP);
  EXPECT_EQ(doc().color.default_rgb_space.type, PDF_ARRAY);
  target(0x05);
  doc().color.default_space_mode = 0;
  assign_value(doc().inherited_resources, pdf("<< /ColorSpace << >> >>"));
  // The owner is still the integer 0, so the inherited resources have no page to move to; their
  // empty /ColorSpace covers nothing and the role is recorded.
  release_value(doc().current_resources);
  check(pdf("/DeviceRGB"), CSROLE_PAGE_GROUP);
  EXPECT_EQ(doc().color.rgb_usage, CSROLE_PAGE_GROUP);
}

TEST_F(DeviceColour, DefaultCmykFollowsTheProfileChoice) {
  profile_paths[2] = cmyk_;
  target(0x05);
  doc().color.cmyk_profile_choice = 2;
  assign_value(doc().resource_owner, pdf("<< >>"));
  // The /ColorSpace already present is extended, not replaced: /CS0 stays and /DefaultCMYK joins
  // it, which gives length 2, and no new /Resources is logged.
  assign_value(doc().current_resources, pdf("<< /ColorSpace << /CS0 /DeviceRGB >> >>"));
  check(pdf("/DeviceCMYK"), CSROLE_PAINT);
  EXPECT_EQ(log, "INFO:    'Inserted basic DefaultCMYK'\n");
  Value spaces = dict_get(doc().current_resources, N_ColorSpace);
  EXPECT_EQ(value_length(spaces), 2);
  Value stream = array_get(dict_get(spaces, N_DefaultCMYK), 1);
  EXPECT_EQ(dict_get(stream, N_N)->u.i, 4);
  EXPECT_EQ(doc().color.cmyk_usage, 0u);
}

// Without a profile path the use gives message 34, and nothing is built, inserted or recorded. The
// stored space stays null, which lets a later use build it once a path is set.
TEST_F(DeviceColour, MissingHostProfileLeavesTheUseUncovered) {
  target(0x13);
  assign_value(doc().resource_owner, pdf("<< >>"));
  check(pdf("/DeviceRGB"), CSROLE_PAINT);
  EXPECT_EQ(codes(), std::vector<int32_t>{34});
  EXPECT_EQ(doc().color.default_rgb_space.type, PDF_NULL);
  EXPECT_EQ(doc().color.rgb_usage, 0u);
  EXPECT_EQ(dict_get(doc().resource_owner, N_Resources)->type, PDF_NULL);
  // The next use tries again.
  profile_paths[0] = rgb_;
  check(pdf("/DeviceRGB"), CSROLE_PAINT);
  EXPECT_EQ(doc().color.default_rgb_space.type, PDF_ARRAY);
}

// A DefaultRGB covers DeviceRGB here only when it is another kind of colour space: ICCBased and
// CalRGB do, while the device space itself, bare or inside an array, and a number do not.
TEST_F(DeviceColour, DefaultSpacesInResources) {
  target(0x05);
  const int32_t iccs = add_profile(rgb_, 3);
  struct {
    const char* resources;
    bool covered;
  } cases[] = {
      {"<< /ColorSpace << /DefaultRGB /DeviceRGB >> >>", false},
      {"<< /ColorSpace << /DefaultRGB [/RGB] >> >>", false},
      {"<< /ColorSpace << /DefaultRGB [/ICCBased /@ICC] >> >>", true},
      {"<< /ColorSpace << /DefaultRGB /CalRGB >> >>", true},
      {"<< /ColorSpace << /DefaultRGB 5 >> >>", false},
      {"<< >>", false},
  };
  for (const auto& c : cases) {
    std::string text = c.resources;
    const size_t at = text.find("@ICC");
    // Puts the profile's object number in place of the marker: with number 7, /@ICC becomes /@7.
    if (at != std::string::npos) text.replace(at, 4, "@" + std::to_string(iccs));
    fresh_pass(0, 0);
    assign_value(doc().current_resources, pdf(text));
    check(pdf("/DeviceRGB"), CSROLE_PAINT);
    EXPECT_EQ(doc().color.rgb_usage == 0, c.covered) << c.resources;
  }

  // Inherited resources with a /ColorSpace become the page's own.
  fresh_pass(0, 0);
  release_value(doc().current_resources);
  const int32_t page = add("<< /Type /Page >>");
  assign_value(doc().resource_owner, ref(page));
  assign_value(doc().inherited_resources, pdf("<< /ColorSpace << /CS1 /DeviceGray >> >>"));
  check(pdf("/DeviceGray"), CSROLE_PAINT);
  Value own = dict_get(ref(page), N_Resources);
  EXPECT_EQ(own->type, PDF_DICT);
  // Equal pointers: the page shares the inherited dictionary and does not get a copy.
  EXPECT_EQ(own->u.dict, doc().inherited_resources.u.dict);
  EXPECT_EQ(doc().color.gray_usage, CSROLE_PAINT);
}

// What a group admits follows its own component count. Each calibrated or ICC group here admits
// grey (1), while 3 and 4 need a group of that size: CalRGB accepts 1 and 3 but refuses 4. A
// device space as the group's space admits none.
TEST_F(DeviceColour, TransparencyGroupsAdmitDeviceSpacesUnderPdfA4) {
  target(0x80);
  const int32_t rgb = add_profile(rgb_, 3);
  const int32_t cmyk = add_profile(cmyk_, 4);
  struct {
    std::string group_cs;
    bool accepts[3]; // n = 1, 3, 4
  } cases[] = {
      {"[/CalRGB << >>]", {true, true, false}},
      {"[/CalGray << >>]", {true, false, false}},
      {"[/ICCBased /@" + std::to_string(cmyk) + "]", {true, false, true}},
      {"[/ICCBased /@" + std::to_string(rgb) + "]", {true, true, false}},
      {"/DeviceRGB", {false, false, false}},
  };
  for (const auto& c : cases) {
    PDFVALUE page = pdf("<< /Group << /CS " + c.group_cs + " >> >>").release();
    push_group_colorspace(doc(), page);
    EXPECT_EQ(group_accepts_device_space(doc(), 1), c.accepts[0]) << c.group_cs;
    EXPECT_EQ(group_accepts_device_space(doc(), 3), c.accepts[1]) << c.group_cs;
    EXPECT_EQ(group_accepts_device_space(doc(), 4), c.accepts[2]) << c.group_cs;
    pop_group_colorspaces(doc(), 0);
  }
  // With the group stack emptied, even grey is refused.
  EXPECT_EQ(group_accepts_device_space(doc(), 1), 0);

  // Inside an RGB ICC group: RGB and grey are admitted, CMYK is recorded.
  PDFVALUE page = pdf("<< /Group << /CS [/ICCBased /@" + std::to_string(rgb) + "] >> >>").release();
  push_group_colorspace(doc(), page);
  fresh_pass(0, 0);
  check(pdf("/DeviceRGB"), CSROLE_PAINT);
  check(pdf("/DeviceGray"), CSROLE_PAINT);
  check(pdf("/DeviceCMYK"), CSROLE_PAINT);
  EXPECT_EQ(doc().color.rgb_usage, 0u);
  EXPECT_EQ(doc().color.gray_usage, 0u);
  EXPECT_EQ(doc().color.cmyk_usage, CSROLE_PAINT);
  pop_group_colorspaces(doc(), 0);
}

} // namespace
