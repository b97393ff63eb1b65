// Every repair of the page rules that asks the fix gate, with and without DoNotFix: allowed,
// it is reported with flags 3 and changes the object; refused, it is an error (flags 4) and
// the object stays as it was read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_fixture.h"
#include "support/support.h"

using namespace varnel;
using checktest::check_text;
using checktest::Host;
using checktest::one_page_file;

namespace {

using namespace checktest::modes;

// Dictionary entries without the enclosing brackets, so a case can append the one key it tests,
// such as /OPI or /Ref, before vtest::stream_object builds the stream.
const std::string kForm = "/Type /XObject /Subtype /Form /BBox [0 0 1 1]";
// One grey pixel at 8 bits needs exactly one byte of data, which is why the image cases pass "x"
// as their stream.
const std::string kImage = "/Type /XObject /Subtype /Image /Width 1 /Height 1 "
                           "/ColorSpace /DeviceGray /BitsPerComponent 8";

// The resource name has to match the operator in a case's content: /G leads to object 5, the first
// of the case's own objects, and "/G gs" selects it.
std::string gs_page() { return "/Resources << /ExtGState << /G 5 0 R >> >>"; }
std::string xobject_page() { return "/Resources << /XObject << /X 5 0 R >> >>"; }
// The caller supplies /Subtype and whatever triggers the rule. /F 4 sets the Print flag alone and
// is already there, so the entries passed in must not repeat /F.
std::string annot(const std::string& entries) {
  return "<< /Type /Annot /F 4 /Rect [0 0 9 9] " + entries + " >>";
}

// Each case is opened three times from the same bytes: once unchecked for a baseline, once with
// the repair allowed and once with its code refused.
TEST(PageRulesDoNotFix, EveryGatedRepair) {
  // An empty form that the annotation cases place as object 6, where their /AP << /N 6 0 R >>
  // finds it.
  const std::string ap = vtest::stream_object(kForm, "");
  // The subject is where the change becomes visible, which need not be the object at fault. For 5,
  // 7 and 431 it is the page, object 3, though the annotation is object 5. A halftone held as its
  // own object (281, 282) is subject 6, while the inline one of 283 changes the graphics state,
  // object 5.
  const struct {
    // Used twice: as the finding to count and as the only entry of the DoNotFix list.
    int code;
    uint32_t mode;
    std::string page, content;
    std::vector<std::string> objects; // objects 5...
    int subject;                      // the object the repair changes
  } cases[] = {
      {2, kPdfA2b, "", "", {"<< /Fields [6 0 R] >>", "<< /T (f) /AA << /K << /S /URI >> >> >>"}, 6},
      {3, kPdfA2b, "", "", {"<< /Fields [6 0 R] >>", "<< /T (f) /A << /S /URI >> >>"}, 6},
      {4, kPdfA2b, "", "", {"<< /Fields [] /NeedAppearances true >>"}, 5},
      {447, kPdfA4, "", "", {"<< /Fields [] /NeedAppearances true >>"}, 5},
      {5, kPdfA2b, "/Annots [5 0 R]", "", {annot("/Subtype /Foo /AP << /N 6 0 R >>"), ap}, 3},
      {7, kPdfA2b, "/Annots [5 0 R]", "", {annot("/Subtype /Movie /AP << /N 6 0 R >>"), ap}, 3},
      {431, kPdf20, "/Annots [5 0 R]", "", {annot("/Subtype /TrapNet /AP << /N 6 0 R >>"), ap}, 3},
      {8,
       kPdfA1b,
       "/Annots [5 0 R]",
       "",
       {annot("/Subtype /Square /CA 0.5 /AP << /N 6 0 R >>"), ap},
       5},
      {16, kPdfA1b, "/Annots [5 0 R]", "", {annot("/Subtype /Square /AP << >>")}, 5},
      {17,
       kPdfA1b,
       "/Annots [5 0 R]",
       "",
       {annot("/Subtype /Square /AP << /N 6 0 R /D 6 0 R >>"), ap},
       5},
      {127, kPdfA2b, "/Annots [5 0 R]", "", {annot("/Subtype /Link /A << /S /JavaScript >>")}, 5},
      {128,
       kPdfA1b,
       "/Annots [5 0 R]",
       "",
       {annot("/Subtype /Link /A << /S /Named /N /Print >>")},
       5},
      {129, kPdfA2b, "/Annots [5 0 R]", "", {annot("/Subtype /Link /A << /S /NOP >>")}, 5},
      {130, kPdfA2b, "/Annots [5 0 R]", "", {annot("/Subtype /Link /A << /S /Foo >>")}, 5},
      {430, kPdfA4, "/Annots [5 0 R]", "", {annot("/Subtype /Link /A << /S /Movie >>")}, 5},
      {437,
       kPdfA4,
       "/Annots [5 0 R]",
       "",
       {annot("/Subtype /Link /A << /S /Launch /Win (a) >>")},
       5},
      {438,
       kPdfA4,
       "/Annots [5 0 R]",
       "",
       {annot("/Subtype /Link /A << /S /Launch /Mac (a) >>")},
       5},
      {439,
       kPdfA4,
       "/Annots [5 0 R]",
       "",
       {annot("/Subtype /Link /A << /S /Launch /Unix (a) >>")},
       5},
      {36, kPdfA2b, xobject_page(), "/X Do", {vtest::stream_object(kForm + " /OPI << >>", "")}, 5},
      {37, kPdfA2b, xobject_page(), "/X Do", {vtest::stream_object(kForm + " /Ref << >>", "")}, 5},
      {40,
       kPdfA2b,
       xobject_page(),
       "/X Do",
       {vtest::stream_object(kImage + " /Alternates []", "x")},
       5},
      {41,
       kPdfA2b,
       xobject_page(),
       "/X Do",
       {vtest::stream_object(kImage + " /Intent /Foo", "x")},
       5},
      {42,
       kPdfA2b,
       xobject_page(),
       "/X Do",
       {vtest::stream_object(kImage + " /Interpolate true", "x")},
       5},
      {43,
       kPdfA2b,
       xobject_page(),
       "/X Do",
       {vtest::stream_object(kImage + " /OPI << >>", "x")},
       5},
      {171,
       kPdfA1b,
       xobject_page(),
       "/X Do",
       {vtest::stream_object(kImage + " /SMask 6 0 R", "x"),
        vtest::stream_object(kImage + " /Decode [0.5 1]", "x")},
       5},
      {169, kPdfA1b, "/Group << /S /Transparency >>", "", {}, 3},
      {169,
       kPdfA1b,
       xobject_page(),
       "/X Do",
       {vtest::stream_object(kForm + " /Group << /S /Transparency >>", "")},
       5},
      {165, kPdfA2b, gs_page(), "/G gs", {"<< /TR2 /Identity >>"}, 5},
      {166, kPdfA1b, gs_page(), "/G gs", {"<< /BM /Multiply >>"}, 5},
      {167, kPdfA1b, gs_page(), "/G gs", {"<< /CA 0.5 >>"}, 5},
      {168, kPdfA1b, gs_page(), "/G gs", {"<< /ca 0.5 >>"}, 5},
      {170, kPdfA1b, gs_page(), "/G gs", {"<< /SMask << /S /Luminosity >> >>"}, 5},
      {172, kPdfA2b, gs_page(), "/G gs", {"<< /TR /Identity >>"}, 5},
      {238, kPdfA2b, gs_page(), "/G gs", {"<< /HTP [0 0] >>"}, 5},
      {472, kPdfA4, gs_page(), "/G gs", {"<< /HTO [0 0] >>"}, 5},
      {281,
       kPdfA2b,
       gs_page(),
       "/G gs",
       {"<< /HT 6 0 R >>", "<< /HalftoneType 1 /HalftoneName (h) >>"},
       6},
      {282,
       kPdfA2b,
       gs_page(),
       "/G gs",
       {"<< /HT 6 0 R >>", "<< /HalftoneType 1 /TransferFunction /Identity >>"},
       6},
      {283, kPdfA2b, gs_page(), "/G gs", {"<< /HT << /Frequency 60 >> >>"}, 5},
      {433, kPdfA4, "/Resources 5 0 R", "", {"<< /ProcSet [/PDF] >>"}, 5},
      {241, kPdfA2b, "/AA << /O << /S /URI >> >>", "", {}, 3},
      {468, kPdfA4, "/AA << /O << /S /URI >> >>", "", {}, 3},
      {243, kPdfA2b, "/PresSteps << >>", "", {}, 3},
      {445, kPdfA4, "/SeparationInfo << >>", "", {}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("fix " + std::to_string(c.code) + " mode " + std::to_string(c.mode));
    // Only these four codes use object 5 as the form dictionary, so only they link it from the
    // catalog. For code 5, say, object 5 is an annotation and no /AcroForm is written. A new form
    // case must be added to this condition.
    const bool acroform = (c.code >= 2 && c.code <= 4) || c.code == 447;
    const std::string pdf =
        one_page_file(c.page, c.content, c.objects, acroform ? "/AcroForm 5 0 R" : "");
    std::string original;
    {
      // Baseline taken before any check runs, through the same object_text as the later
      // comparisons, so differences of formatting between file and output don't count.
      auto doc = checktest::open_text(pdf, c.mode);
      ASSERT_TRUE(doc);
      original = checktest::object_text(*doc, c.subject);
    }
    {
      // Host::count is static, so each run gets its own Host. Fix messages carried over from this
      // run would fail the zero count of the refused one.
      Host host;
      auto r = check_text(pdf, c.mode);
      EXPECT_GE(Host::count(c.code, kMsgFixApplied), 1);
      EXPECT_EQ(Host::count(c.code, kMsgError), 0);
      // Shows only that the object changed, not that the new content is right.
      EXPECT_NE(checktest::object_text(*r.doc, c.subject), original);
    }
    {
      Host host;
      // Other repairs stay allowed here, so a case's subject must not trip a second one: that
      // would alter the object and fail the comparison below.
      auto r = check_text(pdf, c.mode, {c.code});
      EXPECT_GE(Host::count(c.code, kMsgError), 1);
      EXPECT_EQ(Host::count(c.code, kMsgFixApplied), 0);
      EXPECT_EQ(checktest::object_text(*r.doc, c.subject), original);
    }
  }
}

} // namespace
