// The element rules of the structure walk: headings, nesting, the list and table counters,
// attributes, alternate text of figures, formulas and annotations, and figure boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/names.h"
#include "core/value_text.h"
#include "support/support.h"
#include "support/value_builders.h"
#include "tag_check_doc.h"
#include "tagged/element_rules.h"
#include "tagged/tagging.h"

using namespace varnel;
using namespace tagtest;
using checktest::Host;

namespace {

// A Document holding the elements (object texts, 5 onwards), checked with the mode; the codes
// reported, notices included.
// The Document holds the first `top` elements.
std::vector<int32_t> check_elements(const std::vector<std::string>& elements, uint32_t mode,
                                    size_t top = 1) {
  // Object 3 is the structure tree root and 4 the Document. Elements outside the first `top` are
  // reached just through the references in other elements' /K.
  TaggedFile f;
  f.root = "/K 4 0 R";
  std::string k;
  for (size_t i = 0; i < top; ++i)
    k += std::to_string(5 + i) + " 0 R ";
  f.objects = {"<< /Type /StructElem /S /Document /P 3 0 R /K [" + k + "] >>"};
  f.objects.insert(f.objects.end(), elements.begin(), elements.end());
  auto doc = open_tagged(f, mode);
  check_tags(*doc);
  // Reads what the host recorded, so the caller must have a Host alive before calling.
  return codes(true);
}

std::string heading(const char* type) {
  return std::string("<< /Type /StructElem /S /") + type + " /K 0 >>";
}

// 459 is a first heading that is not H1, 307 a skipped level, 496 a mix of H with numbered
// headings and 158 a type that is not standard. H3, H4, H6 give 459 for the start and 307 for the
// step from 4 to 6. H99999999999 still counts as a heading with a level far too deep, so it gives
// 307 as well as 158.
TEST(ElementRules, Headings) {
  const struct {
    std::vector<const char*> levels;
    std::vector<int32_t> codes;
  } cases[] = {
      {{"H1", "H2", "H2", "H3"}, {}},
      {{"H1", "H2", "H3", "H1"}, {}}, // going back up is silent
      {{"H2"}, {459}},
      {{"H1", "H3"}, {307}},
      {{"H", "H1"}, {496}},
      {{"H", "H"}, {}},
      {{"H3", "H4", "H6"}, {459, 307}},
      {{"Heading", "H1a"}, {158, 158}}, // no headings, and no standard types
      {{"H1", "H99999999999"}, {307, 158}},
  };
  for (const auto& c : cases) {
    // The headings are siblings in the Document, so their order in the list is the reading order
    // the rule follows.
    std::vector<std::string> elements;
    for (const char* l : c.levels)
      elements.push_back(heading(l));
    // A new host for each case, so that the codes of the previous one are not counted again.
    Host host;
    EXPECT_EQ(check_elements(elements, kPdfUA1, elements.size()), c.codes) << c.levels.size();
  }
  // The accessibility target counts the headings of the document: none is 456.
  Host host;
  // Counts one code rather than comparing the list, because this target may report other things
  // about so small a document.
  auto got = check_elements({"<< /Type /StructElem /S /P /K 0 >>"}, kAccess);
  EXPECT_EQ(std::count(got.begin(), got.end(), 456), 1);
}

// The re-check after repair judges the headings again from the start: a first heading H2
// stays reported and the conversion does not conform.
TEST(ElementRules, RecheckReportsTheFirstHeadingAgain) {
  Host host;
  TaggedFile f;
  // Key 0 of the ParentTree leads to an array whose entry for MCID 0 is element 5, which ties the
  // marked title to its H2.
  f.root = "/K 4 0 R /ParentTree << /Nums [0 [5 0 R]] >>";
  f.objects = {"<< /Type /StructElem /S /Document /P 3 0 R /K [5 0 R] >>",
               "<< /Type /StructElem /S /H2 /P 4 0 R /Pg 6 0 R /K 0 >>"};
  // The mark makes the title real tagged content, so the heading level is what stays wrong.
  f.contents = {"/H2 << /MCID 0 >> BDC BT /F1 12 Tf (Title) Tj ET EMC"};
  f.catalog += " /ViewerPreferences << /DisplayDocTitle true >>";
  const std::string dir = vtest::temp_dir();
  vtest::write_file(dir + "/in.pdf", f.text());
  VARNEL_CALLBACKS cb = Host::table();
  // -1 is the result for a conversion that does not conform: the file is processed, but a heading
  // level is not something the repair changes.
  EXPECT_EQ(SavePDFA(&cb, (dir + "/in.pdf").c_str(), (dir + "/out.pdf").c_str(), "", 0x0B000000),
            -1);
  // If the walk kept its heading state from the check, the second run would see H2 after H2 and
  // stay silent, and the count would be 1.
  EXPECT_EQ(count(459, 4), 2); // the check, then the re-check
  EXPECT_EQ(count(131), 0);    // the text is tagged
}

// Two kinds of rule meet here. Some look from the kid to its parent, such as 308 for an LBody
// outside LI; others look from the parent to its kids, such as 325 for a wrong kid of L. A TD
// directly in a Table breaks one of each and gives 310 and 458.
TEST(ElementRules, Nesting) {
  const std::string E = "<< /Type /StructElem /S /";
  // Elements are numbered from 5 in the order listed, so "6 0 R" in the first one is the second. A
  // Caption is accepted in L once and before the items: after an LI, or after another Caption, it
  // gives 325.
  const struct {
    const char* what;
    std::vector<std::string> elements; // 5... ; the Document holds 5
    std::vector<int32_t> codes;
    const char* text; // text of the last code
  } cases[] = {
      {"LBody outside LI", {E + "P /K 6 0 R >>", E + "LBody /K 0 >>"}, {308}, nullptr},
      {"LI outside L", {E + "Div /K 6 0 R >>", E + "LI /K 0 >>"}, {309}, nullptr},
      {"TD in Table", {E + "Table /K 6 0 R >>", E + "TD /K 0 >>"}, {310, 458}, "TD"},
      {"TR in Div", {E + "Div /K 6 0 R >>", E + "TR /K 0 >>"}, {311}, nullptr},
      {"Span in L", {E + "L /K 6 0 R >>", E + "Span /K 0 >>"}, {325}, "Span"},
      {"P in LI", {E + "L /K 6 0 R >>", E + "LI /K 7 0 R >>", E + "P /K 0 >>"}, {327}, "P"},
      {"P in TR", {E + "Table /K 6 0 R >>", E + "TR /K 7 0 R >>", E + "P /K 0 >>"}, {457}, "P"},
      {"a well-formed list and table",
       {E + "Div /K [6 0 R 9 0 R] >>", E + "L /K 7 0 R >>", E + "LI /K [8 0 R] >>",
        E + "LBody /K 0 >>", E + "Table /K [10 0 R] >>", E + "TR /K [11 0 R] >>", E + "TH /K 1 >>"},
       {},
       nullptr},
      {"Caption first in L",
       {E + "L /K [6 0 R 7 0 R] >>", E + "Caption /K 0 >>", E + "LI /K 8 0 R >>",
        E + "Lbl /K 1 >>"},
       {},
       nullptr},
      {"Caption after LI",
       {E + "L /K [6 0 R 7 0 R] >>", E + "LI /K 8 0 R >>", E + "Caption /K 0 >>",
        E + "LBody /K 1 >>"},
       {325},
       "Caption"},
      {"two Captions",
       {E + "L /K [6 0 R 7 0 R 8 0 R] >>", E + "Caption /K 0 >>", E + "Caption /K 1 >>",
        E + "LI /K 9 0 R >>", E + "LBody /K 2 >>"},
       {325},
       "Caption"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Host host;
    std::vector<int32_t> got;
    // 407, the code FigureBoundingBox counts, is left out so that the comparison covers the
    // nesting codes alone.
    for (int32_t code : check_elements(c.elements, kPdfUA1))
      if (code != 407) got.push_back(code);
    EXPECT_EQ(got, c.codes);
    // The cases without codes have no text either, so back() is not called on an empty list.
    if (c.text) EXPECT_EQ(text(c.codes.back()), c.text);
    // The report must name the misplaced element. Object 5 is the outermost one, which would be
    // the wrong place to look.
    if (!c.codes.empty()) EXPECT_GT(object_of(c.codes[0]), 5);
  }
}

// A Figure is accepted with /Placement /Inline inside a P. Without a /Placement in a Div, or as a
// block in H1, it gives 491. An element other than Document at the root gives 495, and a Document
// further down gives 494.
TEST(ElementRules, NestingNotices) {
  const std::string E = "<< /Type /StructElem /S /";
  const struct {
    const char* what;
    std::string root_kids;
    std::vector<std::string> objects; // 4...
    std::vector<int32_t> notices;
  } cases[] = {
      {"P at the root", "4 0 R", {E + "P /K 0 >>"}, {495}},
      {"Document in Div", "4 0 R", {E + "Div /K 5 0 R >>", E + "Document /K 0 >>"}, {495, 494}},
      {"Figure inline in P",
       "4 0 R",
       {E + "Document /K 5 0 R >>", E + "P /K 6 0 R >>",
        E + "Figure /Alt (x) /A << /O /Layout /Placement /Inline /BBox [0 0 1 1] >> /K 0 >>"},
       {}},
      {"Figure in Div without Placement",
       "4 0 R",
       {E + "Document /K 5 0 R >>", E + "Div /K 6 0 R >>",
        E + "Figure /Alt (x) /A << /O /Layout /BBox [0 0 1 1] >> /K 0 >>"},
       {491}},
      {"Figure block in H1",
       "4 0 R",
       {E + "Document /K 5 0 R >>", E + "H1 /K 6 0 R >>",
        E + "Figure /Alt (x) /A << /O /Layout /Placement /Block /BBox [0 0 1 1] >> /K 0 >>"},
       {491}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Host host;
    TaggedFile f;
    f.root = "/K " + c.root_kids;
    // Unlike in check_elements the list starts at object 4, because several cases need to choose
    // what stands directly under the root.
    f.objects = c.objects;
    auto doc = open_tagged(f, kPdfUA1);
    check_tags(*doc);
    std::vector<int32_t> notices;
    for (const CHECKMSG& m : Host::messages) {
      // 0x10 marks a notice. Checking it on each message means an error in one of these cases
      // fails even if its code happens to be expected.
      EXPECT_EQ(m.flags, 0x10u) << m.code;
      notices.push_back(m.code);
    }
    EXPECT_EQ(notices, c.notices);
    // Notices must not add to either counter, since they do not make the document fail.
    EXPECT_EQ(doc->errors + doc->fixable, 0);
  }
}

// The list and table counters (accessibility target): each L, LI and Table counts its own
// kids, so an inner list without items does not make its outer list empty.
TEST(ElementRules, ListAndTableCounters) {
  // In the nested list object 5 has an item, 6 has a body and 8 is the empty inner list, so 324
  // names 8 alone. In the nested table the TH belongs to the inner Table 8; the outer one, 5, must
  // not borrow it and gets 313.
  const std::string E = "<< /Type /StructElem /S /";
  const struct {
    const char* what;
    std::vector<std::string> elements;
    std::vector<int32_t> codes; // 324, 326 and 313 only, with their objects
    std::vector<int32_t> objects;
  } cases[] = {
      {"nested list without items",
       {E + "L /K 6 0 R >>", E + "LI /K 7 0 R >>", E + "LBody /K 8 0 R >>", E + "L /K 0 >>"},
       {324},
       {8}},
      {"item without parts", {E + "L /K 6 0 R >>", E + "LI /K 0 >>"}, {326}, {6}},
      {"table without headers",
       {E + "Table /K 6 0 R >>", E + "TR /K 7 0 R >>", E + "TD /K 0 >>"},
       {313},
       {5}},
      {"headers in a nested table only",
       {E + "Table /K 6 0 R >>", E + "TR /K 7 0 R >>", E + "TD /K 8 0 R >>",
        E + "Table /K 9 0 R >>", E + "TR /K 10 0 R >>", E + "TH /K 0 >>"},
       {313},
       {5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Host host;
    // The returned codes are not enough here, because the object of each report matters too. Both
    // are read from the host's messages below.
    check_elements(c.elements, kAccess);
    std::vector<int32_t> got, objects;
    // The accessibility target may report more about these fragments, so the three counter codes
    // are picked out.
    for (const CHECKMSG& m : Host::messages)
      if (m.code == 324 || m.code == 326 || m.code == 313) {
        got.push_back(m.code);
        objects.push_back(m.object);
      }
    // The two lists are filled in step, so equal positions belong to the same report.
    EXPECT_EQ(got, c.codes);
    EXPECT_EQ(objects, c.objects);
  }
}

// Attributes are looked up key by key. /A is asked first, and the classes in /C are used just for
// what it lacks: with Block on /A and the class Low, /Placement is Block but /BBox still comes
// from Low.
TEST(ElementRules, AttributesOnAOverClasses) {
  Host host;
  TaggedFile f;
  // No elements are needed, since the lookup is called directly on parsed dictionaries. Other
  // holds its attributes in an array and Low as a plain dictionary, so both forms of a class are
  // covered.
  f.root = "/K [] /ClassMap << /Low << /O /Layout /Placement /Inline /BBox [1 2 3 4] >> "
           "/Other [<< /O /Table /Summary (s) >>] >>";
  auto doc = open_tagged(f, kPdfUA1);
  // Where /A holds two Layout dictionaries with the same key, the later one wins, so Inline
  // followed by Block gives Block. `found` is the beginning of the value's text form, and null
  // means that nothing may be found.
  const struct {
    const char* element;
    BUILTIN_NAME key;
    const char* found;
  } cases[] = {
      {"<< /A [<< /O /Layout /Placement /Inline >> << /O /Layout /Placement /Block >>] >>",
       N_Placement, "/Block"},
      {"<< /A [<< /O /Layout /Placement /Block >> 0 << /O /Table /Placement /Inline >>] >>",
       N_Placement, "/Block"}, // revision numbers and other owners are passed over
      {"<< /A << /O /Layout /Placement /Block >> /C /Low >>", N_Placement, "/Block"},
      {"<< /C /Low >>", N_Placement, "/Inline"},
      {"<< /A << /O /Layout /Placement /Block >> /C /Low >>", N_BBox, "-array:4"},
      {"<< /C [/Other /Low] >>", N_BBox, "-array:4"},
      {"<< /C [/Missing] >>", N_BBox, nullptr},
      {"<< /A << /O /Table /BBox [0 0 1 1] >> >>", N_BBox, nullptr},
  };
  for (const auto& c : cases) {
    Value v = find_struct_attribute(*doc, vtest::parse_value(*doc, c.element), N_Layout, c.key);
    // A missing class, or an attribute of another owner such as Table, must give null. Found
    // values are matched by prefix, so "-array:4" checks that an array of four came back without
    // spelling out its elements.
    if (!c.found)
      EXPECT_EQ(v.type(), PDF_NULL) << c.element;
    else
      EXPECT_EQ(std::string(value_to_text(v)).rfind(c.found, 0), 0u) << c.element;
  }
}

// Figures, formulas and annotations need alternate text; PDF/UA takes an ActualText string
// (empty too) for a figure or formula, and annotations that no viewer shows need none.
TEST(ElementRules, AlternateText) {
  const std::string E = "<< /Type /StructElem /S /";
  // Supplies the placement and the box that the other figure rules ask for, so the cases differ in
  // their alternate text.
  const std::string Box = " /A << /O /Layout /Placement /Block /BBox [0 0 1 1] >>";
  // An /Alt that is empty, or holds nothing but the bytes FE FF, counts as missing. For
  // annotations the outcome depends on visibility: /F 2 is the hidden flag and needs no text. A
  // rectangle from 300 on counts as off the page, while one starting at 200.5 still counts as
  // visible and is reported.
  const struct {
    const char* what;
    uint32_t mode;
    std::string element; // object 5
    int32_t code;        // 0, 132 or 318
  } cases[] = {
      {"Figure with Alt", kPdfUA1, E + "Figure /Alt (a)" + Box + " /K 0 >>", 0},
      {"Figure with empty Alt", kPdfUA1, E + "Figure /Alt ()" + Box + " /K 0 >>", 132},
      {"Figure with Alt FE FF", kPdfUA1, E + "Figure /Alt <FEFF>" + Box + " /K 0 >>", 132},
      {"Figure with ActualText", kPdfUA1, E + "Figure /ActualText (a)" + Box + " /K 0 >>", 0},
      {"Figure with empty ActualText", kPdfUA1, E + "Figure /ActualText ()" + Box + " /K 0 >>", 0},
      {"Figure with indirect ActualText", kPdfUA1, E + "Figure /ActualText 6 0 R" + Box + " >>", 0},
      {"Formula with empty ActualText", kPdfUA1, E + "Formula /ActualText () /K 0 >>", 0},
      {"Figure, ActualText, access", kAccess, E + "Figure /ActualText ()" + Box + " /K 0 >>", 318},
      {"Formula, access", kAccess, E + "Formula /K 0 >>", 132},
      {"Link needs none", kPdfUA1, E + "Link /K 0 >>", 0},
      {"Annot with annotation Contents", kPdfUA1,
       E + "Annot /K << /Type /OBJR /Obj << /Subtype /Text /Contents (c) >> >> >>", 0},
      {"Annot of a visible annotation", kPdfUA1,
       E + "Annot /K << /Type /OBJR /Pg 8 0 R /Obj << /Subtype /Text /Rect [10 10 20 20] >> >> >>",
       132},
      {"Annot of a hidden annotation", kPdfUA1,
       E + "Annot /K << /Type /OBJR /Obj << /Subtype /Text /F 2 /Rect [10 10 20 20] >> >> >>", 0},
      {"Annot off its page", kPdfUA1,
       E + "Annot /K [<< /Type /OBJR /Pg 8 0 R /Obj << /Subtype /Text /Rect [300 300 320 320] "
           ">> >>] >>",
       0},
      {"Annot just beside its page", kPdfUA1,
       E + "Annot /K [<< /Type /OBJR /Pg 8 0 R /Obj << /Subtype /Text /Rect [200.5 10 220 20] "
           ">> >>] >>",
       132},
      {"Annot of no annotation", kPdfUA1, E + "Annot /K 0 >>", 132},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Host host;
    TaggedFile f;
    f.root = "/K 4 0 R";
    // Object 6 is the string that the indirect /ActualText case refers to, and 7 is there so that
    // the page becomes object 8.
    f.objects = {E + "Document /K 5 0 R >>", c.element, "(text)", E + "P /K 1 >>"};
    // The cases write "/Pg 8 0 R" as text, so they would test something else if the page had
    // another number.
    ASSERT_EQ(f.page(0), 8);
    auto doc = open_tagged(f, c.mode);
    check_tags(*doc);
    // Adding both codes shows that a case gives one of them and not the two together, and that a
    // case with 0 gives neither.
    EXPECT_EQ(count(132) + count(318), c.code ? 1 : 0);
    if (c.code) {
      EXPECT_EQ(count(c.code, 4), 1);
      EXPECT_EQ(object_of(c.code), 5);
    }
  }
}

// The box is demanded when the figure has a /Pg and its content lies on that one page. With a kid
// on a second page, or without a /Pg of its own, nothing is reported.
TEST(ElementRules, FigureBoundingBox) {
  const std::string E = "<< /Type /StructElem /S /Figure /Alt (a) ";
  // The /MCR kid with its own /Pg is what moves content to another page: object 8 is the first
  // page and 10 the second. A /BBox counts only under the owner /Layout, so the one under /List
  // does not help.
  const struct {
    const char* what;
    std::string figure;
    int reports;
  } cases[] = {
      {"no box, one page", E + "/Pg 8 0 R /K [0 << /Type /MCR /Pg 8 0 R /MCID 1 >>] >>", 1},
      {"no box, two pages", E + "/Pg 8 0 R /K [0 << /Type /MCR /Pg 10 0 R /MCID 1 >>] >>", 0},
      {"no box, no page of its own", E + "/K << /Type /MCR /Pg 8 0 R /MCID 1 >> >>", 0},
      {"a Layout BBox", E + "/A << /O /Layout /BBox [0 0 9 9] >> /Pg 8 0 R /K 0 >>", 0},
      {"a BBox of another owner", E + "/A << /O /List /BBox [0 0 9 9] >> /Pg 8 0 R /K 0 >>", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Host host;
    TaggedFile f;
    f.root = "/K 4 0 R";
    // The two nulls fill objects 6 and 7, so that the first page is object 8 as the cases write
    // it.
    f.objects = {"<< /Type /StructElem /S /Document /K 5 0 R >>", c.figure, "null", "null"};
    // One entry for each page. The streams can be empty because this rule goes by the structure
    // elements, not by the marks in the content.
    f.contents = {"", ""};
    auto doc = open_tagged(f, kPdfUA1);
    check_tags(*doc);
    EXPECT_EQ(count(407, 4), c.reports);
  }
}

} // namespace
