// Automatic tagging in memory: the structure the page-structure programs build (element kinds
// and the MCIDs they hold), the content rewritten byte for byte, the alternate texts, the
// ParentTree shapes and the calls made to the host.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/dict.h"
#include "core/document.h"
#include "core/host_callbacks.h"
#include "core/names.h"
#include "core/opstack.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "support/debug_capture.h"
#include "support/support.h"
#include "tagged/autotag.h"
#include "untag_doc.h"

using namespace varnel;
using tagtest::UntagDoc;

namespace {

// The host's programs by page, and the calls it got.
std::map<int, std::vector<int>> g_programs;
// Pages in the order they were asked for, -1 for the closing call included. ProgramHost clears the
// list when it is built, not when it goes, so a test can read it after the pass.
std::vector<int> g_calls;
// Starts true and turns false if a call with a negative page also brings a program pointer. The
// closing call has to pass null there.
bool g_null_after_end = true;

// Stands in for the host's page-structure callback. It returns the number of integers and points
// `program` at the vector inside g_programs, so the caller borrows that memory: it stays valid
// until the next ProgramHost replaces the map. A page without an entry gets null and 0, which is
// how a test says "no program".
int host_program(int page, int** program) {
  g_calls.push_back(page);
  // This must come before the lookup, because the code below writes through `program`, and the
  // call with a negative page is expected to pass null.
  if (page < 0) {
    if (program) g_null_after_end = false;
    return 0;
  }
  auto it = g_programs.find(page);
  if (it == g_programs.end()) {
    *program = nullptr;
    return 0;
  }
  *program = it->second.data();
  return int(it->second.size());
}

// Installs the programs for the scope of a test.
class ProgramHost {
public:
  // Resets the calls and the flag along with the programs, so that nothing recorded for an earlier
  // case reaches the next one. The state is global: two hosts alive at once would overwrite each
  // other, which is why the loops below build one per iteration.
  explicit ProgramHost(std::map<int, std::vector<int>> programs) {
    g_programs = std::move(programs);
    g_calls.clear();
    g_null_after_end = true;
    host_callbacks().get_page_structure = host_program;
  }
  // Puts the callback table back even when an ASSERT leaves the test early, so later tests do not
  // call into this file's programs.
  ~ProgramHost() { reset_host_callbacks(); }
};

// Looks up an entry and follows a reference to its target. Tests that must see whether an entry is
// itself a reference use dict_get or array_get instead, because here the PDF_REF would be gone.
Value key(const PDFVALUE& dict, const char* name) {
  Value v = dict_get(dict, intern_name(name));
  resolve_ref(v);
  return v;
}

// Gives "?" for a value that is not a name, so a missing /S or /Type shows up in the compared text
// instead of reading the wrong union member.
std::string name_of(const PDFVALUE& v) {
  return v.type == PDF_NAME ? std::string(v.u.name->text) : "?";
}

// An element as text: its type, then its kids in brackets (MCIDs as numbers, marked-content
// references as "m" and the MCID, object references as "obj").
std::string describe(const PDFVALUE& element_in, int depth = 0) {
  // resolve_ref replaces the value it is given, so it works on a copy and leaves the caller's
  // value a reference.
  Value element(element_in);
  resolve_ref(element);
  if (element.type() == PDF_INTEGER) return std::to_string(element->u.i);
  // The depth limit ends the walk if elements refer back to one another; the text then holds "?"
  // and the comparison fails instead of recursing without end.
  if (element.type() != PDF_DICT || depth > 20) return "?";
  const std::string type = name_of(key(element, "Type"));
  if (type == "MCR") return "m" + std::to_string(key(element, "MCID")->u.i);
  if (type == "OBJR") return "obj";
  std::string out = name_of(key(element, "S")) + "[";
  // /K may be an array, a single kid or absent. The array test needs the resolved copy, while a
  // single kid is passed on as found and resolved by the recursive call. An absent /K leaves the
  // brackets empty, as in "Figure[]".
  Value kids = dict_get(element, intern_name("K"));
  Value resolved(kids);
  resolve_ref(resolved);
  if (resolved.type() == PDF_ARRAY) {
    for (int32_t i = 0; i < value_length(resolved); ++i)
      out += (i ? " " : "") + describe(array_get(resolved, i), depth + 1);
  } else if (kids.type() != PDF_NULL) {
    out += describe(kids, depth + 1);
  }
  return out + "]";
}

// Object 1 is the catalog in the object lists of this file. The text starts at the root's /K, so a
// result such as "Document[P[0]]" leaves the structure tree root itself out.
std::string tree_of(UntagDoc& d) {
  Value root = key(d.object(1), "StructTreeRoot");
  return describe(key(root, "K"));
}

// F1 is a simple font with one byte a character. F2 is a composite font with Identity-H, where a
// character code takes two bytes, so a cut in its strings has to fall on an even byte.
const std::string kFont = "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> "
                          "/F2 << /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H "
                          "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X "
                          "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 "
                          ">> >>] >> >>";

// Object 4 is the page's content, 5 an image, 6 a form showing one string.
std::vector<std::string> page_objects(const std::string& content, const std::string& annots = "") {
  // The position in the list fixes the object number: the first entry is object 1. Tests append
  // further objects from 7 on, so inserting one here would shift the numbers they write out.
  return {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R " + annots +
          " /Resources << " + kFont + " /XObject << /Im0 5 0 R /Fm0 6 0 R >> >> >>",
      vtest::stream_object("", content),
      vtest::stream_object("/Type /XObject /Subtype /Image /Width 1 /Height 1 "
                           "/ColorSpace /DeviceGray /BitsPerComponent 8",
                           std::string(1, '\x80')),
      vtest::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << " +
                               kFont + " >>",
                           "BT /F1 12 Tf (A) Tj ET"),
  };
}

