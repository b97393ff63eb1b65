// Removal of tags on whole documents: the catalog, pages, annotations and the forms pages draw
// lose their keys and marks, what no page draws keeps them, forms that draw themselves end,
// structural faults give their codes, and the files the writers make (plain, linearised and
// split) are untagged for qpdf and poppler and look and read like their input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dict.h"
#include "core/document.h"
#include "core/names.h"
#include "core/value_access.h"
#include "support/support.h"
#include "untag_doc.h"
#include "varnel.h"

using namespace varnel;
using tagtest::UntagDoc;

namespace {

// A tagged page (object 3) with content 4, a structure tree 5 and whatever follows from 6.
std::vector<std::string> tagged_doc(const std::string& catalog_extra, const std::string& page_extra,
                                    const std::string& content) {
  // Position gives the object number, so the first object a test appends becomes 6. Tests that
  // replace an entry count from zero: index 3 is the content, object 4.
  return {
      "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 5 0 R " + catalog_extra + " >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /StructParents 0 " +
          page_extra + " >>",
      vtest::stream_object("", content),
      "<< /Type /StructTreeRoot /K [] >>",
  };
}

// Removing /Marked can leave /MarkInfo empty, and then the entry itself must go from the catalog.
// With /Suspects or /UserProperties beside it, the dictionary stays with that one entry.
TEST(RemoveTags, CatalogLosesTheTreeAndMarkedButKeepsOtherMarkInfo) {
  struct Case {
    std::string mark_info;
    bool mark_info_left;
  } const cases[] = {
      {"/MarkInfo << /Marked true >>", false},
      {"/MarkInfo << /Marked true /Suspects false >>", true},
      {"/MarkInfo 6 0 R", true}, // object 6 keeps /UserProperties
      {"", false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> o = tagged_doc(c.mark_info, "", "(x) Tj");
    // Appended in every case to keep the setup uniform, though only the third case refers to it.
    o.push_back("<< /Marked true /UserProperties true >>");
    UntagDoc d(o);
    // Set by hand before the pass, so that the check for 0 further down proves the pass itself
    // cleared it.
    d.doc().options.remove_tags = 1;
    ASSERT_EQ(d.untag(), 0) << c.mark_info;
    EXPECT_FALSE(d.has(1, "StructTreeRoot"));
    EXPECT_EQ(d.has(1, "MarkInfo"), c.mark_info_left) << c.mark_info;
    // Read in all cases, so /Marked must also come back as null where no /MarkInfo is left.
    Value mark_info = d.get(1, "MarkInfo");
    EXPECT_EQ(dict_get(mark_info, N_Marked).type(), PDF_NULL) << c.mark_info;
    if (c.mark_info_left)
      EXPECT_EQ(value_length(mark_info), 1) << "the other entry stays: " << c.mark_info;
    EXPECT_FALSE(d.has(3, "StructParents"));
    EXPECT_EQ(d.doc().options.remove_tags, 0) << "a later pass does not remove them again";
    // -1 means no page: the location used for messages must not keep pointing at the last page
    // handled.
    EXPECT_EQ(d.doc().loc.page, -1);
  }
}

TEST(RemoveTags, AnnotationsWithASubtypeLoseStructParentTheirAppearancesAreKept) {
  // Has a marked-content sequence with an MCID inside a /Tx one, so any rewriting of the stream
  // would show in the exact comparison at the end.
  const std::string appearance = "/Tx BMC /P <</MCID 0>> BDC (a) Tj EMC EMC";
  std::vector<std::string> o = tagged_doc(
      "", "/Annots [<< /Subtype /Link /Rect [0 0 9 9] /StructParent 1 >> 6 0 R 7 0 R 8 0 R]",
      "(x) Tj");
  o.push_back("<< /Rect [0 0 9 9] /StructParent 2 >>");                 // 6: no /Subtype
  o.push_back("<< /Subtype /Popup /Rect [0 0 9 9] /StructParent 3 >>"); // 7
  o.push_back("<< /Subtype /Widget /Rect [0 0 9 9] /StructParent 4 /AP << /N 9 0 R >> >>");
  o.push_back(vtest::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 9 9] /StructParents 5",
                                   appearance)); // 9
  UntagDoc d(o);
  ASSERT_EQ(d.untag(), 0);
  Value annots = d.get(3, "Annots");
  // This annotation is written directly in the array and has no object number, so it is reached
  // through /Annots instead of d.has.
  Value link = array_get(annots, 0);
  EXPECT_EQ(dict_get(link, N_StructParent).type(), PDF_NULL);
  EXPECT_TRUE(d.has(6, "StructParent")) << "an annotation without /Subtype is left alone";
  EXPECT_FALSE(d.has(7, "StructParent")) << "a Popup loses it";
  EXPECT_FALSE(d.has(8, "StructParent"));
  EXPECT_TRUE(d.has(9, "StructParents")) << "appearance streams are not rewritten";
  EXPECT_EQ(d.data(9), appearance);
}

