// Graphics state, colour operators and ExtGState handlers.
#include <gtest/gtest.h>

#include "content/color_ops.h"
#include "content/gstate.h"
#include "content/interpreter.h"
#include "content/resources.h"
#include "content_doc.h"
#include "support/debug_capture.h"

using namespace varnel;
using contenttest::ContentDoc;

namespace {

// The run leaves a scaled matrix, an RGB fill, a changed line width and text settings, and two
// unmatched saves; reset_gstate has to undo them and drop the saved states without any Q.
TEST(GState, ResetState) {
  ContentDoc t;
  EXPECT_EQ(t.run("2 0 0 2 0 0 cm 1 0 0 rg 5 w 3 Ts 50 Tz q q"), 0);
  reset_gstate(t.doc());
  const GSTATE& gs = t.doc().gstate;
  EXPECT_EQ(name_id(gs.fill.colorspace), N_DeviceGray);
  EXPECT_EQ(name_id(gs.stroke.colorspace), N_DeviceGray);
  EXPECT_EQ(gs.ctm[0], 1);
  EXPECT_EQ(gs.inv_ctm_det, 1.0);
  EXPECT_EQ(gs.line_width, 1.0);
  EXPECT_EQ(gs.horizontal_scaling, 1.0);
  EXPECT_EQ(gs.text_space_matrix[3], 1);
  EXPECT_EQ(t.doc().gstack_depth, 0);
}

// inv_ctm_det is 1 / det, except that a zero or nearly zero determinant gives 1e10, which avoids a
// division by zero. Starting from the identity makes the case's matrix the whole CTM: 0.5 * -1
// gives det -0.5 and inverse -2, and 2 * 2 - 1 * 1 = 3 gives 1/3.
TEST(GState, DeterminantClamp) {
  struct Case {
    double m[6];
    double inv;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0}, 1e10},
      {{1e-11, 0, 0, -1, 0, 0}, 1e10}, // det -1e-11: the sign is lost
      {{0.5, 0, 0, -1, 0, 0}, -2},
      {{2, 1, 1, 2, 0, 0}, 1.0 / 3},
  };
  for (const Case& c : cases) {
    GSTATE gs{};
    identity_matrix(gs.ctm);
    concat_ctm(gs, c.m);
    EXPECT_DOUBLE_EQ(gs.inv_ctm_det, c.inv);
  }
}

TEST(GState, ConcatOrder) {
  GSTATE gs{};
  identity_matrix(gs.ctm);
  const double scale[6] = {2, 0, 0, 3, 10, 20};
  const double move[6] = {1, 0, 0, 1, 5, 7};
  concat_ctm(gs, scale);
  concat_ctm(gs, move); // the operand matrix times the old one
  // 5 * 2 + 10 = 20 here and 7 * 3 + 20 = 41 on the next line; the other order would give 15 and
  // 27.
  EXPECT_EQ(gs.ctm[4], 20);
  EXPECT_EQ(gs.ctm[5], 41);
}

// The stack holds 32 states: the 33rd q leaves the depth at 32, and one Q more than that must end
// at depth 0 without throwing.
TEST(GState, ThirtyThreeSavesAndRestores) {
  ContentDoc t;
  std::string content;
  for (int i = 0; i < 33; ++i)
    content += "q " + std::to_string(i + 1) + " w ";
  EXPECT_EQ(t.run(content), 0);
  PDFDOC& d = t.doc();
  EXPECT_EQ(d.gstack_depth, 32);
  for (int i = 0; i < 33; ++i) {
    // Each Q goes straight to interpret_content, since run() would first reset the state and empty
    // the stack.
    Value s = t.stream("<< >>", "Q");
    interpret_content(d, s);
  }
  EXPECT_EQ(d.gstack_depth, 0);
  EXPECT_EQ(d.gstate.line_width, 1.0); // the state saved by the first q
}