// In a program, negative integers are opcodes. Other integers come in pairs, the index of a shown
// string or image and a count; for a string the count is in characters and continues where the
// previous piece of that string ended.
struct ProgramCase {
  const char* what;
  const char* content;
  std::vector<int> program;
  const char* tree;
  const char* rewritten; // the page's content afterwards, or null when not compared
};

// MCIDs follow the order of the content, not of the program. With {1, 5, -6, 0, 5} the first
// paragraph names (World) and the second (Hello); (Hello) is drawn first and gets MCID 0, so the
// tree reads P[1] P[0]. Shown text, images and painted paths that no program entry names come out
// between /Artifact BMC and EMC.
TEST(Autotag, ProgramsBuildTheirElementsAndMarkTheStringsTheyName) {
  // Strings count from 0, so index 5 is (Hello). {5, 3, -6, 5, 4} takes "Hel" for the first
  // paragraph and asks for four more characters; just "lo" is left, and that becomes the second.
  // Without the -6 both pieces fall into one section and share MCID 0.
  const std::string six = "BT /F1 12 Tf (a) Tj (b) Tj (c) Tj (d) Tj (e) Tj (Hello) Tj ET";
  const std::string two = "BT /F1 12 Tf (Hello) Tj (World) Tj ET";
  // In the table program -1 opens the table, -2 a row, -3 a TH and -4 a TD, -6 ends each cell's
  // section and -5 closes the table. The path painted across a text object shows why an artifact
  // may need two marks: the one around "re" closes before BT and another opens for S after ET, so
  // marks and text object stay properly nested. The form drawn twice is marked in its own stream,
  // hence "m0" in the tree and no marks in the page's content.
  const ProgramCase cases[] = {
      {"two pieces in two sections: two paragraphs",
       six.c_str(),
       {5, 3, -6, 5, 4},
       "Document[P[0] P[1]]",
       nullptr},
      {"two pieces in one section: one MCID", six.c_str(), {5, 3, 5, 4}, "Document[P[0]]", nullptr},
      {"text after a layout box",
       two.c_str(),
       {-7, -9, 1, 2, 3, 4, 1, 5},
       "Document[Figure[] P[0]]",
       "BT\n/F1 12 Tf\n/Artifact BMC\n(Hello)Tj\nEMC\n/P<</MCID 0>>BDC\n(World)Tj\nEMC\nET\n"},
      {"an alternate text before any figure changes nothing",
       two.c_str(),
       {-8, 65, 66},
       "Document[]",
       nullptr},
      {"no program: artifacts only",
       two.c_str(),
       {},
       "Document[]",
       "BT\n/F1 12 Tf\n/Artifact BMC\n(Hello)Tj\nEMC\n/Artifact BMC\n(World)Tj\nEMC\nET\n"},
      {"an index of 10,000,000 is ignored",
       two.c_str(),
       {10000000, 3, 1, 5},
       "Document[P[0]]",
       "BT\n/F1 12 Tf\n/Artifact BMC\n(Hello)Tj\nEMC\n/P<</MCID 0>>BDC\n(World)Tj\nEMC\nET\n"},
      {"an unknown opcode takes no operand",
       two.c_str(),
       {-10, 1, 5},
       "Document[P[0]]",
       "BT\n/F1 12 Tf\n/Artifact BMC\n(Hello)Tj\nEMC\n/P<</MCID 0>>BDC\n(World)Tj\nEMC\nET\n"},
      {"an index followed by an opcode is dropped alone",
       two.c_str(),
       {0, -6, 1, 5},
       "Document[P[0]]",
       "BT\n/F1 12 Tf\n/Artifact BMC\n(Hello)Tj\nEMC\n/P<</MCID 0>>BDC\n(World)Tj\nEMC\nET\n"},
      {"content order differs from program order",
       two.c_str(),
       {1, 5, -6, 0, 5},
       "Document[P[1] P[0]]",
       nullptr},
      {"a string named past the page's strings",
       two.c_str(),
       {7, 1, -6, 0, 5},
       "Document[P[] P[0]]",
       nullptr},
      {"a 2x2 table of TH and TD",
       "BT /F1 12 Tf (a) Tj (b) Tj (c) Tj (d) Tj ET",
       {-1, -2, -3, 0, 1, -6, -3, 1, 1, -6, -2, -4, 2, 1, -6, -4, 3, 1, -6, -5},
       "Document[Table[TR[TH[P[0]] TH[P[1]]] TR[TD[P[2]] TD[P[3]]]]]",
       nullptr},
      {"a figure for a named image, an artifact for the other",
       "q /Im0 Do Q q /Im0 Do Q 0 0 m 10 10 l S 5 5 5 5 re f /Sh0 sh",
       {-7, 1, -8, 65},
       "Document[Figure[0]]",
       "q\n/Artifact BMC\n/Im0 Do\nEMC\nQ\nq\n/Figure<</MCID 0>>BDC\n/Im0 Do\nEMC\nQ\n"
       "/Artifact BMC\n0 0 m\n10 10 l\nS\nEMC\n/Artifact BMC\n5 5 5 5 re\nf\nEMC\n"
       "/Artifact BMC\n/Sh0 sh\nEMC\n"},
      {"a path painted across a text object",
       "1 1 5 5 re 1 g BT /F1 12 Tf (a) Tj ET S",
       {0, 1},
       "Document[P[0]]",
       "/Artifact BMC\n1 1 5 5 re\n1 g\nEMC\nBT\n/F1 12 Tf\n/P<</MCID 0>>BDC\n(a)Tj\nEMC\n"
       "ET\n/Artifact BMC\nS\nEMC\n"},
      {"an inline image named by a figure",
       "BI /W 1 /H 1 /BPC 8 /CS /G ID \x80 EI (x) Tj",
       {-7, 0, -6, 0, 1},
       "Document[Figure[0] P[1]]",
       "/Figure<</MCID 0>>BDC\nBI/W 1/H 1/BPC 8/CS/G ID \x80 EI\nEMC\n/P<</MCID 1>>BDC\n(x)Tj\n"
       "EMC\n"},
      {"a form drawn twice keeps its first marks",
       "/Fm0 Do /Fm0 Do",
       {0, 1, -6, 1, 1},
       "Document[P[m0] P[]]",
       "/Fm0 Do\n/Fm0 Do\n"},
  };
  // The host has to be in place before retag() runs, since the pass fetches the program for page 0
  // through the callback.
  for (const ProgramCase& c : cases) {
    ProgramHost host({{0, c.program}});
    UntagDoc d(page_objects(c.content));
    vtest::DebugCapture debug;
    // An ASSERT, because the tree and the content are worth reading only after a pass that
    // succeeded.
    ASSERT_EQ(d.retag(), 0) << c.what;
    EXPECT_EQ(tree_of(d), c.tree) << c.what;
    if (c.rewritten) {
      EXPECT_EQ(d.data(4), c.rewritten) << c.what;
    }
    // `opp` is global and not part of the document, so operands left over from one case would
    // still be there when the next one starts.
    EXPECT_EQ(opp, 0) << c.what << ": the operand stack is empty after the pass";
  }
}

