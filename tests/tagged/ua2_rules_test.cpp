// The PDF/UA-2 rules on annotations (roles, hidden annotations, rich text against /Contents,
// widgets, stamps, media) and on Form, LI and alternate-description elements.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/document_ops.h"
#include "core/errors.h"
#include "core/resolve.h"
#include "core/values.h"
#include "support/support.h"
#include "support/value_builders.h"
#include "tag_check_doc.h"
#include "tagged/tagging.h"
#include "tagged/ua2_rules.h"
#include "varnel.h"

using namespace varnel;
using namespace tagtest;
using checktest::Host;

namespace {

// Ends in the slash of the /S name, so the structure type must be appended directly, as in kE +
// "Form /P 4 0 R >>".
const std::string kE = "<< /Type /StructElem /S /";
// Object 5 is the annotation in both file layouts used here, so an element with this kid holds the
// annotation under test.
const std::string kObjr = "<< /Type /OBJR /Obj 5 0 R >>";
// Leaves body and p open, and the PDF string around it too: each case adds its text, the end tags
// and the closing parenthesis. The namespace is needed because the reading of rich text ends at an
// element without one.
const std::string kRcHead =
    "<?xml version=\"1.0\"?><body xmlns=\"http://www.w3.org/1999/xhtml\"><p>";

// One annotation (object 5) on a page with /Tabs /S; /StructParent 7 names element 6 in the
// ParentTree, element 4 is the Document, 7... are further objects of the case.
struct AnnotCase {
  const char* what;
  std::string annot;                 // entries of the annotation dictionary
  std::vector<std::string> elements; // objects 6, 7, ...
  // Compared as a whole list, so the order of the messages and repeated codes count as well.
  std::vector<int32_t> codes;        // notices and repairs included
};

// Numbers follow from position: the Document is object 4, the annotation 5 and elements[0] is 6,
// the target of key 7 in the ParentTree. With one element the page becomes object 7 and its
// content 8. With no elements object 6 is the page itself, so key 7 then leads to the page
// dictionary and not to a structure element.
TaggedFile annotation_file(const std::string& annot, const std::vector<std::string>& elements) {
  TaggedFile f;
  f.root = "/K 4 0 R /ParentTree << /Nums [7 6 0 R] >>";
  f.objects = {kE + "Document /P 3 0 R /K [6 0 R] >>", "<< /Type /Annot " + annot + " >>"};
  f.objects.insert(f.objects.end(), elements.begin(), elements.end());
  f.page_entries = {"/Tabs /S /Annots [5 0 R]"};
  return f;
}

// Runs the whole structure check of page 0, which reaches the annotation through /Annots. The
// caller must have a Host installed, since the messages are read from its static lists. The
// expectations in the loop don't stop the run, so a wrong location or flag still lets the caller
// compare the codes.
std::vector<int32_t> check_annotation(const AnnotCase& c) {
  auto doc = open_tagged(annotation_file(c.annot, c.elements), kPdfUA2);
  Value page = get_page(*doc, 0);
  check_page_structure(*doc, page);
  for (const CHECKMSG& m : Host::messages) {
    EXPECT_EQ(m.object, 5) << m.code;                      // located at the annotation
    EXPECT_EQ(m.flags, m.code == 295 ? 1u : 4u) << m.code; // 295: the file specification's repair
  }
  return codes(true);
}

// An element of the given type holding the annotation.
std::string element(const std::string& type, const std::string& more = "") {
  // The parent is object 4, the Document, and the only kid is the OBJR itself rather than an
  // array, so these cases also cover a /K that is a single dictionary.
  return kE + type + " /P 4 0 R " + more + " /K " + kObjr + " >>";
}

// Each case changes one property of an otherwise acceptable annotation, so the expected list shows
// which rules that property sets off. A missing tag gives 408 for a Square and 410 for a Link,
// whereas an untagged Popup or PrinterMark is accepted and a tagged one can be the finding.
TEST(Ua2Rules, Annotations) {
  const std::string sp = "/StructParent 7 ";
  // Carries /Contents and the key to element 6, so with an Annot element it gives no message at
  // all; cases append to it what they test.
  const std::string square = "/Subtype /Square /Rect [10 10 20 20] /Contents (box) " + sp;
  // Has no /StructParent, unlike the square above, so that the same text serves the tagged and the
  // untagged cases.
  const std::string link = "/Subtype /Link /Rect [0 0 9 9] ";
  const std::string widget = "/Subtype /Widget /FT /Tx /T (f) ";
  // Stops inside the /RC string, after the opening p: appending Hello</p></body>) gives the text
  // Hello, which equals /Contents, while Hello world gives 516.
  const std::string rc = "/Contents (Hello) /RC (" + kRcHead;
  // /F is a set of bits. 33 is 32 + 1 and gives 512 for Invisible and 513 for NoView; 288 is 256 +
  // 32, and the ToggleNoView bit takes away the NoView finding. A real number is rounded first, so
  // 0.6 becomes 1, and a name counts as no flags. When the annotation is untagged or tagged
  // Artifact, the flag 32 adds nothing to the role finding 408.
  const AnnotCase cases[] = {
      // Hidden tagged annotations.
      {"/F 2 (Hidden)", square + "/F 2", {element("Annot")}, {}},
      {"/F 32 (NoView)", square + "/F 32", {element("Annot")}, {513}},
      {"/F 288 (NoView, ToggleNoView)", square + "/F 288", {element("Annot")}, {}},
      {"/F 33 (Invisible, NoView)", square + "/F 33", {element("Annot")}, {512, 513}},
      {"/F 0.6 rounds to Invisible", square + "/F 0.6", {element("Annot")}, {512}},
      {"/F as a name", square + "/F /Hidden", {element("Annot")}, {}},
      {"/F 32 on an Artifact element", square + "/F 32", {element("Artifact")}, {408}},
      {"/F 32 untagged", "/Subtype /Square /Rect [0 0 9 9] /Contents (x) /F 32", {}, {408}},
      // Rich text against /Contents.
      {"/RC Hello, /Contents (Hello)",
       "/Subtype /FreeText /Rect [0 0 9 9] " + sp + rc + "Hello</p></body>)",
       {element("Annot")},
       {}},
      {"/RC Hello world",
       "/Subtype /FreeText /Rect [0 0 9 9] " + sp + rc + "Hello world</p></body>)",
       {element("Annot")},
       {516}},
      {"/RC by reference, /Contents in UTF-16",
       "/Subtype /FreeText /Rect [0 0 9 9] " + sp +
           "/Contents <FEFF00480065006C006C006F> /RC 7 0 R",
       {element("Annot"), "(" + kRcHead + "Hello</p></body>)"},
       {}},
      {"/RC whose markup breaks off after Hel",
       "/Subtype /FreeText /Rect [0 0 9 9] " + sp + "/Contents (Hel) /RC (" + kRcHead +
           "Hel</q>lo</p></body>)",
       {element("Annot")},
       {}},
      {"/RC without /Contents",
       "/Subtype /FreeText /Rect [0 0 9 9] " + sp + "/RC (<p>x</p>)",
       {element("Annot")},
       {}},
      // Roles by subtype.
      {"Square tagged Annot", square, {element("Annot")}, {}},
      {"Square tagged P", square, {element("P")}, {408}},
      {"Square, no ParentTree entry",
       "/Subtype /Square /Rect [0 0 9 9] /Contents (x) /StructParent 8",
       {},
       {408}},
      {"Square, real /StructParent 7.4", square + "/StructParent 7.4", {element("Annot")}, {}},
      {"Square, /Subtype by reference",
       "/Subtype 6 0 R /Rect [0 0 9 9] /Contents (x)",
       {"/Square"},
       {408}},
      {"Link tagged Link", link + sp, {element("Link")}, {}},
      {"Link tagged Reference", link + sp, {element("Reference")}, {}},
      {"Link tagged Annot", link + sp, {element("Annot")}, {410}},
      {"Link untagged", link, {}, {410}},
      {"PrinterMark tagged Annot",
       "/Subtype /PrinterMark /Rect [0 0 9 9] " + sp,
       {element("Annot")},
       {529}},
      {"PrinterMark tagged Artifact",
       "/Subtype /PrinterMark /Rect [0 0 9 9] " + sp,
       {element("Artifact")},
       {}},
      {"PrinterMark untagged", "/Subtype /PrinterMark /Rect [0 0 9 9]", {}, {}},
      // Subtypes of their own.
      {"3D", "/Subtype /3D /Rect [0 0 9 9] " + sp, {element("Annot")}, {510}},
      {"RichMedia", "/Subtype /RichMedia /Rect [0 0 9 9] " + sp, {element("Annot")}, {511}},
      {"3D untagged", "/Subtype /3D /Rect [0 0 9 9]", {}, {408, 510}},
      {"Ink without /Contents", "/Subtype /Ink /Rect [0 0 9 9] " + sp, {element("Annot")}, {517}},
      {"Screen with /Contents",
       "/Subtype /Screen /Rect [0 0 9 9] /Contents (movie) " + sp,
       {element("Annot")},
       {}},
      {"Stamp without /Contents or /Name",
       "/Subtype /Stamp /Rect [0 0 9 9] " + sp,
       {element("Annot")},
       {518}},
      {"Stamp with /Name",
       "/Subtype /Stamp /Name /Approved /Rect [0 0 9 9] " + sp,
       {element("Annot")},
       {}},
      {"Popup with /StructParent",
       "/Subtype /Popup /Rect [0 0 9 9] " + sp,
       {element("Annot")},
       {519}},
      {"Popup untagged", "/Subtype /Popup /Rect [0 0 9 9]", {}, {}},
      {"FileAttachment, /AFRelationship missing",
       "/Subtype /FileAttachment /Rect [0 0 9 9] /Contents (f) /FS << /Type /Filespec /F (a) >> " +
           sp,
       {element("Annot")},
       {295}},
      // Widgets.
      {"Widget in a Form",
       widget + "/Rect [0 0 9 9] /Contents (name) " + sp,
       {element("Form")},
       {}},
      {"Widget in a Form, /Rect [0 0 0 10]",
       widget + "/Rect [0 0 0 10] /Contents (name) " + sp,
       {element("Form")},
       {526}},
      {"Widget in a Form, /Rect not four numbers",
       widget + "/Rect [0 0 0] /Contents (name) " + sp,
       {element("Form")},
       {}},
      {"Widget in a P", widget + "/Rect [0 0 9 9] /Contents (name) " + sp, {element("P")}, {520}},
      {"Widget without /Contents, with /AA",
       widget + "/Rect [0 0 9 9] /AA << >> " + sp,
       {element("Form")},
       {514, 515}},
      {"Widget without /Contents, a Lbl with an MCID in its Form",
       widget + "/Rect [0 0 9 9] " + sp,
       {kE + "Form /P 4 0 R /K [" + kObjr + " 7 0 R] >>", kE + "Lbl /P 6 0 R /K 0 >>"},
       {}},
      {"Widget without /Contents, a Lbl without content",
       widget + "/Rect [0 0 9 9] " + sp,
       {kE + "Form /P 4 0 R /K [" + kObjr + " 7 0 R] >>", kE + "Lbl /P 6 0 R /K [] >>"},
       {515}},
      {"Widget without /Contents, untagged", widget + "/Rect [0 0 9 9]", {}, {515}},
      // Without /Subtype nothing is read, not even a /StructParent that is no number.
      {"no /Subtype", "/Rect [0 0 9 9] /F 1 /StructParent (x)", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case runs under its own Host because the expected list holds the codes of this case
    // alone.
    Host host;
    EXPECT_EQ(check_annotation(c), c.codes);
  }
}

// /StructParent is a key of the ParentTree: a string there stops the check with TYPECHECK,
// and the check export returns it.
TEST(Ua2Rules, StringStructParentIsATypeCheck) {
  // No elements are needed: the key has the wrong type, so the error comes before the lookup could
  // lead anywhere.
  const TaggedFile f =
      annotation_file("/Subtype /Square /Rect [0 0 9 9] /Contents (x) /StructParent (7)", {});
  {
    // The block ends the first Host before the second is installed. Within it the document is
    // declared later and so is destroyed first, while its Host still exists.
    Host host;
    auto doc = open_tagged(f, kPdfUA2);
    Value page = get_page(*doc, 0);
    try {
      check_page_structure(*doc, page);
      // Reached only when the check returns normally; without it a missing exception would pass
      // unnoticed.
      ADD_FAILURE() << "no exception";
    } catch (const VarnelError& e) {
      EXPECT_EQ(e.code, TYPECHECK);
    }
  }
  Host host;
  const std::string path = vtest::temp_dir() + "/string-struct-parent.pdf";
  vtest::write_file(path, f.text());
  VARNEL_CALLBACKS cb = Host::table();
  // The export takes the conformance mode in the top byte: 0x8B000000 carries 0x8B, the kPdfUA2 of
  // the direct call above. It opens the file by its path, which is why the text was written to the
  // temporary directory.
  EXPECT_EQ(CheckPDFA(&cb, path.c_str(), "", 0x8B000000), 9);
}

// The element rules, called on element 6 of a file whose annotation 5 is given by the case
// and whose objects 7... follow.
struct ElementCase {
  const char* what;
  std::string annot;                // entries of annotation 5
  std::vector<std::string> objects; // 6, 7, ...
  // The rules under test share this signature, so the table can name the function to call and one
  // loop serves them all.
  void (*rule)(PDFDOC&, const PDFVALUE&);
  std::vector<int32_t> codes;
  // Not always the element passed in: the rule for LI is called on element 6 but reports 524 at
  // object 7, the L around it, because the missing ListNumbering belongs to the list. The finding
  // 530 for an MCID directly in the LI stays at 6.
  int32_t at; // the object the messages are located at
};

// Calls a single rule on a single element instead of checking the page, so codes of other rules
// can't mix into the expected lists.
TEST(Ua2Rules, Elements) {
  // Without /Contents, so an Annot element holding it has no alternate description and gets 132;
  // the case that appends /Contents gets nothing.
  const std::string square = "/Subtype /Square /Rect [0 0 9 9] /StructParent 7";
  // Refers to annotations 5 and 7. Only widgets are counted: with a second widget as object 7 the
  // Form gets 521, with a Link there it gets none.
  const std::string widgets = "[" + kObjr + " << /Type /OBJR /Obj 7 0 R >>]";
  const std::string widget = "<< /Type /Annot /Subtype /Widget /Rect [0 0 9 9] >>";
  // The list cases number their objects by position: this LI is 6, the L is 7 and the Lbl or LBody
  // is 8. Changing the order of a case's objects breaks these references.
  const std::string li = kE + "LI /P 7 0 R /K [8 0 R] >>";
  const std::string label = kE + "Lbl /P 6 0 R /K [0] >>";
  const auto alt = check_ua2_element_alt;
  // An empty /Alt counts as missing and gives 132, but an empty /ActualText is enough. For an
  // Annot element the subtype of its annotation picks the code: 510 for 3D, 511 for RichMedia, 132
  // for a Square and none for a Text. The annotation is also found when an MCID comes before it
  // among the kids.
  const ElementCase cases[] = {
      // Alternate descriptions.
      {"Figure without /Alt", square, {kE + "Figure /P 4 0 R >>"}, alt, {132}, 6},
      {"Figure with /Alt", square, {kE + "Figure /P 4 0 R /Alt (a chart) >>"}, alt, {}, 6},
      {"Figure with /Alt ()", square, {kE + "Figure /P 4 0 R /Alt () >>"}, alt, {132}, 6},
      {"Figure with /ActualText", square, {kE + "Figure /P 4 0 R /ActualText (x) >>"}, alt, {}, 6},
      {"Figure with /ActualText ()",
       square,
       {kE + "Figure /P 4 0 R /ActualText () >>"},
       alt,
       {},
       6},
      {"Formula without /Alt", square, {kE + "Formula /P 4 0 R >>"}, alt, {}, 6},
      {"Annot, annotation with /Contents",
       square + " /Contents (box)",
       {element("Annot")},
       alt,
       {},
       6},
      {"Annot of a Square", square, {element("Annot")}, alt, {132}, 6},
      {"Annot of a 3D", "/Subtype /3D /Rect [0 0 9 9]", {element("Annot")}, alt, {510}, 6},
      {"Annot of a RichMedia", "/Subtype /RichMedia", {element("Annot")}, alt, {511}, 6},
      {"Annot of a Text", "/Subtype /Text", {element("Annot")}, alt, {}, 6},
      {"Annot, first kid an MCID",
       "/Subtype /3D",
       {kE + "Annot /P 4 0 R /K [0 " + kObjr + "] >>"},
       alt,
       {510},
       6},
      // Form elements.
      {"Form with two widget OBJRs",
       "/Subtype /Widget /Rect [0 0 9 9]",
       {kE + "Form /P 4 0 R /K " + widgets + " >>", widget},
       check_form_element,
       {521},
       6},
      {"Form with one OBJR dictionary",
       "/Subtype /Widget /Rect [0 0 9 9]",
       {element("Form")},
       check_form_element,
       {},
       6},
      {"Form with a widget and a Link OBJR",
       "/Subtype /Widget /Rect [0 0 9 9]",
       {kE + "Form /P 4 0 R /K " + widgets + " >>", "<< /Subtype /Link >>"},
       check_form_element,
       {},
       6},
      // List items.
      {"labelled LI, no ListNumbering",
       "",
       {li, kE + "L /P 4 0 R /K [6 0 R] >>", label},
       check_li_element,
       {524},
       7},
      {"labelled LI, ListNumbering None",
       "",
       {li, kE + "L /P 4 0 R /A << /O /List /ListNumbering /None >> /K [6 0 R] >>", label},
       check_li_element,
       {524},
       7},
      {"labelled LI, ListNumbering Decimal",
       "",
       {li, kE + "L /P 4 0 R /A << /O /List /ListNumbering /Decimal >> /K [6 0 R] >>", label},
       check_li_element,
       {},
       7},
      {"LI without a label",
       "",
       {li, kE + "L /P 4 0 R /K [6 0 R] >>", kE + "LBody /P 6 0 R /K [0] >>"},
       check_li_element,
       {},
       7},
      {"LI holding an MCID",
       "",
       {kE + "LI /P 7 0 R /K [0] >>", kE + "L /P 4 0 R /K [6 0 R] >>"},
       check_li_element,
       {530},
       6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Host host;
    TaggedFile f;
    f.root = "/K 4 0 R /ParentTree << /Nums [7 6 0 R] >>";
    // The same numbering as in annotation_file, with object 5 present even when the case gives no
    // entries, so that the element under test is always 6.
    f.objects = {kE + "Document /P 3 0 R /K [6 0 R] >>", "<< /Type /Annot " + c.annot + " >>"};
    f.objects.insert(f.objects.end(), c.objects.begin(), c.objects.end());
    auto doc = open_tagged(f, kPdfUA2);
    // The rules are given the element's dictionary, so the reference to object 6 is resolved
    // before the call.
    Value e(ref_value(6, 0, doc.get()));
    resolve_ref(e);
    c.rule(*doc, e);
    EXPECT_EQ(codes(true), c.codes);
    for (const CHECKMSG& m : Host::messages) {
      EXPECT_EQ(m.object, c.at) << m.code;
      EXPECT_EQ(m.flags, 4u) << m.code;
    }
    // Messages are located at the element, yet the document's location must be back at 0
    // afterwards; otherwise later messages would name an object that is no longer being checked.
    EXPECT_EQ(doc->loc.object, 0);
  }
}

// The predicates the rules share.
TEST(Ua2Rules, LabelsAndContentItems) {
  Host host;
  // The default file has one empty page and no structure elements; it serves only as the document
  // the values are parsed in.
  auto doc = open_tagged(TaggedFile{}, kPdfUA2);
  // A label counts only with content: in the third case the Lbl with an empty array is passed over
  // and the next one, holding MCID 2, makes the result true. A dictionary of /Type /OBJR is no
  // label even with /S /Lbl, and content in a P or Span doesn't count.
  const struct {
    const char* element;
    bool labelled;
  } cases[] = {
      {"<< /K << /S /Lbl /K 3 >> >>", true},
      {"<< /K [<< /S /P /K 0 >> << /S /Lbl /K [<< /Type /MCR /MCID 1 >>] >>] >>", true},
      {"<< /K [<< /S /Lbl /K [] >> << /S /Lbl /K [2] >>] >>", true},
      // The first Lbl whose /K is no array decides.
      {"<< /K [<< /S /Lbl /K /X >> << /S /Lbl /K [2] >>] >>", false},
      {"<< /K [<< /S /Lbl /Type /OBJR /K 0 >>] >>", false},
      {"<< /K 0 >>", false},
      {"<< /K [<< /S /Span /K 0 >>] >>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element);
    Value e = vtest::parse_value(*doc, c.element);
    EXPECT_EQ(has_labelled_content(e), c.labelled);
  }
  // An integer is an MCID and so content, but the real number 3.0 is not, although the values are
  // equal.
  EXPECT_TRUE(is_content_item(vtest::parse_value(*doc, "3")));
  EXPECT_TRUE(is_content_item(vtest::parse_value(*doc, "<< /Type /OBJR >>")));
  EXPECT_FALSE(is_content_item(vtest::parse_value(*doc, "<< /Type /StructElem >>")));
  EXPECT_FALSE(is_content_item(vtest::parse_value(*doc, "3.0")));
}

// Rich text against /Contents: the texts the XML tokens carry, from the first token past the
// leading white space and comments, to the end or the first error; none of the XML reader's
// findings is reported.
TEST(Ua2Rules, RichTextAgainstContents) {
  Host host;
  auto doc = open_tagged(TaggedFile{}, kPdfUA2);
  // Declares the namespace, so that the cases built on it get past their first element and test
  // the text itself.
  const std::string p = "<p xmlns=\"http://www.w3.org/1999/xhtml\">";
  std::string deep;
  // Elements nested 5000 deep and never closed, about 200,000 characters, to show that the depth
  // of the markup doesn't break the reader.
  for (int i = 0; i < 5000; ++i)
    deep += p;
  // A side that is absent matches whatever the other holds. Text is compared after decoding, so
  // a&amp;b equals a&b, and it is joined across tokens: x from the CDATA section, the space and y
  // from the b element give "x y". In the last two cases the rich text doesn't carry the text of
  // /Contents, so the result must be false however far the reading gets.
  const struct {
    std::string contents, rich; // values, "" for none
    bool match;
  } cases[] = {
      {"(Hello)", "", true},
      {"", "(Hello)", true},
      {"()", "(<!-- a -->  )", true},
      {"(Hello)", "(<?xml version=\"1.0\"?>\n<!-- c -->" + p + "Hello</p>)", true},
      {"(a&b)", "(" + p + "a&amp;b</p>)", true},
      {"(x y)", "(" + p + "<![CDATA[x]]> <b>y</b></p>)", true},
      // An element without a namespace ends the reading at once.
      {"(Hello)", "(<p>Hello</p>)", false},
      // White space after the last element is a token too.
      {"(Hello)", "(" + p + "Hello</p>\n)", false},
      {"(y)", "(" + deep + "x)", false},
      {"(x)", "(<" + std::string(3000, 'a') + ")", false},
  };
  for (const auto& c : cases) {
    // Cut to 80 characters, as the nested case would otherwise put its whole markup into the
    // trace.
    SCOPED_TRACE(c.contents + " " + c.rich.substr(0, 80));
    // An empty Value stands for an absent entry, which differs from the PDF string (), the empty
    // text of the third case.
    Value contents = c.contents.empty() ? Value() : vtest::parse_value(*doc, c.contents);
    Value rich = c.rich.empty() ? Value() : vtest::parse_value(*doc, c.rich);
    EXPECT_EQ(rc_matches_contents(*doc, contents, rich), c.match);
  }
  // One Host serves all the cases, so a single look at the end covers every one of them.
  EXPECT_TRUE(Host::messages.empty());
}

} // namespace
