// Page-level structure of a tagged page: the tab order by target, and each annotation's
// /StructParent, the structure element above it and its alternate text.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/builtin_names.h"
#include "core/dict.h"
#include "core/document_ops.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "pdfa/fix_gate.h"
#include "support/support.h"
#include "support/value_builders.h"
#include "tag_check_doc.h"
#include "tagged/page_structure.h"
#include "tagged/tagging.h"

using namespace varnel;
using namespace tagtest;
using checktest::Host;

namespace {

struct Finding {
  int32_t code;
  uint32_t flags;
  bool operator==(const Finding&) const = default;
};

std::vector<Finding> findings() {
  std::vector<Finding> out;
  for (const CHECKMSG& m : Host::messages)
    out.push_back({m.code, m.flags});
  return out;
}

std::string dump(const std::vector<Finding>& f) {
  std::string s;
  for (const Finding& x : f)
    s += std::to_string(x.code) + "/" + std::to_string(x.flags) + " ";
  return s;
}

// The page's /Tabs after the check: its name, "" when it has none.
std::string page_tabs(PDFDOC& doc) {
  Value page = get_page(doc, 0);
  Value tabs = dict_get(page, N_Tabs);
  if (resolve_ref(tabs) != PDF_NAME) return "";
  return name_id(tabs) == N_S ? "S" : name_id(tabs) == N_W ? "W" : "other";
}

void check_first_page(PDFDOC& doc) {
  Value page = get_page(doc, 0);
  check_page_structure(doc, page);
}

// The tab-order rule by target, with and without annotations, for each /Tabs; the repair puts
// /Tabs /S into the page, the accessibility target leaves the page as it is.
TEST(PageStructure, TabOrderByTarget) {
  const struct {
    uint32_t mode;
    bool annots;
    const char* tabs; // the page's /Tabs entry, "" for none
    std::vector<Finding> found;
    const char* after;
  } cases[] = {
      {kPdfUA1, true, "/S", {}, "S"},         {kPdfUA1, true, "/W", {{298, 1}}, "S"},
      {kPdfUA1, true, "/R", {{298, 1}}, "S"}, {kPdfUA1, true, "", {{298, 1}}, "S"},
      {kPdfUA1, false, "/S", {}, "S"},        {kPdfUA1, false, "/W", {{298, 16}}, "S"},
      {kPdfUA1, false, "", {{298, 16}}, "S"}, {kAccess, true, "/S", {}, "S"},
      {kAccess, true, "/W", {{298, 4}}, "W"}, {kAccess, false, "", {{298, 4}}, ""},
      {kPdfUA2, true, "/S", {}, "S"},         {kPdfUA2, true, "/W", {}, "W"},
      {kPdfUA2, true, "/A", {}, "other"},     {kPdfUA2, true, "/R", {{498, 1}}, "S"},
      {kPdfUA2, true, "", {{498, 1}}, "S"},   {kPdfUA2, false, "/R", {}, "other"},
      {kPdfUA2, false, "", {}, ""},           {kPdfA1a, true, "", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + (c.annots ? " annots " : " none ") + c.tabs);
    Host host;
    TaggedFile f;
    // A Popup has its place through its parent: it is passed over by the annotation rules.
    f.objects = {"<< /Type /Annot /Subtype /Popup /Rect [0 0 9 9] >>"};
    f.page_entries = {std::string(c.annots ? "/Annots [4 0 R] " : "/Annots [] ") +
                      (*c.tabs ? std::string("/Tabs ") + c.tabs : "")};
    auto doc = open_tagged(f, c.mode);
    check_first_page(*doc);
    EXPECT_EQ(findings(), c.found) << dump(findings());
    EXPECT_EQ(page_tabs(*doc), c.after);
  }
}

// One annotation (object 5) on a page with /Tabs /S; /StructParent 7 names element 6 in the
// ParentTree, element 4 is the Document and 7... are further elements from the case. /Link1
// and /Field are role-mapped to Link and Form.
struct AnnotCase {
  const char* what;
  uint32_t mode;
  std::string annot;                 // entries of the annotation dictionary
  std::vector<std::string> elements; // objects 6, 7, ...
  std::vector<int32_t> codes;
  std::string page = "/Tabs /S /Annots [5 0 R]"; // entries of the page besides its crop box
};

const std::string kE = "<< /Type /StructElem /S /";

std::vector<int32_t> check_annotation(const AnnotCase& c) {
  TaggedFile f;
  f.root = "/K 4 0 R /ParentTree << /Nums [7 6 0 R] >> /RoleMap << /Link1 /Link /Field /Form >>";
  f.objects = {kE + "Document /P 3 0 R /K [6 0 R] >>", "<< /Type /Annot " + c.annot + " >>"};
  f.objects.insert(f.objects.end(), c.elements.begin(), c.elements.end());
  f.page_entries = {"/CropBox [0 0 100 100] " + c.page};
  auto doc = open_tagged(f, c.mode);
  check_first_page(*doc);
  EXPECT_EQ(doc->loc.object, 0); // cleared after the page
  for (const CHECKMSG& m : Host::messages)
    EXPECT_EQ(m.object, 5) << m.code; // located at the annotation
  return codes(true);
}

TEST(PageStructure, Annotations) {
  const std::string sp = "/StructParent 7 ";
  const std::string link = "/Subtype /Link /Rect [0 0 9 9] " + sp;
  const std::string square = "/Subtype /Square /Rect [10 10 20 20] " + sp;
  const std::string widget = "/Subtype /Widget /FT /Tx /T (f) /Rect [0 0 9 9] ";
  const std::string obj = " /K << /Type /OBJR /Obj 5 0 R >> >>";
  const AnnotCase cases[] = {
      {"Link in a Link", kPdfUA1, link + "/Contents (go)", {kE + "Link /P 4 0 R" + obj}, {}},
      {"Link under a Span inside Link",
       kPdfUA1,
       link + "/Contents (go)",
       {kE + "Span /P 7 0 R" + obj, kE + "Link /P 4 0 R /K 6 0 R >>"},
       {}},
      {"Link role-mapped", kPdfUA1, link + "/Contents (go)", {kE + "Link1 /P 4 0 R" + obj}, {}},
      {"Link in a P", kPdfUA1, link + "/Contents (go)", {kE + "P /P 4 0 R" + obj}, {410}},
      {"Link without /Contents", kPdfUA1, link, {kE + "Link /P 4 0 R" + obj}, {411}},
      {"Link with /Contents ()",
       kPdfUA1,
       link + "/Contents ()",
       {kE + "Link /P 4 0 R" + obj},
       {411}},
      {"Link with /Contents <FEFF>",
       kPdfUA1,
       link + "/Contents <FEFF>",
       {kE + "Link /P 4 0 R" + obj},
       {411}},
      {"access: Link, element with /Alt", kAccess, link, {kE + "Link /P 4 0 R /Alt (a)" + obj}, {}},
      {"access: Link, no /Alt", kAccess, link, {kE + "Link /P 4 0 R" + obj}, {411}},
      {"access: Link in a P", kAccess, link + "/Contents (go)", {kE + "P /P 4 0 R" + obj}, {410}},
      {"Square with /Alt above", kPdfUA1, square, {kE + "Annot /P 4 0 R /Alt (box)" + obj}, {}},
      {"Square, /Alt by reference",
       kPdfUA1,
       square,
       {kE + "Annot /P 4 0 R /Alt 7 0 R" + obj, "(box)"},
       {}},
      {"Square, /Alt on the parent",
       kPdfUA1,
       square,
       {kE + "Annot /P 7 0 R" + obj, kE + "Div /P 4 0 R /Alt (box) /K 6 0 R >>"},
       {}},
      {"Square without /Alt", kPdfUA1, square, {kE + "Annot /P 4 0 R" + obj}, {409}},
      {"Square with /Contents",
       kPdfUA1,
       square + "/Contents (box)",
       {kE + "Annot /P 4 0 R" + obj},
       {}},
      {"Square in a P", kPdfUA1, square + "/Contents (box)", {kE + "P /P 4 0 R" + obj}, {408}},
      {"hidden Square (/F 2)", kPdfUA1, square + "/F 2", {kE + "Annot /P 4 0 R" + obj}, {}},
      {"hidden Square (/F 2.2)", kPdfUA1, square + "/F 2.2", {kE + "Annot /P 4 0 R" + obj}, {}},
      {"printable Square (/F 4)", kPdfUA1, square + "/F 4", {kE + "Annot /P 4 0 R" + obj}, {409}},
      {"Square 0.5 outside the crop box",
       kPdfUA1,
       "/Subtype /Square /Rect [100.5 10 110 20] " + sp,
       {kE + "Annot /P 4 0 R" + obj},
       {409}},
      {"Square 2 outside the crop box",
       kPdfUA1,
       "/Subtype /Square /Rect [-30 10 -2 20] " + sp,
       {kE + "Annot /P 4 0 R" + obj},
       {}},
      {"Square without a readable /Rect",
       kPdfUA1,
       "/Subtype /Square /Rect [1 2 3] " + sp,
       {kE + "Annot /P 4 0 R" + obj},
       {409}},
      {"access: Square without /Alt", kAccess, square, {kE + "Annot /P 4 0 R" + obj}, {409}},
      {"access: Square in a P", kAccess, square + "/Contents (x)", {kE + "P /P 4 0 R" + obj}, {}},
      {"Square without a ParentTree entry",
       kPdfUA1,
       "/Subtype /Square /Rect [10 10 20 20] /StructParent 8",
       {},
       {408, 409}},
      {"Square with a real /StructParent",
       kPdfUA1,
       "/Subtype /Square /Rect [10 10 20 20] /StructParent 7.0",
       {},
       {408, 409}},
      {"/P loop above the element",
       kPdfUA1,
       square,
       {kE + "Span /P 7 0 R" + obj, kE + "Span /P 6 0 R /K 6 0 R >>"},
       {408, 409}},
      {"Popup", kPdfUA1, "/Subtype /Popup /Rect [0 0 9 9]", {}, {}},
      {"no /Subtype", kPdfUA1, "/Rect [0 0 9 9]", {}, {}},
      {"Square without /StructParent", kPdfUA1, "/Subtype /Square /Rect [0 0 9 9]", {}, {6}},
      {"PDF/A-1a: without /StructParent", kPdfA1a, "/Subtype /Square /Rect [0 0 9 9]", {}, {6}},
      {"PDF/A-4: without /StructParent", kPdfA4, "/Subtype /Square /Rect [0 0 9 9]", {}, {}},
      // No 6 under PDF/UA-2; its own rules want an untagged Square in an Annot element (408).
      {"PDF/UA-2: without /StructParent", kPdfUA2, "/Subtype /Square /Rect [0 0 9 9]", {}, {408}},
      {"Widget without /StructParent", kPdfUA1, widget, {}, {6}},
      {"access: Widget without /StructParent", kAccess, widget, {}, {302}},
      {"access: Widget without /FT", kAccess, "/Subtype /Widget /Rect [0 0 9 9]", {}, {6}},
      {"Widget in a Form", kPdfUA1, widget + sp, {kE + "Form /P 4 0 R" + obj}, {}},
      {"Widget in a role-mapped Form", kPdfUA1, widget + sp, {kE + "Field /P 4 0 R" + obj}, {}},
      {"Widget in a P", kPdfUA1, widget + sp, {kE + "P /P 4 0 R" + obj}, {413}},
      {"access: Widget in a P", kAccess, widget + sp, {kE + "P /P 4 0 R" + obj}, {}},
      {"TrapNet",
       kPdfUA1,
       "/Subtype /TrapNet /Rect [0 0 9 9] " + sp,
       {kE + "Annot /P 4 0 R" + obj},
       {412}},
      {"PrinterMark", kPdfUA1, "/Subtype /PrinterMark /Rect [0 0 9 9] " + sp, {}, {}},
      // Odd values: references are followed, what is not a dictionary is passed over.
      {"/Annots and /Tabs by reference, non-dictionaries in /Annots",
       kPdfUA1,
       square,
       {kE + "Annot /P 4 0 R" + obj, "[null (x) 1 5 0 R 7 0 R]", "/S"},
       {409},
       "/Tabs 8 0 R /Annots 7 0 R"},
      {"/StructParent -1",
       kPdfUA1,
       "/Subtype /Square /Rect [0 0 9 9] /StructParent -1",
       {},
       {408, 409}},
      {"/StructParent beyond 32 bits",
       kPdfUA1,
       "/Subtype /Square /Rect [0 0 9 9] /StructParent 99999999999",
       {},
       {408, 409}},
      {"/StructParent by reference",
       kPdfUA1,
       "/Subtype /Square /Rect [0 0 9 9] /Contents (x) /StructParent 7 0 R",
       {kE + "Annot /P 4 0 R" + obj, "7"},
       {}},
      {"/Rect by reference and with references",
       kPdfUA1,
       "/Subtype /Square /Rect 7 0 R /StructParent 7",
       {kE + "Annot /P 4 0 R" + obj, "[-30 8 0 R -2 8 0 R]", "20"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Host host;
    EXPECT_EQ(check_annotation(c), c.codes);
  }
}

// The annotation rules' entry: 409 is located at the annotation's structure element, and the
// location's object is put back for the messages that follow.
TEST(PageStructure, AnnotContentsLocatesAtTheElement) {
  Host host;
  TaggedFile f;
  f.root = "/K 4 0 R /ParentTree << /Nums [7 6 0 R] >>";
  f.objects = {kE + "Document /P 3 0 R /K [6 0 R] >>",
               "<< /Type /Annot /Subtype /Square /Rect [0 0 9 9] /StructParent 7 >>",
               kE + "Annot /P 4 0 R /K << /Type /OBJR /Obj 5 0 R >> >>"};
  auto doc = open_tagged(f, kPdfUA1);
  Value annot(ref_value(5, 0, doc.get()));
  set_msg_object(*doc, annot);
  check_annot_contents(*doc, annot);
  EXPECT_EQ(codes(), std::vector<int32_t>{409});
  EXPECT_EQ(object_of(409), 6);
  EXPECT_EQ(doc->loc.object, 5);
  // With /Contents there is nothing to check.
  Host again;
  Value with_contents = vtest::parse_value(*doc, "<< /Subtype /Square /Contents (x) >>");
  check_annot_contents(*doc, with_contents);
  EXPECT_TRUE(codes().empty());
}

// Thousands of tagged annotations (objects 7, 8, ...) on one page over a ParentTree of one
// flat /Nums: each is checked against its own entry (every thousandth sits in a P, the rest in
// a Link), and the page's check reads the tree once rather than once per annotation, so it
// ends quickly.
TEST(PageStructure, ThousandsOfAnnotationsOverAFlatParentTree) {
  constexpr int kAnnots = 40000;
  Host host;
  TaggedFile f;
  f.objects = {kE + "Document /P 3 0 R /K [5 0 R 6 0 R] >>", kE + "Link /P 4 0 R >>",
               kE + "P /P 4 0 R >>"};
  std::string nums, annots;
  std::vector<int32_t> in_p;
  for (int i = 0; i < kAnnots; ++i) {
    const bool p = i % 1000 == 999;
    nums += std::to_string(i) + (p ? " 6 0 R " : " 5 0 R ");
    annots += std::to_string(7 + i) + " 0 R ";
    f.objects.push_back("<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /Contents (go) "
                        "/StructParent " +
                        std::to_string(i) + " >>");
    if (p) in_p.push_back(7 + i);
  }
  f.root = "/K 4 0 R /ParentTree << /Nums [" + nums + "] >>";
  f.page_entries = {"/CropBox [0 0 100 100] /Tabs /S /Annots [" + annots + "]"};
  auto doc = open_tagged(f, kPdfUA1);
  check_first_page(*doc);
  std::vector<int32_t> located;
  for (const CHECKMSG& m : Host::messages) {
    EXPECT_EQ(m.code, 410);
    located.push_back(m.object);
  }
  EXPECT_EQ(located, in_p);
}

// Through the export: a conversion to PDF/UA-1 writes /Tabs /S into a page with annotations
// and the file it writes passes qpdf --check.
TEST(PageStructure, ConversionWritesTheTabOrder) {
  Host host;
  TaggedFile f;
  f.root = "/K 4 0 R /ParentTree << /Nums [7 6 0 R] >> /ParentTreeNextKey 8";
  f.objects = {kE + "Document /P 3 0 R /K [6 0 R] >>",
               "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /StructParent 7 /Contents (go) "
               "/Border [0 0 0] >>",
               kE + "Link /P 4 0 R /K << /Type /OBJR /Obj 5 0 R >> >>"};
  f.page_entries = {"/Annots [5 0 R]"};
  const std::string dir = vtest::temp_dir();
  vtest::write_file(dir + "/in.pdf", f.text());
  VARNEL_CALLBACKS cb = Host::table();
  SavePDFA(&cb, (dir + "/in.pdf").c_str(), (dir + "/out.pdf").c_str(), "", 0x0B000000);
  EXPECT_EQ(count(298, 1), 1);
  ASSERT_TRUE(vtest::require_tool("qpdf"));
  const std::string out = vtest::shell_quote(dir + "/out.pdf");
  EXPECT_EQ(vtest::run_command("qpdf --check " + out).exit_code, 0);
  const auto qdf = vtest::run_command("qpdf --qdf --object-streams=disable " + out + " -");
  EXPECT_NE(qdf.out.find("/Tabs /S"), std::string::npos);
}

} // namespace