// Holds std::string rather than const char* because the two-byte font case expects zero bytes in
// its output, which would end a C string early.
struct RewriteCase {
  const char* what;
  std::string content;
  std::vector<int> program;
  std::string rewritten;
};

// In [(Hello) -200 (World)] with {0, 2, -6, 0, 3, 1, 5}, the first section takes "He", which alone
// needs just a Tj. The second takes "llo" and all of "World"; the number between them stays, so
// that section comes out as one TJ under MCID 1.
TEST(Autotag, RewritesShownTextByteForByte) {
  // The opening shared by the cases that use F1. BT and Tf show nothing, so they stay outside the
  // marks.
  const std::string h = "BT\n/F1 12 Tf\n";
  // Counts are characters: under F2 a count of 1 takes the two bytes 00 48 and a count of 2 the
  // four bytes after them. In (ab  cd) a count of 3 covers "ab" and one space, and the second
  // space goes along, so the next piece starts at "c". When a quote operator is split, the later
  // piece must use Tj, because a second ' or " would move to yet another line.
  const RewriteCase cases[] = {
      {"a string the program does not name",
       "BT /F1 12 Tf (Hello) Tj ET",
       {},
       h + "/Artifact BMC\n(Hello)Tj\nEMC\nET\n"},
      {"a named string inside q and Q",
       "q 1 0 0 1 72 700 cm BT /F1 12 Tf (Hi) Tj ET Q",
       {0, 2},
       "q\n1 0 0 1 72 700 cm\n" + h + "/P<</MCID 0>>BDC\n(Hi)Tj\nEMC\nET\nQ\n"},
      {"a TJ array whose first string is cut in two sections",
       "BT /F1 12 Tf [(Hello) -200 (World)] TJ ET",
       {0, 2, -6, 0, 3, 1, 5},
       h + "/P<</MCID 0>>BDC\n(He)Tj\nEMC\n/P<</MCID 1>>BDC\n[(llo)-200(World)]TJ\nEMC\nET\n"},
      {"a one-string TJ becomes Tj",
       "BT /F1 12 Tf [(Hello)] TJ ET",
       {0, 5},
       h + "/P<</MCID 0>>BDC\n(Hello)Tj\nEMC\nET\n"},
      {"an empty TJ array is an artifact and counts no string",
       "BT /F1 12 Tf [] TJ (A) Tj ET",
       {0, 1},
       h + "/Artifact BMC\n[]TJ\nEMC\n/P<</MCID 0>>BDC\n(A)Tj\nEMC\nET\n"},
      {"hexadecimal strings come out literal",
       "BT /F1 12 Tf <48656C6C6F> Tj ET",
       {0, 2, -6, 0, 3},
       h + "/P<</MCID 0>>BDC\n(He)Tj\nEMC\n/P<</MCID 1>>BDC\n(llo)Tj\nEMC\nET\n"},
      {"numbers in the array keep their values",
       "BT /F1 12 Tf [(A) -250.5 (B) 3 4] TJ ET",
       {0, 1, 1, 1},
       h + "/P<</MCID 0>>BDC\n[(A)-250.5(B)3 4]TJ\nEMC\nET\n"},
      {"a split under a two-byte font",
       "BT /F2 12 Tf <00480065006C> Tj ET",
       {0, 1, -6, 0, 2},
       "BT\n/F2 12 Tf\n/P<</MCID 0>>BDC\n(" + std::string("\0H", 2) +
           ")Tj\nEMC\n/P<</MCID 1>>BDC\n(" + std::string("\0e\0l", 4) + ")Tj\nEMC\nET\n"},
      {"spaces after the count go with the piece",
       "BT /F1 12 Tf (ab  cd) Tj ET",
       {0, 3, -6, 0, 2},
       h + "/P<</MCID 0>>BDC\n(ab  )Tj\nEMC\n/P<</MCID 1>>BDC\n(cd)Tj\nEMC\nET\n"},
      {"a split quote: the first piece keeps the operator",
       "BT /F1 12 Tf (Hello) ' ET",
       {0, 2, -6, 0, 3},
       h + "/P<</MCID 0>>BDC\n(He)'\nEMC\n/P<</MCID 1>>BDC\n(llo)Tj\nEMC\nET\n"},
      {"a split double quote keeps its spacing operands",
       "BT /F1 12 Tf 1 2 (Hello) \" ET",
       {0, 2, -6, 0, 3},
       h + "/P<</MCID 0>>BDC\n1 2(He)\"\nEMC\n/P<</MCID 1>>BDC\n(llo)Tj\nEMC\nET\n"},
      {"an unnamed string inside a named array",
       "BT /F1 12 Tf [(A) (B) (C)] TJ ET",
       {0, 1, -6, 2, 1},
       h + "/P<</MCID 0>>BDC\n(A)Tj\nEMC\n/Artifact BMC\n(B)Tj\nEMC\n/P<</MCID 1>>BDC\n(C)Tj\n"
           "EMC\nET\n"},
      {"earlier marks are stripped",
       "/P <</MCID 4>> BDC BT /F1 12 Tf (A) Tj ET EMC",
       {0, 1},
       h + "/P<</MCID 0>>BDC\n(A)Tj\nEMC\nET\n"},
  };
  // The comparison is on the whole stream, so a changed space or line break fails as surely as a
  // wrong mark.
  for (const RewriteCase& c : cases) {
    ProgramHost host({{0, c.program}});
    UntagDoc d(page_objects(c.content));
    ASSERT_EQ(d.retag(), 0) << c.what;
    EXPECT_EQ(d.data(4), c.rewritten) << c.what;
  }
}