TEST(GState, CopyOntoItselfKeepsValues) {
  ContentDoc t;
  PDFDOC& d = t.doc();
  reset_gstate(d);
  // The state holds the only references to a new array.
  Value cs = t.parse("[/Indexed /DeviceRGB 1 <000000FFFFFF>]");
  assign_value(d.gstate.fill.colorspace, cs);
  assign_value(d.gstate.font, cs);
  cs = Value();
  // If the copy released its target before taking references to the source, this would free the
  // array, as no reference outside the state is left.
  copy_gstate(d.gstate, d.gstate);
  EXPECT_EQ(d.gstate.fill.colorspace.type, PDF_ARRAY);
  EXPECT_EQ(value_length(d.gstate.fill.colorspace), 4);
  // A slot holding the same bodies as the current state: copying keeps both alive.
  copy_gstate(d.gstack[0], d.gstate);
  copy_gstate(d.gstate, d.gstack[0]);
  // Four references: colour space and font, each in the state and in the slot. A reference leaked
  // or lost by the self-copy would change the count.
  EXPECT_EQ(d.gstate.font.u.array->nrefs, 4);
  release_gstate(d.gstack[0]);
  EXPECT_EQ(value_length(d.gstate.font), 4);
}

// A pattern space with an underlying space counts that space's components plus one for the pattern
// name, so CMYK gives 5. DeviceN counts its names, and an ICC /N of 2.6 rounds to 3. An unknown
// name or a plain number gives 0, while a missing /N or a DeviceN without a name array throws.
TEST(ColorOps, Components) {
  ContentDoc t;
  struct Case {
    const char* space;
    int32_t n;
    int code;
  } cases[] = {
      {"/DeviceGray", 1, 0},
      {"/RGB", 3, 0},
      {"/CMYK", 4, 0},
      {"/Pattern", 1, 0},
      {"[/Pattern]", 1, 0},
      {"[/Pattern /DeviceCMYK]", 5, 0},
      {"[/Indexed /DeviceRGB 1 <00>]", 1, 0},
      {"[/Lab << >>]", 3, 0},
      {"[/DeviceN [/A /B /C] /DeviceCMYK null]", 3, 0},
      {"[/NChannel [/A] /DeviceCMYK null]", 0, 0},
      {"[/ICCBased << /N 4 >>]", 4, 0},
      {"[/ICCBased << /N 2.6 >>]", 3, 0},
      {"[/ICCBased << >>]", 0, TYPECHECK},
      {"[/DeviceN /A /DeviceCMYK null]", 0, TYPECHECK},
      {"/Unknown", 0, 0},
      {"12", 0, 0},
  };
  for (const Case& c : cases) {
    Value cs = t.parse(c.space);
    int code = 0;
    int32_t n = -1;
    try {
      n = colorspace_components(cs);
    } catch (const VarnelError& e) {
      code = e.code;
    }
    EXPECT_EQ(code, c.code) << c.space;
    if (!c.code) EXPECT_EQ(n, c.n) << c.space;
  }
  EXPECT_TRUE(is_cmyk_space(t.parse("[/ICCBased << /N 4 >>]")));
  EXPECT_TRUE(is_cmyk_space(t.parse("[/CMYK]")));
  EXPECT_FALSE(is_cmyk_space(t.parse("/DeviceRGB")));
}

TEST(ColorOps, OperatorsAndPatterns) {
  ContentDoc t;
  Value cs = t.parse("<< /One [/DeviceRGB] /PR [/Pattern /DeviceRGB] >>");
  dict_put(t.resources, N_ColorSpace, cs);
  Value pat = t.parse("<< /P1 << /PatternType 1 /PaintType 1 >> /P2 << /PatternType 1 "
                      "/PaintType 2 >> >>");
  dict_put(t.resources, N_Pattern, pat);
  // A one-element array becomes its element; the colour operator's check has its role.
  EXPECT_EQ(t.run("/One CS"), 0);
  EXPECT_EQ(name_id(t.doc().gstate.stroke.colorspace), N_DeviceRGB);
  ASSERT_EQ(t.spaces.size(), 1u);
  EXPECT_EQ(t.spaces[0].text, "/DeviceRGB");
  EXPECT_EQ(t.spaces[0].roles, 0x8000u);
  // A pattern name with a DeviceRGB fill: the space becomes /Pattern; a coloured pattern takes
  // only its name, so the three numbers before it are left.
  EXPECT_EQ(t.run("1 0 0 rg 7 8 9 /P1 scn"), 0);
  EXPECT_EQ(name_id(t.doc().gstate.fill.colorspace), N_Pattern);
  EXPECT_EQ(t.doc().gstate.fill.pattern.type, PDF_DICT);
  // An uncoloured pattern in [/Pattern /DeviceRGB] takes four operands.
  EXPECT_EQ(t.run("/PR cs 1 2 3 /P2 scn 5 6 7 1 2 3 /P2 scn"), 0);
  EXPECT_EQ(opp, 0);
  // G and g check nothing; K and k do.
  t.spaces.clear();
  EXPECT_EQ(t.run("0.5 G 0.5 g 0 0 0 1 K 0 0 0 1 k"), 0);
  ASSERT_EQ(t.spaces.size(), 2u);
  EXPECT_EQ(t.spaces[1].text, "/DeviceCMYK");
  // scn with a pattern space and no operand at all.
  EXPECT_EQ(t.run("/Pattern cs scn"), STACKUNDERFLOW);
}