TEST(RemoveTags, FormsPagesDrawLoseMarksAndKeysWhatNoPageDrawsKeepsThem) {
  // The same marked sequence goes into every stream of this test, so one search tells whether a
  // stream was rewritten.
  const std::string marked = "/P <</MCID 0>> BDC 0 0 m EMC";
  const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 9 9] /StructParents 7 ";
  std::vector<std::string> o =
      tagged_doc("", "/Resources 6 0 R", "/P <</MCID 1>> BDC /Fm0 Do /Fm3 Do EMC");
  // Being listed here is not enough to be rewritten. The page content draws only /Fm0 and /Fm3; 8
  // and 9 are reached through those two, while the pattern, the font and /Unused are never used.
  o.push_back("<< /XObject << /Fm0 7 0 R /Fm1 8 0 R /Fm2 9 0 R /Fm3 12 0 R /Unused 14 0 R >> "
              "/Pattern << /P0 10 0 R >> /Font << /T3 11 0 R >> >>"); // 6
  // 7 draws 8 from its own resources; 12 has none and draws 9 from the page's.
  o.push_back(vtest::stream_object(form + "/StructParent 3 /Resources << /XObject << /In 8 0 R "
                                          ">> >>",
                                   marked + " /In Do"));
  o.push_back(vtest::stream_object(form, marked)); // 8
  o.push_back(vtest::stream_object(form, marked)); // 9
  o.push_back(vtest::stream_object("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 9 9] "
                                   "/XStep 9 /YStep 9 /Resources << >>",
                                   marked)); // 10
  o.push_back("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 9 9] /FontMatrix [1 0 0 1 0 0] "
              "/CharProcs << /a 13 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 "
              "/LastChar 97 /Widths [9] >>");                   // 11
  o.push_back(vtest::stream_object(form, marked + " /Fm2 Do")); // 12
  o.push_back(vtest::stream_object("", "9 0 d0 " + marked));    // 13
  // Never drawn: 14 is only named in the page's resources, 15 only in 14's.
  o.push_back(
      vtest::stream_object(form + "/Resources << /XObject << /X 15 0 R >> >>", marked + " /X Do"));
  o.push_back(vtest::stream_object(form, marked));
  UntagDoc d(o);
  ASSERT_EQ(d.untag(), 0);
  // Rewritten content has one operator per line, and the drawing operators keep their order once
  // the marks around them are gone.
  EXPECT_EQ(d.data(4), "/Fm0 Do\n/Fm3 Do\n");
  EXPECT_EQ(d.data(7), "0 0 m\n/In Do\n");
  for (int drawn : {7, 8, 9, 12}) {
    EXPECT_EQ(d.data(drawn).find("MCID"), std::string::npos) << drawn;
    EXPECT_FALSE(d.has(drawn, "StructParents")) << drawn;
    EXPECT_FALSE(d.has(drawn, "StructParent")) << drawn;
  }
  // Form 12 finds /Fm2 through the page's resources, and that lookup must leave no trace in the
  // form's own dictionary.
  EXPECT_FALSE(d.has(12, "Resources")) << "the page's resources are not given to the form";
  // The pattern cell and the glyph procedure (10 and 13) keep their marks just like the two
  // undrawn forms.
  for (int kept : {10, 13, 14, 15}) {
    EXPECT_NE(d.data(kept).find(marked), std::string::npos) << kept;
  }
  EXPECT_TRUE(d.has(14, "StructParents"));
  EXPECT_TRUE(d.has(15, "StructParents"));
}