// ParentTree keys are handed out in this order: the link takes 0, the widget 1 and the text
// annotation 2, while the popup takes none. The page's content then gets 3. A widget's Form
// element is wrapped in a P; the Link and Annot elements sit directly in the Document.
TEST(Autotag, AnnotationsComeFirstAsLinkFormAndAnnotElements) {
  ProgramHost host({{0, {0, 1}}});
  std::vector<std::string> objects =
      page_objects("BT /F1 12 Tf (A) Tj ET",
                   "/Annots [7 0 R << /Type /Annot /Subtype /Widget /Rect [0 0 5 5] /FT /Btn >> "
                   "8 0 R 9 0 R << /Rect [0 0 1 1] >>]");
  // The /StructParent values 9 and 3 are leftovers from an earlier structure. They must be
  // replaced or removed, because they would otherwise point at keys the new ParentTree assigns
  // differently.
  objects.push_back("<< /Type /Annot /Subtype /Link /Rect [0 0 5 5] /StructParent 9 >>");
  objects.push_back("<< /Type /Annot /Subtype /Popup /Rect [0 0 5 5] /StructParent 3 >>");
  objects.push_back("<< /Type /Annot /Subtype /Text /Rect [0 0 5 5] >>");
  UntagDoc d(objects);
  ASSERT_EQ(d.retag(), 0);
  EXPECT_EQ(tree_of(d), "Document[Link[obj] P[Form[obj]] Annot[obj] P[0]]");
  EXPECT_EQ(d.get(7, "StructParent")->u.i, 0);
  EXPECT_FALSE(d.has(8, "StructParent")) << "a popup gets no element";
  EXPECT_EQ(d.get(9, "StructParent")->u.i, 2);
  EXPECT_EQ(d.get(3, "StructParents")->u.i, 3) << "the content's key follows the annotations'";
  Value annots = d.get(3, "Annots");
  // Index 1 is the widget that was written directly into /Annots. array_get leaves a reference as
  // it is, so the type shows whether the annotation was moved out into its own object.
  Value widget = array_get(annots, 1);
  ASSERT_EQ(widget.type(), PDF_REF) << "a direct annotation becomes an indirect object";
  // The element's object reference names that object.
  Value root = key(d.object(1), "StructTreeRoot");
  Value document = key(root, "K");
  // The kids of the Document are Link, P, Annot and P, so index 1 is the paragraph around the Form
  // element.
  Value p = array_get(key(document, "K"), 1);
  resolve_ref(p);
  Value form = key(p, "K");
  // dict_get rather than key(), because the object number of the reference is what gets compared.
  // The element and /Annots must name the same object, not two copies of the widget.
  Value obj = dict_get(key(form, "K"), intern_name("Obj"));
  ASSERT_EQ(obj.type(), PDF_REF);
  EXPECT_EQ(obj->u.ref.num, widget->u.ref.num);
  EXPECT_EQ(resolved_type(array_get(annots, 4)), PDF_DICT) << "one without /Subtype stays";
}