// /A and /B hold the same keys in opposite order and must agree: /op decides the fill whichever
// comes first, while /OP alone, as in /C, sets both. The TYPECHECK rows are a /Font array without
// a size, a name not in the resources and an entry that is no dictionary.
TEST(ExtGState, OverprintAndFont) {
  ContentDoc t;
  Value gs = t.parse("<< /A << /OP true /op false >> /B << /op false /OP true >> "
                     "/C << /OP true >> /F1 << /Font [/Fx 9] /LW 4 >> /F2 << /Font [/Fx] >> "
                     "/N 5 >>");
  dict_put(t.resources, N_ExtGState, gs);
  struct Case {
    const char* content;
    int code;
    int32_t stroke_op, fill_op;
  } cases[] = {
      {"/A gs", 0, 1, 0},
      {"/B gs", 0, 1, 0},
      {"/C gs", 0, 1, 1},
      {"/F2 gs", TYPECHECK, 0, 0},
      {"/Nope gs", TYPECHECK, 0, 0},
      {"/N gs", TYPECHECK, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t.run(c.content), c.code) << c.content;
    if (c.code) continue;
    EXPECT_EQ(t.doc().gstate.stroke.overprint, c.stroke_op) << c.content;
    EXPECT_EQ(t.doc().gstate.fill.overprint, c.fill_op) << c.content;
  }
  // run() does not drop operands, so whatever the failed cases left is cleared before the next
  // run.
  opstack_pop(opp);
  EXPECT_EQ(t.run("/F1 gs"), 0);
  EXPECT_EQ(t.doc().gstate.text_space_matrix[3], 9);
  EXPECT_EQ(t.doc().gstate.line_width, 4);
  ASSERT_EQ(t.doc().gstate.font.type, PDF_NAME);
  EXPECT_STREQ(t.doc().gstate.font.u.name->text, "Fx");
}

// /OPM 1 with a DeviceCMYK stroke and overprint on is reported and set to 0 under mode 0x05, and
// left alone under 0x00. The value is read back through gs because the fix edits the resource
// dictionary itself, not just the graphics state.
TEST(ExtGState, OverprintModeFixUnderPdfa2) {
  for (uint32_t mode : {0x05u, 0x00u}) {
    ContentDoc t;
    set_target(t.doc(), mode);
    Value gs = t.parse("<< /O << /OPM 1 /OP true >> >>");
    dict_put(t.resources, N_ExtGState, gs);
    EXPECT_EQ(t.run("/O gs 0 0 0 1 K 0 0 m 1 1 l S"), 0);
    Value o = dict_get(dict_get(gs, N_O), N_OPM);
    if (mode == 0x05) {
      EXPECT_EQ(t.messages, std::vector<int32_t>{237});
      EXPECT_EQ(o->u.i, 0);
    } else {
      EXPECT_TRUE(t.messages.empty());
      EXPECT_EQ(o->u.i, 1);
    }
  }
}

} // namespace

namespace {

// The XObject category exists, so /Nope is traced as an ordinary lookup; Font and ColorSpace are
// absent and give the category message. None of these missing names ends the run, so one run
// yields all four traces.
TEST(Resources, LookupTraces) {
  ContentDoc t;
  Value xobjects = t.parse("<< /Im << /Subtype /Image /Width 1 /Height 1 >> >>");
  dict_put(t.resources, N_XObject, xobjects);
  set_debug_word(0x10);
  vtest::DebugCapture capture;
  EXPECT_EQ(t.run("/Im Do /Nope Do /F1 1 Tf /CS0 cs"), 0);
  set_debug_word(0);
  const std::string& s = capture.text();
  EXPECT_NE(s.find("Resource lookup /Im("), std::string::npos) << s;
  EXPECT_NE(s.find("Resource lookup /Nope"), std::string::npos) << s;
  EXPECT_NE(s.find("No Font category looking up /F1"), std::string::npos) << s;
  EXPECT_NE(s.find("No ColorSpace category looking up /CS0"), std::string::npos) << s;
}

} // namespace
