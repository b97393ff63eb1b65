// PDF 2.0 structure namespaces: types resolved through /NS and /RoleMapNS, the PDF/UA-2
// containment rules of structure elements, the repair that puts the root's Document into the
// PDF 2.0 namespace, and hostile chains and loops.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/debug.h"
#include "core/dict.h"
#include "core/errors.h"
#include "core/resolve.h"
#include "core/string_pool.h"
#include "support/debug_capture.h"
#include "support/support.h"
#include "tag_check_doc.h"
#include "tagged/namespaces.h"
#include "tagged/struct_types.h"
#include "tagged/tagging.h"
#include "varnel.h"

using namespace varnel;
using namespace tagtest;
using checktest::Host;

namespace {

// Object 4 of every fixture: the PDF 2.0 namespace; object 5 the root's Document in it.
const std::string kNs20 = "<< /Type /Namespace /NS (http://iso.org/pdf2/ssn) >>";
const std::string kNs17 = "<< /Type /Namespace /NS (http://iso.org/pdf/ssn) >>";
// This object goes into the same list as the structure elements and so takes an object number. In
// the MathML rows of the containment test it is object 7, which the math element (8) names as its
// /NS.
const std::string kMathML = "<< /Type /Namespace /NS (http://www.w3.org/1998/Math/MathML) >>";

// A structure element: its type, parent object, /K and more entries, in the namespace object
// (none: 0).
std::string el(const std::string& type, int parent, const std::string& kids,
               const std::string& more = "", int ns = 4) {
  // The kids go into /K as they stand: "0" is an MCID, "[7 0 R]" an array of elements. With ns = 0
  // the /NS entry is left out, which leaves the type to the classic role map. el("P", 6, "1")
  // gives << /Type /StructElem /S /P /NS 4 0 R /P 6 0 R /K 1 >>.
  return "<< /Type /StructElem /S /" + type + (ns ? " /NS " + std::to_string(ns) + " 0 R" : "") +
         " /P " + std::to_string(parent) + " 0 R /K " + kids + more + " >>";
}

// A file of the namespace (4), the Document (5) with the kids and the objects from 6 on.
TaggedFile ns_file(const std::string& document_kids, const std::vector<std::string>& objects) {
  // Objects are numbered by their place in the list, starting at 4, and object 3 is the structure
  // tree root. The first entry of the objects argument is therefore object 6 and the third is 8.
  // An entry put in between shifts the numbers after it, which the /P, /K and /NS references and
  // the expected "@" numbers must follow.
  TaggedFile f;
  f.root = "/K 5 0 R /Namespaces [4 0 R]";
  f.objects = {kNs20, el("Document", 3, document_kids)};
  f.objects.insert(f.objects.end(), objects.begin(), objects.end());
  return f;
}

// The findings of this rule group, with their texts and objects, as "code texts... @object".
std::vector<std::string> findings() {
  // Findings with other codes are dropped, so the small fixtures may break rules outside this
  // group without failing. A new code of the group stays invisible to these tests until it is
  // added here.
  static const std::vector<int32_t> kCodes = {379, 495, 499, 503, 504, 505, 507,
                                              522, 524, 525, 527, 530, 531, 533};
  std::vector<std::string> out;
  // The texts of message i are at the same index in Host::texts, hence the loop by index.
  for (size_t i = 0; i < Host::messages.size(); ++i) {
    const CHECKMSG& m = Host::messages[i];
    bool ours = false;
    for (int32_t c : kCodes)
      ours |= m.code == c;
    if (!ours) continue;
    std::string s = std::to_string(m.code);
    for (const std::string& t : Host::texts[i])
      s += " " + t;
    // The object is written only when it is above 0, and the flags only when they differ from
    // kMsgError. A plain error on object 8 reads "527 @8", a finding with flags 1 reads "507 @5
    // flags 1".
    if (m.object > 0) s += " @" + std::to_string(m.object);
    if (m.flags != kMsgError) s += " flags " + std::to_string(m.flags);
    out.push_back(s);
  }
  return out;
}

// Calls resolve_ns_type directly on one element instead of checking the whole tree. In the row
// mapped by name, /Foo gives the bare name /Bar, which stays in namespace object 5. There /Bar
// gives [/P 6 0 R], which moves on to object 6, PDF 2.0, where P is a standard type. The chain
// that ends at a bare /P inside urn:x has no such step, so that P is not the standard one and the
// element keeps Foo.
TEST(Namespaces, ResolveThroughRoleMapNS) {
  const struct {
    const char* what;
    std::vector<std::string> objects; // objects 4, 5, ...; the element is object 4
    const char* type;                 // what the type value holds after
    // The return value: 0 where no standard type is reached, 8 for Aside, 1 for the other types
    // that are found.
    int32_t cls;
    const char* current; // the current namespace after
    // The default lets the rows without findings leave this out. 522 is located on the namespace
    // object that holds the mapping (5), not on the element, while 379 names no object.
    std::vector<std::string> found = {};
  } cases[] = {
      {"a P in the PDF 2.0 namespace", {el("P", 3, "0", "", 5), kNs20}, "P", 1, kNamespacePdf20},
      {"a Sect in the PDF 1.7 namespace",
       {el("Sect", 3, "0", "", 5), kNs17},
       "Sect",
       1,
       kNamespacePdf17},
      {"a PDF 2.0 type", {el("Aside", 3, "0", "", 5), kNs20}, "Aside", 8, kNamespacePdf20},
      {"MathML", {el("math", 3, "0", "", 5), kMathML}, "math", 1, kNamespaceMathML},
      {"an unknown namespace mapped by name, then into PDF 2.0",
       {el("Foo", 3, "0", "", 5),
        "<< /Type /Namespace /NS (urn:x) /RoleMapNS << /Foo /Bar /Bar [/P 6 0 R] >> >>", kNs20},
       "P",
       1,
       kNamespacePdf20},
      {"a chain that ends inside an unknown namespace keeps the type",
       {el("Foo", 3, "0", "", 5), "<< /Type /Namespace /NS (urn:x) /RoleMapNS << /Foo /P >> >>"},
       "Foo",
       0,
       nullptr},
      {"a type mapped to itself in its own namespace",
       {el("Foo", 3, "0", "", 5),
        "<< /Type /Namespace /NS (urn:x) /RoleMapNS << /Foo [/Foo 5 0 R] >> >>"},
       "Foo",
       0,
       nullptr,
       {"379 Foo"}},
      {"a type mapped to another in its own namespace",
       {el("Foo", 3, "0", "", 5),
        "<< /Type /Namespace /NS (urn:x) /RoleMapNS << /Foo [/Bar 5 0 R] >> >>"},
       "Foo",
       0,
       nullptr,
       {"522 Foo @5"}},
      {"a chain back to the element's own namespace",
       {el("Foo", 3, "0", "", 5),
        "<< /Type /Namespace /NS (urn:x) /RoleMapNS << /Foo [/Bar 6 0 R] /Baz /Qux >> >>",
        "<< /Type /Namespace /NS (urn:y) /RoleMapNS << /Bar [/Baz 5 0 R] >> >>"},
       "Foo",
       0,
       nullptr,
       {"522 Foo @5"}},
      {"two namespaces mapping into each other stop",
       {el("Foo", 3, "0", "", 5),
        "<< /Type /Namespace /NS (urn:x) /RoleMapNS << /Foo [/Bar 6 0 R] >> >>",
        "<< /Type /Namespace /NS (urn:y) /RoleMapNS << /Bar [/Foo 5 0 R] >> >>"},
       "Foo",
       0,
       nullptr,
       {"522 Foo @5"}},
      {"a namespace that is no dictionary", {el("P", 3, "0", "", 5), "(urn:x)"}, "P", 1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Host host;
    TaggedFile f;
    f.objects = c.objects;
    auto doc = open_tagged(f, kPdfUA2);
    // ref_value gives only a reference; it has to be resolved before /S can be read from the
    // dictionary.
    Value element = Value::adopt(ref_value(4, 0, doc.get()));
    resolve_ref(element);
    Value type = dict_get(element, N_S);
    // Set to a namespace before the call, so that the rows expecting nullptr show that the call
    // itself resets it and does not merely leave it empty.
    doc->tags.current_ns = kNamespaceMathML;
    // The type is passed in and changed in place: a resolved Foo comes back as P, a failed chain
    // leaves it as it was.
    EXPECT_EQ(resolve_ns_type(*doc, type, element), c.cls);
    EXPECT_STREQ(struct_type_text(type), c.type);
    EXPECT_EQ(doc->tags.current_ns, c.current);
    EXPECT_EQ(findings(), c.found);
  }
}

// Without /NS the classic role map decides and the current namespace stays as it was.
TEST(Namespaces, ElementWithoutNamespace) {
  Host host;
  TaggedFile f;
  f.root = "/K [] /RoleMap << /Para /P >>";
  // The last argument, 0, leaves out /NS, so Para can reach P only through the root's /RoleMap.
  f.objects = {el("Para", 3, "0", "", 0)};
  auto doc = open_tagged(f, kPdfUA2);
  Value element = Value::adopt(ref_value(4, 0, doc.get()));
  resolve_ref(element);
  Value type = dict_get(element, N_S);
  // A value other than null is needed here: it tells a namespace left alone from one that was
  // reset.
  doc->tags.current_ns = kNamespacePdf20;
  EXPECT_EQ(resolve_ns_type(*doc, type, element), 1);
  EXPECT_STREQ(struct_type_text(type), "P");
  EXPECT_EQ(doc->tags.current_ns, kNamespacePdf20);
}

// Runs the whole tag check over small trees below the Document (5). A Div is looked through when
// its kids are judged, but the message names the direct parent: for a P in a Div in a TR, the Div
// (8) is wrong in the TR and the P (9) is wrong too, reported as "499 P Div @9". Counting looks
// through a Div as well, so a Caption in the Table and one in a Div of that Table are both
// reported with 504.
TEST(Namespaces, Containment) {
  // An integer as /K is marked content, so an element given this holds content directly, which is
  // what the 503 and 530 rows turn on.
  const std::string mcid = "0";
  const struct {
    const char* what;
    std::string document_kids;
    std::vector<std::string> objects; // from 6 on
    // Compared as a list, so the order of the reports counts too: an H gives its 505 before its
    // 504. The number after "@" need not be the element that looks wrong; 524 is reported on the L
    // (6), which carries /ListNumbering, and not on the labelled LI (7).
    std::vector<std::string> found;
  } cases[] = {
      {"a P in the Document", "[6 0 R]", {el("P", 5, mcid)}, {}},
      {"a Caption first of three kids",
       "[6 0 R]",
       {el("Figure", 5, "[7 0 R 8 0 R 9 0 R]", " /Alt (a)"), el("Caption", 6, "0"), el("P", 6, "1"),
        el("P", 6, "2")},
       {}},
      {"a Caption second of three kids",
       "[6 0 R]",
       {el("Figure", 5, "[7 0 R 8 0 R 9 0 R]", " /Alt (a)"), el("P", 6, "0"), el("Caption", 6, "1"),
        el("P", 6, "2")},
       {"527 @8"}},
      {"a Caption last of three kids",
       "[6 0 R]",
       {el("Figure", 5, "[7 0 R 8 0 R 9 0 R]", " /Alt (a)"), el("P", 6, "0"), el("P", 6, "1"),
        el("Caption", 6, "2")},
       {}},
      {"a P in a TR",
       "[6 0 R]",
       {el("Table", 5, "[7 0 R]"), el("TR", 6, "[8 0 R]"), el("P", 7, mcid)},
       {"499 P TR @8"}},
      {"a P in a Div in a TD is judged against the TD",
       "[6 0 R]",
       {el("Table", 5, "[7 0 R]"), el("TR", 6, "[8 0 R]"), el("TD", 7, "[9 0 R]"),
        el("Div", 8, "[10 0 R]"), el("P", 9, mcid)},
       {}},
      {"a P in a Div in a TR is judged against the TR",
       "[6 0 R]",
       {el("Table", 5, "[7 0 R]"), el("TR", 6, "[8 0 R]"), el("Div", 7, "[9 0 R]"),
        el("P", 8, mcid)},
       {"499 Div TR @8", "499 P Div @9"}},
      {"two Captions in one Table",
       "[6 0 R]",
       {el("Table", 5, "[7 0 R 8 0 R 9 0 R]"), el("Caption", 6, "0"), el("TR", 6, "[10 0 R]"),
        el("Caption", 6, "1"), el("TD", 8, "2")},
       {"504 Caption Table @7", "504 Caption Table @9"}},
      {"two Captions in one Table, one inside a Div",
       "[6 0 R]",
       {el("Table", 5, "[7 0 R 8 0 R 9 0 R]"), el("Caption", 6, "0"), el("TR", 6, "[10 0 R]"),
        el("Div", 6, "[11 0 R]"), el("TD", 8, "2"), el("Caption", 9, "1")},
       {"504 Caption Table @7", "499 Div Table @9", "504 Caption Div @11"}},
      {"MathML outside a Formula",
       "[6 0 R]",
       {el("P", 5, "[8 0 R]"), kMathML, el("math", 6, mcid, "", 7)},
       {"525 @8"}},
      {"MathML inside a Formula",
       "[6 0 R]",
       {el("Formula", 5, "[8 0 R]"), kMathML, el("math", 6, mcid, "", 7)},
       {}},
      {"an H", "[6 0 R]", {el("H", 5, mcid)}, {"505 @6"}},
      {"two H in one Document",
       "[6 0 R 7 0 R]",
       {el("H", 5, "0"), el("H", 5, "1")},
       {"505 @6", "504 H Document @6", "505 @7", "504 H Document @7"}},
      {"a Note", "[6 0 R]", {el("Note", 5, mcid)}, {"531 @6"}},
      {"a TOCI without /Ref",
       "[6 0 R]",
       {el("TOC", 5, "[7 0 R]"), el("TOCI", 6, "[8 0 R]"), el("P", 7, mcid)},
       {"533 @7"}},
      {"a TOCI with /Ref",
       "[6 0 R]",
       {el("TOC", 5, "[7 0 R]"), el("TOCI", 6, "[8 0 R]", " /Ref [8 0 R]"), el("P", 7, mcid)},
       {}},
      {"content in a Div", "[6 0 R]", {el("Div", 5, "[<< /Type /MCR /MCID 0 >>]")}, {"503 Div @6"}},
      {"content in a Table", "[6 0 R]", {el("Table", 5, mcid)}, {"503 Table @6"}},
      {"a TR outside a Table",
       "[6 0 R]",
       {el("TR", 5, "[7 0 R]"), el("TD", 6, mcid)},
       {"499 TR Document @6"}},
      {"a type outside the list", "[6 0 R]", {el("Foo", 5, mcid)}, {}},
      {"content directly in an LI",
       "[6 0 R]",
       {el("L", 5, "[7 0 R]"), el("LI", 6, mcid)},
       {"530 @7"}},
      {"a labelled LI in a list numbered None",
       "[6 0 R]",
       {el("L", 5, "[7 0 R]", " /A << /O /List /ListNumbering /None >>"),
        el("LI", 6, "[8 0 R 9 0 R]"), el("Lbl", 7, "0"), el("LBody", 7, "1")},
       {"524 @6"}},
      {"a labelled LI in a numbered list",
       "[6 0 R]",
       {el("L", 5, "[7 0 R]", " /A << /O /List /ListNumbering /Decimal >>"),
        el("LI", 6, "[8 0 R 9 0 R]"), el("Lbl", 7, "0"), el("LBody", 7, "1")},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Host host;
    auto doc = open_tagged(ns_file(c.document_kids, c.objects), kPdfUA2);
    check_tags(*doc);
    EXPECT_EQ(findings(), c.found);
  }
}

// The root's kids: anything but a Document gives 495; a Document outside the PDF 2.0 namespace
// is put into a new one, and its /S becomes /Document; a second run finds it in order.
TEST(Namespaces, RootKids) {
  // Each row is checked twice on the same open document, so the second run sees the repair made in
  // memory by the first. A Part at the root is not repaired and gives 495 both times.
  const struct {
    const char* what;
    std::string root;
    std::vector<std::string> objects; // from 4 on
    std::vector<std::string> found, again;
  } cases[] = {
      {"a Part at the root",
       "/K 5 0 R /Namespaces [4 0 R]",
       {kNs20, el("Part", 3, "[]")},
       {"495 @5"},
       {"495 @5"}},
      {"a Document in the PDF 1.7 namespace",
       "/K 5 0 R /Namespaces [4 0 R]",
       {kNs17, el("Document", 3, "[]")},
       {"507 @5 flags 1"},
       {}},
      {"a role-mapped Document without /NS",
       "/K 4 0 R /RoleMap << /Doc /Document >>",
       {el("Doc", 3, "[]", "", 0)},
       {"507 @4 flags 1"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Host host;
    TaggedFile f;
    f.root = c.root;
    f.objects = c.objects;
    auto doc = open_tagged(f, kPdfUA2);
    check_tags(*doc);
    EXPECT_EQ(findings(), c.found);
    // A new Host starts with no messages, so the findings of the first run do not count in the
    // second.
    Host again;
    // These keys belong to the document and outlive the change of Host, so they are cleared
    // separately; the first row expects the same 495 @5 from both runs.
    pool_clear(doc->log.keys);
    check_tags(*doc);
    EXPECT_EQ(findings(), c.again);
  }
}

// The repair written out: qpdf sees the new namespace object first in /Namespaces, the
// Document's /NS naming it and /S /Document; a check of the written file reports neither 507
// nor 495.
TEST(Namespaces, RepairedDocumentNamespaceInTheWrittenFile) {
  // Without qpdf the test ends here, before anything is converted.
  if (!vtest::require_tool("qpdf")) return;
  Host host;
  TaggedFile f;
  // The /Namespaces array already holds an unrelated namespace (6), so the test can tell whether
  // the new one is put in front of it and the old one is kept.
  f.root = "/K 4 0 R /RoleMap << /Doc /Document >> /Namespaces [6 0 R]";
  f.objects = {el("Doc", 3, "[5 0 R]", "", 0), el("P", 4, "0", "", 0),
               "<< /Type /Namespace /NS (urn:old) >>"};
  f.contents = {"/P << /MCID 0 >> BDC BT /F1 12 Tf 10 10 Td (Hi) Tj ET EMC"};
  const std::string dir = vtest::temp_dir();
  const std::string in = dir + "/in.pdf", out = dir + "/out.pdf";
  vtest::write_file(in, f.text());
  VARNEL_CALLBACKS cb = Host::table();
  // 0x8B000000 is above the largest int32_t, hence the unsigned literal and the cast.
  SavePDFA(&cb, in.c_str(), out.c_str(), "", int32_t(0x8B000000u));
  EXPECT_EQ(Host::count(507, 1), 1);
  EXPECT_NE(vtest::run_command("qpdf --check " + vtest::shell_quote(out)).out.find("No syntax"),
            std::string::npos);
  // R() follows a reference. The third item compares /NS with the first entry of /Namespaces
  // without following either, so it is true only if both name the same object; an equal copy of
  // the dictionary would not do.
  EXPECT_EQ(vtest::qpdf_json_query(out, "[R(R(cat['/StructTreeRoot'])['/Namespaces'][0]), "
                                        "R(R(cat['/StructTreeRoot'])['/Namespaces'][1]), "
                                        "R(R(cat['/StructTreeRoot'])['/K'])['/NS'] == "
                                        "R(cat['/StructTreeRoot'])['/Namespaces'][0], "
                                        "R(R(cat['/StructTreeRoot'])['/K'])['/S']]"),
            "[{\"/NS\": \"u:http://iso.org/pdf2/ssn\", \"/Type\": \"/Namespace\"}, "
            "{\"/NS\": \"u:urn:old\", \"/Type\": \"/Namespace\"}, true, \"/Document\"]\n");
  // Starts the messages afresh, or the 507 of the conversion would be counted against the written
  // file.
  Host again;
  cb = Host::table();
  CheckPDFA(&cb, out.c_str(), "", int32_t(0x8B000000u));
  EXPECT_EQ(Host::code_count(507), 0);
  EXPECT_EQ(Host::code_count(495), 0);
}

// Hostile structure: a /P loop between two Div elements above a counted element ends; a
// /RoleMapNS that is an array cannot be indexed by a name (TYPECHECK).
TEST(Namespaces, BadInput) {
  {
    Host host;
    // The H (8) counts its siblings through the Divs 6 and 7, whose /P point at each other.
    TaggedFile f;
    f.root = "/K 5 0 R /Namespaces [4 0 R]";
    // Downwards the tree is finite: 5, 6, 7, 8 through /K. Upwards it is not: from the H (8) the
    // way leads to 7, then 6, then 7 again, and never reaches the Document.
    f.objects = {kNs20, el("Document", 3, "[6 0 R]"), el("Div", 7, "[7 0 R]"),
                 el("Div", 6, "[8 0 R]"), el("H", 7, "0")};
    auto doc = open_tagged(f, kPdfUA2);
    // 0 means that the whole check ran to its end without an error being thrown.
    EXPECT_EQ(thrown_code(*doc), 0);
    Value h = Value::adopt(ref_value(8, 0, doc.get()));
    resolve_ref(h);
    Value type = dict_get(h, N_S);
    // The way up meets nothing but Divs, so there is no parent to count in and the result is 0.
    // Counting down from the Div 6 passes through the Div 7 and finds the one H.
    EXPECT_EQ(count_type_in_parent(*doc, type, h), 0);
    Value div = Value::adopt(ref_value(6, 0, doc.get()));
    EXPECT_EQ(count_type_in_kid(*doc, type, div), 1);
  }
  {
    Host host;
    TaggedFile f;
    f.root = "/K 5 0 R /Namespaces [4 0 R]";
    // The array has the form of a mapping target, but it stands where the dictionary of mappings
    // belongs. The Document names this namespace, so resolving its type looks up a name in the
    // array.
    f.objects = {"<< /Type /Namespace /NS (urn:x) /RoleMapNS [/P 4 0 R] >>",
                 el("Document", 3, "[]")};
    auto doc = open_tagged(f, kPdfUA2);
    EXPECT_EQ(thrown_code(*doc), TYPECHECK);
  }
}

// The traces: the namespace URI under debug bit 0x8; a type outside the standard list, and a
// parent outside it, whatever the bits.
TEST(Namespaces, Traces) {
  vtest::DebugCapture debug;
  const uint32_t old = debug_word();
  // The debug word is shared by the whole program, so the old value is put back after the check;
  // otherwise later tests would run with the trace bit set.
  set_debug_word(0x8);
  {
    Host host;
    // One unknown type gives both traces: Foo is looked up as the child of the Document, then as
    // the parent of the P.
    auto doc = open_tagged(ns_file("[6 0 R]", {el("Foo", 5, "[7 0 R]"), el("P", 6, "0")}), kPdfUA2);
    check_tags(*doc);
  }
  set_debug_word(old);
  const std::string& t = debug.text();
  EXPECT_NE(t.find("Namespace http://iso.org/pdf2/ssn\n"), std::string::npos) << t;
  EXPECT_NE(t.find("Child not found: Foo\n"), std::string::npos) << t;
  EXPECT_NE(t.find("Parent not found: #"), std::string::npos) << t;
}

// Document has index 0, so 0 cannot mean "not found"; 255 does. It is returned for StructTreeRoot,
// which has a name constant but is not in the list, and for the plain numbers -1 and 710. H1 and
// H6 share 17, so the index does not tell them apart, while H has its own.
TEST(Namespaces, StandardTypeIndex) {
  EXPECT_EQ(standard_type_index(N_Document), 0);
  EXPECT_EQ(standard_type_index(N_H1), 17);
  EXPECT_EQ(standard_type_index(N_H6), 17);
  EXPECT_EQ(standard_type_index(N_H), 18);
  EXPECT_EQ(standard_type_index(N_Artifact), 51);
  EXPECT_EQ(standard_type_index(N_StructTreeRoot), 255);
  EXPECT_EQ(standard_type_index(-1), 255);
  EXPECT_EQ(standard_type_index(710), 255);
}

} // namespace