// Text whose characters fit single bytes is stored that way: 41 E9. Anything else becomes
// big-endian UTF-16 after FE FF. For 1F600 the remainder above 10000 is F600, which gives the
// surrogates D83D and DE00. The lone surrogate D800 and the out-of-range 110000 each become FFFD,
// and 7F takes the UTF-16 form although it would fit a byte.
TEST(Autotag, AlternateTextsTakeBytesOrUtf16) {
  struct AltCase {
    std::vector<int32_t> cps;
    const char* hex;
  } cases[] = {
      {{0x41, 0xE9}, "41e9"},      {{0x41, 0x2019}, "feff00412019"},
      {{0x1F600}, "feffd83dde00"}, {{0xD800, 0x110000}, "fefffffdfffd"},
      {{0x7F}, "feff007f"},        {{}, ""},
  };
  for (const AltCase& c : cases) {
    // No pass runs here. set_struct_alt is called directly, so the test has to supply the figure
    // that an earlier opcode would have left in the document's tagging state.
    UntagDoc d(page_objects(""));
    Value figure;
    new_dict_value(figure, 2);
    // set_struct_alt writes to the element in last_figure. `figure` refers to the same dictionary,
    // which is why the new /Alt can be read through it below.
    assign_value(d.doc().tags.last_figure, figure);
    set_struct_alt(d.doc(), c.cps.data(), int32_t(c.cps.size()));
    Value alt = key(figure, "Alt");
    // Holds for the empty list too: no code points give an empty string, not a missing entry.
    ASSERT_EQ(alt.type(), PDF_STRING);
    EXPECT_EQ(vtest::to_hex(alt->u.string->data, size_t(alt->u.string->length)), c.hex);
  }
}