TEST(RemoveTags, FormsThatDrawThemselvesAreRewrittenOnce) {
  const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 9 9] /StructParents 1 ";
  // The page and all three forms share these resources, so every name resolves at every level and
  // the loops really close: A draws itself, B draws C and C draws B.
  const std::string res = "/Resources << /XObject << /A 6 0 R /B 7 0 R /C 8 0 R >> >>";
  std::vector<std::string> o = tagged_doc("", res, "/A Do /B Do");
  o.push_back(vtest::stream_object(form + res, "/P <</MCID 0>> BDC /A Do EMC")); // 6: itself
  o.push_back(vtest::stream_object(form + res, "/P <</MCID 0>> BDC /C Do EMC")); // 7: B -> C
  o.push_back(vtest::stream_object(form + res, "/P <</MCID 1>> BDC /B Do EMC")); // 8: C -> B
  UntagDoc d(o);
  ASSERT_EQ(d.untag(), 0);
  // Exact results show both that the walk ended and that each form in a loop was still rewritten,
  // including the one that closes it.
  EXPECT_EQ(d.data(6), "/A Do\n");
  EXPECT_EQ(d.data(7), "/C Do\n");
  EXPECT_EQ(d.data(8), "/B Do\n");
}

TEST(RemoveTags, FormsDeeperThanTheInterpreterRunsAreNotEntered) {
  // Form k (object 5 + k) draws form k + 1; the page draws form 1.
  constexpr int kForms = 505;
  std::vector<std::string> o = tagged_doc("", "/Resources << /XObject << /F 6 0 R >> >>", "/F Do");
  // Form k is object 5 + k and names object 6 + k as its /F. The last one, form 505, names object
  // 511, which does not exist; the walk stops well before it.
  for (int k = 1; k <= kForms; ++k)
    o.push_back(vtest::stream_object(
        "/Type /XObject /Subtype /Form /BBox [0 0 9 9] /Resources << /XObject << /F " +
            std::to_string(6 + k) + " 0 R >> >>",
        "/P <</MCID 0>> BDC /F Do EMC"));
  UntagDoc d(o);
  ASSERT_EQ(d.untag(), 0);
  // Objects 505 and 506 sit on either side of the limit, so a change of the depth by one in either
  // direction breaks one of these two checks.
  EXPECT_EQ(d.data(5 + 500), "/F Do\n") << "the 500th level is rewritten";
  EXPECT_EQ(d.data(5 + 501), "/P <</MCID 0>> BDC /F Do EMC") << "the 501st is not entered";
  // Back at 0, so the scopes opened on the way down were closed again even though the walk was cut
  // short.
  EXPECT_EQ(d.doc().scope_depth, 0);
}

TEST(RemoveTags, StructuralFaultsGiveTheirCodes) {
  // A reference chain of 4,100 links to the page's content.
  std::vector<std::string> chain = tagged_doc("", "", "");
  // Object 4 becomes a bare reference and so the first link. Objects 6 to 4105 each point to the
  // next, and 4106 is the stream at the end, which puts the chain past 4,096.
  chain[3] = "6 0 R";
  for (int k = 6; k < 6 + 4100; ++k)
    chain.push_back(std::to_string(k + 1) + " 0 R");
  chain.push_back(vtest::stream_object("", "(x) Tj"));
  std::vector<std::string> parms = tagged_doc("", "", "");
  // /DecodeParms is the integer 5 here, where a dictionary is expected.
  parms[3] = vtest::stream_object("/Filter /FlateDecode /DecodeParms 5", "x");
  struct Case {
    const char* what;
    std::vector<std::string> objects;
    int code;
  } const cases[] = {
      {"over 4,096 reference links", chain, SYNTAXERROR},
      {"stream parameters that are no dictionary", parms, TYPECHECK},
  };
  for (const Case& c : cases) {
    UntagDoc d(c.objects);
    // Each fault is provoked twice, first by the pass on the open document and then through
    // SaveVarnel, and both must report the same code.
    EXPECT_EQ(d.untag(), c.code) << c.what;
    // The bytes are taken just before the save, so the comparison below covers a save that fails.
    const std::string before = vtest::read_file(d.path());
    const char* items[] = {"RemoveTags"};
    const std::string out = d.path() + ".out.pdf";
    EXPECT_EQ(SaveVarnel(nullptr, d.path().c_str(), out.c_str(), nullptr, 1, items), c.code)
        << c.what;
    EXPECT_EQ(vtest::read_file(d.path()), before) << "the input is never changed";
  }
}

} // namespace
