// Do with images and forms, tiling patterns and glyph procedures: the state they run in, the
// nesting limit, the resources they use and the roles they set.
#include <gtest/gtest.h>

#include <algorithm>

#include "content/colorspace_check.h"
#include "content/gstate.h"
#include "content/interpreter.h"
#include "content/xobjects.h"
#include "content_doc.h"

using namespace varnel;
using contenttest::ContentDoc;

namespace {

void put(Value& dict, const char* key, const PDFVALUE& v) { dict_put(dict, intern_name(key), v); }

TEST(XObjects, ImagesInsideScaledFormsSeeTheirRealTransformation) {
  ContentDoc t;
  Value image = t.parse("<< /Subtype /Image /Width 10 /Height 10 /ColorSpace /DeviceGray "
                        "/BitsPerComponent 8 >>");
  Value form_xobjects = t.parse("<< >>");
  put(form_xobjects, "Im0", image);
  Value form_resources = t.parse("<< >>");
  dict_put(form_resources, N_XObject, form_xobjects);
  Value form = t.stream("<< /Subtype /Form /Matrix [2 0 0 2 0 0] /BBox [0 0 1 1] >>",
                        "q 10 0 0 10 1 1 cm /Im0 Do Q 5 w 0 0 1 rg 3 0 0 3 0 0 cm");
  dict_put(form, N_Resources, form_resources);
  Value xobjects = t.parse("<< >>");
  put(xobjects, "Fm0", form);
  put(xobjects, "Im0", image);
  dict_put(t.resources, N_XObject, xobjects);

  EXPECT_EQ(t.run("3 0 0 3 100 200 cm /Fm0 Do /Im0 Do"), 0);
  ASSERT_EQ(t.images.size(), 2u);
  // Inside the form: image matrix x form matrix x page matrix.
  const double* m = t.images[0].ctm;
  EXPECT_EQ(m[0], 60);
  EXPECT_EQ(m[3], 60);
  EXPECT_EQ(m[4], 106);
  EXPECT_EQ(m[5], 206);
  EXPECT_DOUBLE_EQ(t.images[0].inv_ctm_det, 1.0 / 3600);
  // After the form the page's state is as it was: its cm, colour and width are gone.
  EXPECT_EQ(t.images[1].ctm[0], 3);
  EXPECT_EQ(t.doc().gstate.line_width, 1.0);
  EXPECT_EQ(name_id(t.doc().gstate.fill.colorspace), N_DeviceGray);
  EXPECT_EQ(t.doc().images_drawn, 2);
  EXPECT_EQ(t.doc().scope_depth, 0);
}

TEST(XObjects, UnbalancedRestoreInAFormKeepsThePageStates) {
  ContentDoc t;
  Value form = t.stream("<< /Subtype /Form >>", "Q Q Q 9 w q q");
  Value xobjects = t.parse("<< >>");
  put(xobjects, "Fm", form);
  dict_put(t.resources, N_XObject, xobjects);
  EXPECT_EQ(t.run("1 0 0 rg q 0 0 1 rg /Fm Do Q 0 0 m 1 1 l f"), 0);
  // The page's Q restored the page's own state, red fill included.
  ASSERT_EQ(t.spaces.size(), 3u);
  EXPECT_EQ(t.spaces[2].text, "/DeviceRGB");
  EXPECT_EQ(t.doc().gstack_depth, 0);
  EXPECT_EQ(t.doc().gstack_floor, 0);
  EXPECT_EQ(t.doc().gstate.line_width, 1.0);
}

TEST(XObjects, FormDrawingItselfStopsAtTheNestingLimit) {
  ContentDoc t;
  Value xobjects = t.parse("<< >>");
  Value form = t.stream("<< /Subtype /Form >>", "0 0 m 1 1 l S /Self Do");
  put(xobjects, "Self", form);
  dict_put(t.resources, N_XObject, xobjects);
  dict_put(form, N_Resources, t.resources);
  EXPECT_EQ(t.run("/Self Do"), 0);
  // The page counts as depth 1: the form runs at depths 2 to 501.
  EXPECT_EQ(t.spaces.size(), 500u);
  EXPECT_EQ(t.doc().scope_depth, 0);
  EXPECT_EQ(t.doc().gstack_depth, 0);
  // Break the cycle so the values can be freed.
  dict_remove(form, N_Resources);
}

TEST(XObjects, MissingResourcesAndInheritedOnes) {
  struct Case {
    uint32_t mode;
    bool blocked; // DoNotFix names the fix
    std::vector<int32_t> messages;
    bool written;
  } cases[] = {
      {0xFF, false, {}, false},        // a plain optimisation never writes into the form
      {0x05, false, {469}, true},      // PDF/A-2: through the fix gate
      {0x05, true, {469}, false},      // ... which may refuse it
      {0x80, false, {469, 470}, true}, // PDF/A-4 reports the missing name too
  };
  for (const Case& c : cases) {
    ContentDoc t;
    if (c.mode != 0xFF) set_target(t.doc(), c.mode);
    if (c.blocked) {
      dynarray_grow_byte(t.doc().do_not_fix, 469) = 1;
      t.doc().do_not_fix_length = 470;
    }
    Value image = t.parse("<< /Subtype /Image /Width 1 /Height 1 >>");
    Value xobjects = t.parse("<< >>");
    put(xobjects, "Im", image);
    Value form = t.stream("<< /Subtype /Form >>", "/Im Do /Gone Do");
    put(xobjects, "Fm", form);
    dict_put(t.resources, N_XObject, xobjects);
    EXPECT_EQ(t.run("/Fm Do"), 0);
    EXPECT_EQ(t.images.size(), 1u); // found through the page's resources either way
    EXPECT_EQ(t.messages, c.messages);
    Value r = dict_get(form, N_Resources);
    EXPECT_EQ(r.type() == PDF_DICT, c.written);
    dict_remove(form, N_Resources);
  }
}

TEST(XObjects, PostScriptXObject) {
  ContentDoc t;
  set_target(t.doc(), 0x05);
  Value xobjects = t.parse("<< /P << /Subtype /PS >> >>");
  dict_put(t.resources, N_XObject, xobjects);
  EXPECT_EQ(t.run("1 2 /P Do"), 0);
  EXPECT_EQ(t.messages, std::vector<int32_t>{149});
  EXPECT_EQ(opp, 0);
}

TEST(XObjects, ImageOfAnUnknownColourSpaceName) {
  const struct {
    const char* space;
    bool reported;
  } cases[] = {{"/XeviceGray", true}, {"/DeviceGray", false}, {"/CS0", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.space);
    ContentDoc t;
    set_target(t.doc(), 0x05);
    dict_put(t.resources, N_ColorSpace, t.parse("<< /CS0 [/CalGray << /WhitePoint [1 1 1] >>] >>"));
    Value image = t.stream(std::string("<< /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                                       "/ColorSpace ") +
                               c.space + " >>",
                           "\x80");
    Value xobjects;
    new_dict_value(xobjects, 1);
    put(xobjects, "Im", image);
    dict_put(t.resources, N_XObject, xobjects);
    EXPECT_EQ(t.run("/Im Do"), 0);
    const bool found = std::count(t.messages.begin(), t.messages.end(), kMsgUnknownImageSpace) > 0;
    EXPECT_EQ(found, c.reported);
  }
}

Value tiling(ContentDoc& t, const std::string& content) {
  return t.stream("<< /PatternType 1 /PaintType 1 >>", content);
}

TEST(Patterns, RunOncePerPassWithThePatternRole) {
  ContentDoc t;
  Value patterns = t.parse("<< >>");
  Value p = tiling(t, "1 0 0 rg 0 0 1 1 re f /P scn 0 0 1 1 re f 5 w");
  put(patterns, "P", p);
  dict_put(t.resources, N_Pattern, patterns);
  dict_put(p, N_Resources, t.resources);
  t.doc().pass_stamp = 7;
  EXPECT_EQ(t.run("/P scn 0 0 1 1 re f 0 0 2 2 re f"), 0);
  // The page's fill twice (Pattern), the pattern's rg and f once, and its own use of itself
  // does not run it again.
  int inside = 0;
  for (const auto& s : t.spaces)
    if (s.roles & CSROLE_PATTERN) {
      ++inside;
      EXPECT_LT(s.element, -1000000000);
    }
  EXPECT_EQ(inside, 3);
  EXPECT_EQ(t.doc().color.content_roles, 0u);
  EXPECT_EQ(t.doc().gstate.line_width, 1.0); // the pattern ran on a copy of the state
  EXPECT_EQ(t.doc().loc.element, 1);
  // A new pass runs it again.
  t.doc().pass_stamp = 8;
  t.spaces.clear();
  EXPECT_EQ(t.run("/P scn 0 0 1 1 re f"), 0);
  EXPECT_EQ(t.spaces.size(), 4u);
  dict_remove(p, N_Resources);
}

TEST(Patterns, ChainOfDistinctPatternsStopsAtTheNestingLimit) {
  ContentDoc t;
  constexpr int kChain = 2000;
  Value patterns = t.parse("<< >>");
  dict_put(t.resources, N_Pattern, patterns);
  for (int i = 0; i < kChain; ++i) {
    Value p = tiling(t, "/P" + std::to_string(i + 1) + " scn 0 0 1 1 re f");
    dict_put(p, N_Resources, t.resources);
    put(patterns, ("P" + std::to_string(i)).c_str(), p);
  }
  t.doc().pass_stamp = 1;
  EXPECT_EQ(t.run("/P0 scn 0 0 1 1 re f"), 0);
  EXPECT_EQ(t.doc().scope_depth, 0);
  // Every pattern's own paint check, up to the nesting limit.
  EXPECT_LE(t.spaces.size(), 505u);
  EXPECT_GE(t.spaces.size(), 500u);
  for (int i = 0; i < kChain; ++i) {
    Value p = dict_get(patterns, intern_name(("P" + std::to_string(i)).c_str()));
    dict_remove(p, N_Resources);
  }
}

TEST(Glyphs, RolesAndStateBelongToTheGlyphProcedure) {
  ContentDoc t;
  PDFDOC& d = t.doc();
  reset_gstate(d);
  d.loc.element = 4;
  d.color.content_roles = 0;
  ++d.scope_depth;
  Value d0 = t.stream("<< >>", "500 0 d0 0 0 m 1 1 l S 2 w 0 0 1 rg");
  run_glyph_procedure(d, d0, t.resources);
  Value d1 = t.stream("<< >>", "500 0 0 0 1 1 d1 0 0 m 1 1 l S");
  run_glyph_procedure(d, d1, t.resources);
  ASSERT_EQ(t.spaces.size(), 3u);
  EXPECT_EQ(t.spaces[0].roles, CSROLE_GLYPH_D0 | CSROLE_PAINT);
  EXPECT_EQ(t.spaces[2].roles, CSROLE_GLYPH_D1 | CSROLE_PAINT);
  EXPECT_LT(t.spaces[0].element, -1000000000);
  EXPECT_EQ(d.color.content_roles, 0u);
  EXPECT_EQ(d.loc.element, 4);
  EXPECT_EQ(d.gstate.line_width, 1.0);
  EXPECT_EQ(name_id(d.gstate.fill.colorspace), N_DeviceGray);
  // Beyond the nesting limit a glyph procedure does not run.
  d.scope_depth = 501;
  t.spaces.clear();
  Value again = t.stream("<< >>", "0 0 m 1 1 l S");
  run_glyph_procedure(d, again, t.resources);
  EXPECT_TRUE(t.spaces.empty());
  d.scope_depth = 0;
}

TEST(Shading, ShOperator) {
  ContentDoc t;
  Value sh = t.parse("<< /S << /ShadingType 2 /ColorSpace /DeviceCMYK >> >>");
  dict_put(t.resources, N_Shading, sh);
  EXPECT_EQ(t.run("/S sh"), 0);
  ASSERT_EQ(t.spaces.size(), 1u);
  EXPECT_EQ(t.spaces[0].text, "/DeviceCMYK");
  EXPECT_EQ(t.spaces[0].roles, CSROLE_SHADING);
  EXPECT_EQ(t.doc().loc.element_kind, kElementShading);
  EXPECT_EQ(t.run("sh"), STACKUNDERFLOW);
}

} // namespace