// The ParentTree of n keys: its shape as text.
std::string parent_tree_shape(int32_t n) {
  UntagDoc d(page_objects(""));
  PDFDOC& doc = d.doc();
  Value root;
  new_dict_value(root, 2);
  // write_parent_tree gets just the list, which points to the document, so the root has to hang in
  // the catalog first. The local `root` shares the dictionary and sees what is written.
  dict_put(doc.catalog, N_StructTreeRoot, root);
  PARENTTREELIST list;
  list.doc = &doc;
  for (int32_t i = 0; i < n; ++i)
    assign_value(dynarray_grow_value(list.entries, i), int_value(i));
  // The count tells the writer and the release below how many entries are filled; growing the
  // array does not set it.
  list.count = n;
  write_parent_tree(list);
  // The values are released before the array that holds them is freed; the other way round the
  // release would read freed memory.
  release_counted(list.entries, list.count);
  free_value_array(list.entries);
  std::string out = "next " + std::to_string(key(root, "ParentTreeNextKey")->u.i);
  // A std::function, because the lambda calls itself by name. It captures by reference and does
  // not outlive this call.
  std::function<void(const PDFVALUE&, int)> node = [&](const PDFVALUE& v, int depth) {
    // A root node has no /Limits, so nothing is printed for it; nodes below it show their lowest
    // and highest key.
    Value limits = key(v, "Limits");
    if (limits.type() == PDF_ARRAY)
      out += " L" + std::to_string(array_get(limits, 0)->u.i) + "-" +
             std::to_string(array_get(limits, 1)->u.i);
    Value nums = key(v, "Nums");
    // /Nums alternates keys and values, so half its length is the number of entries.
    if (nums.type() == PDF_ARRAY) out += " N" + std::to_string(value_length(nums) / 2);
    Value kids = key(v, "Kids");
    if (kids.type() == PDF_ARRAY) {
      out += " K" + std::to_string(value_length(kids)) + "(";
      // The first and last kid show the shape.
      const int32_t k = value_length(kids);
      Value first = array_get(kids, 0);
      node(first, depth + 1);
      if (k > 1) {
        Value last = array_get(kids, k - 1);
        node(last, depth + 1);
      }
      out += ")";
    }
  };
  node(key(root, "ParentTree"), 0);
  return out;
}

