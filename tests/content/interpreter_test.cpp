// The interpreter over content held in memory: leftover operands, operand errors, unknown
// operators, BX/EX, endstream, marked content, elements and a /Contents array.
#include <gtest/gtest.h>

#include "content/gstate.h"
#include "content/interpreter.h"
#include "content_doc.h"
#include "support/debug_capture.h"

using namespace varnel;
using contenttest::ContentDoc;

namespace {

struct Snippet {
  const char* content;
  uint32_t mode;     // conformance mode for set_target, or 0xFF for none
  int code;          // return code expected (0 none)
  const char* trace; // the whole debug text expected
  int32_t left;      // operands left after the stream
  std::vector<int32_t> messages;
};

const Snippet kSnippets[] = {
    // Three operands before l: two are taken, the first is traced and dropped.
    {"1 2 3 l", 0xFF, 0, "Stack not empty (1 objects, last token: l)\n  STACK[0] = 1\n", 0, {}},
    {"l", 0xFF, 0, "", 0, {}},
    {"/A 1 2 6 w",
     0xFF,
     0,
     "Stack not empty (3 objects, last token: w)\n  STACK[0] = /A(40000000)\n  STACK[1] = 1\n"
     "  STACK[2] = 2\n",
     0,
     {}},
    {"w", 0xFF, STACKUNDERFLOW, "", 0, {}},
    {"/x w", 0xFF, TYPECHECK, "", 1, {}},
    {"1 2 3 4 5 cm", 0xFF, STACKUNDERFLOW, "", 5, {}},
    {"1 2 3 4 5 (x) cm", 0xFF, TYPECHECK, "", 6, {}},
    {"1 Td", 0xFF, STACKUNDERFLOW, "", 1, {}},
    {"Tr", 0xFF, STACKUNDERFLOW, "", 0, {}},
    {"gs", 0xFF, STACKUNDERFLOW, "", 0, {}},
    {"/Missing gs", 0xFF, TYPECHECK, "", 1, {}},
    {"1 BMC", 0xFF, TYPECHECK, "", 1, {}},
    {"/T 1 BDC", 0xFF, 0, "", 0, {}},
    {"1 /P DP", 0xFF, TYPECHECK, "", 2, {}},
    // Operands at the end of a stream wait for the next stream.
    {"1 2", 0xFF, 0, "", 2, {}},
    // A lone minus sign between operands: the operands reach the next operator.
    {"1 0 0 - 1 0 0 cm", 0xFF, 0, "", 0, {}},
    // Unknown operators: silent without a target, 176 under PDF/A, 177 inside BX ... EX.
    {"1 foo", 0xFF, 0, "", 0, {}},
    {"1 foo", 0x05, 0, "", 0, {176}},
    {"BX foo EX foo", 0x05, 0, "", 0, {177, 176}},
    {"EX obj BX stream", 0x05, 0, "", 0, {177, 176}},
    // endstream ends the stream: nothing after it runs.
    {"endstream 1 2 3", 0x05, 0, "", 0, {176}},
    {"endstream 1 2 3", 0xFF, 0, "", 0, {}},
};

TEST(Interpreter, SnippetTable) {
  for (const Snippet& s : kSnippets) {
    ContentDoc t;
    if (s.mode != 0xFF) set_target(t.doc(), s.mode);
    vtest::DebugCapture capture;
    int code = t.run(s.content);
    EXPECT_EQ(code, s.code) << s.content;
    EXPECT_EQ(capture.text(), s.trace) << s.content;
    EXPECT_EQ(opp, s.left) << s.content;
    EXPECT_EQ(t.messages, s.messages) << s.content;
  }
}

TEST(Interpreter, CompatDepthCountsOnAcrossStreams) {
  ContentDoc t;
  set_target(t.doc(), 0x05);
  EXPECT_EQ(t.run("EX"), 0);
  EXPECT_EQ(t.doc().compat_depth, -1);
  EXPECT_EQ(t.run("foo"), 0);
  EXPECT_EQ(t.run("BX foo"), 0);
  EXPECT_EQ(t.doc().compat_depth, 0);
  EXPECT_EQ(t.messages, (std::vector<int32_t>{177, 176}));
}

TEST(Interpreter, MatrixSplitAcrossContentsArray) {
  ContentDoc t;
  EXPECT_EQ(t.run({t.stream("<< >>", "2 0 0 3 10 20"), t.stream("<< >>", "cm 1 0 0 1 5 5 cm")}), 0);
  const double* m = t.doc().gstate.ctm;
  EXPECT_EQ(m[0], 2);
  EXPECT_EQ(m[3], 3);
  EXPECT_EQ(m[4], 20);
  EXPECT_EQ(m[5], 35);
  EXPECT_DOUBLE_EQ(t.doc().gstate.inv_ctm_det, 1.0 / 6);
}

TEST(Interpreter, LoneMinusKeepsOperands) {
  ContentDoc t;
  EXPECT_EQ(t.run("1 0 0 - 1 7 9 cm"), 0);
  EXPECT_EQ(t.doc().gstate.ctm[4], 7);
  EXPECT_EQ(t.doc().gstate.ctm[5], 9);
}

TEST(Interpreter, PathElementsAndPaintChecks) {
  ContentDoc t;
  set_debug_word(0x40);
  vtest::DebugCapture capture;
  EXPECT_EQ(t.run("0 0 m 1 1 l S S 1 0 0 rg 0 0 1 1 re f F n 0 0 m B*"), 0);
  set_debug_word(0);
  // S starts one Path element; the second S checks the colour again without a new element.
  const auto& sp = t.spaces;
  ASSERT_EQ(sp.size(), 7u);
  EXPECT_EQ(sp[0].text, "/DeviceGray");
  EXPECT_EQ(sp[0].roles, 0x1u);
  EXPECT_EQ(sp[0].element, 0);
  EXPECT_EQ(sp[1].element, 0);
  EXPECT_EQ(sp[2].text, "/DeviceRGB"); // rg
  EXPECT_EQ(sp[2].roles, 0x8000u);
  EXPECT_EQ(sp[3].element, 1); // f after re
  EXPECT_EQ(sp[4].element, 1); // F: no new path
  EXPECT_EQ(sp[5].element, 2); // B*: fill then stroke
  EXPECT_EQ(sp[5].text, "/DeviceRGB");
  EXPECT_EQ(sp[6].text, "/DeviceGray");
  EXPECT_NE(capture.text().find("RENDERPATH 1 (S)\n  Stroke colorspace: /DeviceGray(40000000)\n"),
            std::string::npos);
  EXPECT_NE(capture.text().find("RENDERPATH 2 (F)\n  Fill colorspace: /DeviceRGB(40000000)\n"),
            std::string::npos);
  EXPECT_NE(capture.text().find("RENDERPATH 11 (B*)\n"), std::string::npos);
}

TEST(Interpreter, ClipChangeEndsElementAtRestore) {
  ContentDoc t;
  EXPECT_EQ(t.run("q"), 0);
  PDFDOC& d = t.doc();
  d.loc.element_kind = kElementPath;
  Value s0 = t.stream("<< >>", "Q");
  interpret_content(d, s0);
  EXPECT_EQ(d.loc.element_kind, kElementPath); // no clip between q and Q
  int32_t before = clip_counter();
  Value s1 = t.stream("<< >>", "q 0 0 1 1 re W n");
  interpret_content(d, s1);
  EXPECT_EQ(d.gstate.clip_id, before + 1);
  d.loc.element_kind = kElementPath;
  Value s2 = t.stream("<< >>", "Q");
  interpret_content(d, s2);
  EXPECT_EQ(d.loc.element_kind, -1);
}

TEST(Interpreter, MarkedContent) {
  ContentDoc t;
  Value props = t.parse("<< /MC0 << /MCID 3 >> >>");
  dict_put(t.resources, N_Properties, props);
  EXPECT_EQ(t.run("/Span << /ActualText (x) >> BDC /P /MC0 BDC /Q 5 BDC"), 0);
  const TAGDOCSTATE& tags = t.doc().tags;
  EXPECT_EQ(t.doc().loc.depth, 3);
  EXPECT_EQ(t.doc().loc.element_kind, kElementContainer);
  ASSERT_EQ(tags.mc_depth, 3);
  EXPECT_EQ(tags.mcstack.ptr[0].properties.type, PDF_DICT);
  Value mcid = dict_get(tags.mcstack.ptr[1].properties, N_MCID);
  EXPECT_EQ(mcid->u.i, 3); // from the resources' /Properties
  EXPECT_EQ(tags.mcstack.ptr[2].properties.type, PDF_NULL);
  int32_t depth = t.doc().loc.depth;
  EXPECT_EQ(t.run("EMC EMC EMC EMC"), 0);
  EXPECT_EQ(tags.mc_depth, 0);
  EXPECT_EQ(t.doc().loc.depth, depth - 4); // the unmatched EMC lowers it too
  EXPECT_EQ(t.doc().loc.depth, -1);
}

TEST(Interpreter, GlyphAndTextOperators) {
  ContentDoc t;
  EXPECT_EQ(t.run("BT 12 TL 2 0 0 2 10 10 Tm T* 50 Tz /F1 12 Tf 3 Ts 1.6 Tr 0 -14 TD T* ET"), 0);
  // ET puts the text matrices back to the identity; the text state stays.
  const GSTATE& gs = t.doc().gstate;
  EXPECT_EQ(gs.text_line_matrix[5], 0);
  EXPECT_EQ(gs.leading, 14);
  EXPECT_EQ(gs.horizontal_scaling, 0.5);
  EXPECT_EQ(gs.text_space_matrix[0], 6);
  EXPECT_EQ(gs.text_space_matrix[3], 12);
  EXPECT_EQ(gs.text_space_matrix[5], 3);
  EXPECT_EQ(gs.render_mode, 2);
  EXPECT_EQ(gs.font.type, PDF_NAME); // not found: the name stays the font
  EXPECT_EQ(t.run("BT 2 0 0 2 10 10 Tm 12 TL T* 1 1 Td"), 0);
  EXPECT_EQ(gs.text_line_matrix[4], 12);
  EXPECT_EQ(gs.text_line_matrix[5], 10 - 24 + 2);
  EXPECT_EQ(gs.text_matrix[5], gs.text_line_matrix[5]);
  EXPECT_EQ(t.run("0 -14 TD T*"), 0);
  EXPECT_EQ(gs.text_line_matrix[5], -28); // each run starts from a reset state
}

} // namespace
