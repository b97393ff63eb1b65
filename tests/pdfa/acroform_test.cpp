// The interactive form rules: NeedAppearances, XFA, the top-level fields' actions and PDF/A-1
// appearances, and the PDF/E signature rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check_fixture.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/resolve.h"
#include "pdfa/check_services.h"
#include "support/support.h"

using namespace varnel;
using checktest::check_text;
using checktest::entry_text;
using checktest::Host;
using checktest::one_page_file;

namespace {

using namespace checktest::modes;


// A file whose catalog has /AcroForm 5 0 R; objects 6... follow.
checktest::Checked check_form(const std::string& acroform, const std::vector<std::string>& more,
                              uint32_t mode, const std::string& page = "") {
  // The order fixes the object numbers: the form dictionary comes first and becomes object 5, the
  // one the catalog entry points to, so more[0] is object 6, more[1] is object 7, and so on. The
  // references inside the test strings depend on this.
  std::vector<std::string> objects = {acroform};
  objects.insert(objects.end(), more.begin(), more.end());
  return check_text(one_page_file(page, "", objects, "/AcroForm 5 0 R"), mode);
}

// Each row runs the whole check on a small file, then compares both the reported codes and the
// objects left behind. The same input is repeated under several targets to show where they part:
// /NeedAppearances true is dropped with code 4 under kPdfA2b, dropped with 447 under kPdfA4 and
// left alone under kPdfX4. Likewise, /AA goes as a whole under kPdfA2b, while under kPdfA4 /K goes
// and /Fo stays.
TEST(FormFieldRules, AcroFormByTarget) {
  const struct {
    const char* acroform;
    std::vector<std::string> more;
    uint32_t mode;
    std::vector<int> codes;
    // Object 5 afterwards, with "" again meaning not looked at. Strings are written back in hex,
    // so (x) is expected as <78>.
    const char* acroform_after;
    const char* field_after; // object 6 afterwards ("" not looked at)
  } cases[] = {
      {"<< /Fields [] /NeedAppearances false >>",
       {},
       kPdfA2b,
       {},
       "<< /Fields [] /NeedAppearances false >>",
       ""},
      {"<< /Fields [] /NeedAppearances false >>",
       {},
       kPdfA4,
       {},
       "<< /Fields [] /NeedAppearances false >>",
       ""},
      {"<< /Fields [] /NeedAppearances true >>", {}, kPdfA2b, {4}, "<< /Fields [] >>", ""},
      {"<< /Fields [] /NeedAppearances true >>", {}, kPdfA4, {447}, "<< /Fields [] >>", ""},
      {"<< /Fields [] /NeedAppearances true >>",
       {},
       kPdfX4,
       {},
       "<< /Fields [] /NeedAppearances true >>",
       ""},
      // XFA stays and is an error; the field rules still run.
      {"<< /Fields [6 0 R] /XFA (x) >>",
       {"<< /T (f) /A << /S /URI >> >>"},
       kPdfA3b,
       {179, 3},
       "<< /Fields [6 0 R] /XFA <78> >>",
       "<< /T <66> >>"},
      {"<< /Fields [6 0 R] >>",
       {"<< /T (f) /AA << /K << /S /URI >> >> >>"},
       kPdfA2b,
       {2},
       "",
       "<< /T <66> >>"},
      {"<< /Fields [6 0 R] >>",
       {"<< /T (f) /AA << /K << /S /URI >> /Fo << /S /URI >> >> >>"},
       kPdfA4,
       {468},
       "",
       "<< /T <66> /AA << /Fo << /S /URI >> >> >>"},
      // PDF/E judges signatures, not field actions.
      {"<< /Fields [6 0 R] >>",
       {"<< /T (f) /A << /S /URI >> >>"},
       kPdfE,
       {},
       "",
       "<< /T <66> /A << /S /URI >> >>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.acroform) + " mode " + std::to_string(c.mode));
    Host host;
    auto r = check_form(c.acroform, c.more, c.mode);
    // A fatal assertion, because the lines below dereference r.doc; it ends the whole test, not
    // just this row.
    ASSERT_TRUE(r.doc);
    // Code 179 is expected as an error since /XFA stays in the file; the other codes belong to
    // fixes that were carried out. Codes missing from the list are not counted, so a row with an
    // empty list rests on the object texts alone.
    for (int code : c.codes)
      EXPECT_EQ(Host::count(code, code == 179 ? kMsgError : kMsgFixApplied), 1) << code;
    if (*c.acroform_after) EXPECT_EQ(checktest::object_text(*r.doc, 5), c.acroform_after);
    if (*c.field_after) EXPECT_EQ(checktest::object_text(*r.doc, 6), c.field_after);
  }
}

// PDF/A-1: top-level fields drawn by their own widget get an empty appearance; a field
// without a rectangle, and a radio group drawn by its kids, are passed over.
TEST(FormFieldRules, Pdfa1EmptyAppearances) {
  const struct {
    const char* field;
    bool made;
  } cases[] = {
      {"<< /T (t) /FT /Tx /Subtype /Widget /F 4 /Rect [0 0 50 20] >>", true},
      {"<< /T (t) /FT /Tx >>", false},
      {"<< /T (r) /FT /Btn /Ff 32768 /Rect [0 0 50 20] /Kids [] >>", false},
      {"<< /T (t) /FT /Tx /Rect [0 0 50 20] /AP << /N 7 0 R >> >>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    Host host;
    // The stream becomes object 7, which the last row's /AP refers to; the other rows leave it
    // unreferenced.
    auto r = check_form(
        "<< /Fields [6 0 R] >>",
        {c.field, vtest::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "")},
        kPdfA1b);
    ASSERT_TRUE(r.doc);
    EXPECT_EQ(Host::count(279, kMsgFixable), c.made ? 1 : 0);
    Value field = Value::adopt(ref_value(6, 0, r.doc.get()));
    // /AP may be missing only if none was made and the field had none to begin with. The last row
    // has made false but brings its own /AP, so the right side is false and the entry must still
    // be there.
    EXPECT_EQ(entry_text(field, "AP").empty(),
              !c.made && std::string(c.field).find("/AP") == std::string::npos);
  }
  // A rectangle element that is not a number ends the check.
  Host host;
  // The file is opened outside the try block, so only an exception from run_checks can satisfy the
  // test. The third element of /Rect is the name /W.
  auto doc = checktest::open_text(
      one_page_file("", "", {"<< /Fields [6 0 R] >>", "<< /T (t) /Rect [0 0 /W 20] >>"},
                    "/AcroForm 5 0 R"),
      kPdfA1b);
  try {
    run_checks(*doc);
    // Without this, a run that throws nothing would pass unnoticed.
    ADD_FAILURE() << "no exception";
  } catch (const VarnelError& e) {
    EXPECT_EQ(e.code, TYPECHECK);
  }
}

// PDF/E: signature fields counted on the pages against the SigFlags; usage rights; DocMDP.
TEST(FormFieldRules, SignatureRules) {
  const std::string sig_widget =
      "<< /Type /Annot /Subtype /Widget /FT /Sig /F 4 /Rect [0 0 10 10] /AP << /N 8 0 R >> "
      "/V << /Reference [<< /TransformMethod /DocMDP >>] >> >>";
  // This widget has no /FT of its own; the type is found only in its parent, object 9. The rows
  // expect it not to count as a signature: SigFlags 3 gives 387, and SigFlags 0 gives nothing.
  const std::string kid_widget =
      "<< /Type /Annot /Subtype /Widget /Parent 9 0 R /F 4 /Rect [0 0 10 10] /AP << /N 8 0 R >> >>";
  const std::string ap = vtest::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "");
  const struct {
    const char* what;
    std::string sigflags;
    std::string widget;
    std::string catalog;
    std::vector<int> codes;
  } cases[] = {
      {"signed, flags set", "3", sig_widget, "", {}},
      {"signed, flags clear", "0", sig_widget, "", {387}},
      {"field type only in the parent", "3", kid_widget, "", {387}},
      {"no signature, no flags", "0", kid_widget, "", {}},
      {"usage rights", "0", kid_widget, "/Perms << /UR << >> >>", {389}},
      {"a reference other than DocMDP",
       "3",
       "<< /Type /Annot /Subtype /Widget /FT /Sig /F 4 /Rect [0 0 10 10] /AP << /N 8 0 R >> "
       "/V << /Reference [<< /TransformMethod /UR3 >>] >> >>",
       "",
       {388}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The counts are read through static members, so every row needs its own Host, declared before
    // the check runs. Code 387 is expected once in two neighbouring rows and then not at all,
    // which works only if each starts from zero.
    Host host;
    // The objects are 5 the form, 6 the widget, 7 a null, 8 the appearance and 9 the signature
    // field. The null is a filler that keeps the numbers 8 and 9 used in the widget strings right.
    auto r = check_text(one_page_file("/Annots [6 0 R]", "",
                                      {"<< /Fields [9 0 R] /SigFlags " + c.sigflags + " >>",
                                       c.widget, "null", ap, "<< /T (s) /FT /Sig /Kids [6 0 R] >>"},
                                      "/AcroForm 5 0 R " + c.catalog),
                        kPdfE);
    ASSERT_TRUE(r.doc);
    // All three codes are counted in every row, so an unexpected report fails as well as a missing
    // one: the usage rights row needs 389 once and both 387 and 388 zero times.
    for (int code : {387, 388, 389})
      EXPECT_EQ(Host::count(code, kMsgError),
                std::count(c.codes.begin(), c.codes.end(), code) ? 1 : 0)
          << code;
  }
}

} // namespace