// A node holds up to 64 entries or kids. 64 keys fit in the root itself; 65 give two leaves, the
// second with key 64 alone. 4097 keys fill 64 leaves, which get a node above them, and the one
// leaf left over hangs beside that node without a level of its own.
TEST(Autotag, ParentTreeShapes) {
  EXPECT_EQ(parent_tree_shape(0), "next 0 N0");
  EXPECT_EQ(parent_tree_shape(64), "next 64 N64");
  EXPECT_EQ(parent_tree_shape(65), "next 65 K2( L0-63 N64 L64-64 N1)");
  EXPECT_EQ(parent_tree_shape(4097),
            "next 4097 K2( L0-4095 K64( L0-63 N64 L4032-4095 N64) L4096-4096 N1)");
}

// The closing call comes for a document without pages too, where -1 is the whole list.
TEST(Autotag, CallsTheHostPageByPageThenOnceWithMinusOne) {
  for (int pages : {0, 1, 3}) {
    std::string kids, objects_tail;
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    for (int i = 0; i < pages; ++i) {
      // Pages start at object 3, after the catalog and the page tree. The page tree's slot is
      // reserved with an empty string and filled after the loop, once its /Kids are known.
      kids += std::to_string(3 + i) + " 0 R ";
      objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    ProgramHost host({});
    UntagDoc d(objects);
    ASSERT_EQ(d.retag(), 0);
    std::vector<int> expected;
    for (int i = 0; i < pages; ++i)
      expected.push_back(i);
    expected.push_back(-1);
    EXPECT_EQ(g_calls, expected) << pages << " pages";
    EXPECT_TRUE(g_null_after_end);
    Value root = key(d.object(1), "StructTreeRoot");
    EXPECT_EQ(describe(key(root, "K")), "Document[]");
    // Pages without content or annotations take no key, so the next free key is still 0 and the
    // /Nums below is an empty array.
    EXPECT_EQ(key(root, "ParentTreeNextKey")->u.i, 0);
    EXPECT_EQ(value_length(key(key(root, "ParentTree"), "Nums")), 0);
    // The document is declared as tagged even when the Document element has no kids.
    Value marked = key(key(d.object(1), "MarkInfo"), "Marked");
    EXPECT_TRUE(marked.type() == PDF_BOOLEAN && value_bool(marked));
  }
}

} // namespace

namespace {

// Two pages sharing one content stream (object 5), the second naming it twice.
TEST(Autotag, ContentMetAgainIsCopiedSoEachPageKeepsItsOwnMcids) {
  // The second page draws the shared stream twice, so it has two strings to name, 0 and 1,
  // although the stream holds one.
  ProgramHost host({{0, {0, 1}}, {1, {0, 1, -6, 1, 1}}});
  UntagDoc d({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /Resources << " + kFont + " >> >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents [5 0 R 5 0 R] >>",
      vtest::stream_object("", "BT /F1 12 Tf (A) Tj ET"),
  });
  ASSERT_EQ(d.retag(), 0);
  // MCIDs start again at 0 on each page: the first P[0] belongs to page 0, while the second P[0]
  // and P[1] belong to page 1.
  EXPECT_EQ(tree_of(d), "Document[P[0] P[0] P[1]]");
  const std::string marked = "BT\n/F1 12 Tf\n/P<</MCID 0>>BDC\n(A)Tj\nEMC\nET\n";
  EXPECT_EQ(d.data(5), marked) << "the first page keeps the stream";
  Value contents = d.get(4, "Contents");
  ASSERT_EQ(contents.type(), PDF_ARRAY);
  // Read without resolving, since the object numbers are what the checks below compare.
  Value first = array_get(contents, 0), second = array_get(contents, 1);
  ASSERT_EQ(first.type(), PDF_REF);
  ASSERT_EQ(second.type(), PDF_REF);
  EXPECT_NE(first->u.ref.num, 5);
  EXPECT_NE(second->u.ref.num, 5);
  // The two uses need separate copies because their marks differ, MCID 0 and MCID 1. One shared
  // stream could carry just one of them.
  EXPECT_NE(first->u.ref.num, second->u.ref.num);
  EXPECT_EQ(d.data(first->u.ref.num), marked);
  EXPECT_EQ(d.data(second->u.ref.num), "BT\n/F1 12 Tf\n/P<</MCID 1>>BDC\n(A)Tj\nEMC\nET\n");
  // The key identifies the page in the ParentTree, so two pages with an MCID 0 do not collide.
  EXPECT_EQ(d.get(3, "StructParents")->u.i, 0);
  EXPECT_EQ(d.get(4, "StructParents")->u.i, 1);
}

// Content and programs that are wrong in many ways: the pass ends normally, marks balanced.
TEST(Autotag, BadContentAndProgramsOnlyLeaveThingsUnmarked) {
  // The program for (abc) asks for four pieces of one character from a string of three, then for
  // pieces of 0 and of 9 characters. Other programs end inside a layout box's numbers, leave a
  // table open or use an image index far past the page's images.
  const struct {
    const char* what;
    const char* content;
    std::vector<int> program;
  } cases[] = {
      {"an EMC that closes nothing", "EMC EMC (a) Tj", {0, 1}},
      {"a missing font and XObject", "BT /F9 12 Tf (a) Tj /X9 Do ET", {0, 1, -7, 0}},
      {"operands of the wrong kind", "BT /F1 12 Tf 5 Tj /N ' [1 2] TJ ET", {0, 1, 1, 1}},
      {"a lone layout box and a cut-off one", "(a) Tj", {-9, 1, 2}},
      {"strings named many times", "(abc) Tj", {0, 1, 0, 1, 0, 1, 0, 1, -6, 0, 0, 0, 9}},
      {"an image index of 10,000,000", "/Im0 Do", {-7, 10000000, 0, -8, -1, 0x7FFFFFFF}},
      {"a table that is never closed", "(a) Tj (b) Tj", {-1, -2, -4, 0, 1, -3, -1, 1, 1}},
      {"an unterminated string", "BT /F1 12 Tf (a Tj ET", {0, 1}},
  };
  for (const auto& c : cases) {
    ProgramHost host({{0, c.program}});
    UntagDoc d(page_objects(c.content));
    vtest::DebugCapture debug;
    EXPECT_EQ(d.retag(), 0) << c.what;
    EXPECT_EQ(opp, 0) << c.what;
    const std::string out = d.data(4);
    size_t opened = 0, closed = 0;
    // The rewriter ends an operator with a line feed, so searching for the operator with its line
    // feed counts marks. Both BDC and BMC open a sequence, and EMC closes either kind.
    for (size_t p = 0; (p = out.find("BDC\n", p)) != std::string::npos; ++p)
      ++opened;
    for (size_t p = 0; (p = out.find("BMC\n", p)) != std::string::npos; ++p)
      ++opened;
    for (size_t p = 0; (p = out.find("EMC\n", p)) != std::string::npos; ++p)
      ++closed;
    // Compares totals, not nesting order. The rewritten content is printed on failure, because the
    // case name alone does not show which mark is left over.
    EXPECT_EQ(opened, closed) << c.what << "\n" << out;
  }
}

} // namespace
