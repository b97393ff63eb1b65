// The page walk and the box rules on generated files: box sizes under PDF/A, the PDF/X box
// nesting, inherited resources, contents split across streams, progress over repeated walks, a
// damaged page tree, and the page-dictionary rules by target.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "check_fixture.h"
#include "content/colorspace_check.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/names.h"
#include "core/resolve.h"
#include "pdfa/check_services.h"
#include "pdfa/page_rules.h"
#include "support/support.h"

using namespace varnel;
using checktest::check_text;
using checktest::entry_text;
using checktest::Host;
using checktest::one_page_file;

namespace {

using namespace checktest::modes;

TEST(PageRules, BoxSizesUnderPdfa) {
  const struct {
    const char* entries;
    int reports;
  } cases[] = {
      {"/MediaBox [0 0 2 200]", 1},
      // Several boxes out of range still give one message for the page.
      {"/MediaBox [0 0 2 200] /CropBox [0 0 1 1] /ArtBox [0 0 1 1] /TrimBox [0 0 99999 5]", 1},
      {"/MediaBox [0 0 3 3]", 0},
      {"/MediaBox [0 0 14400 14400]", 0},
      {"/MediaBox [0 0 14400.5 100]", 1},
      {"/MediaBox [10 10 7 100]", 0}, // normalised: 3 units wide
      {"/TrimBox [0 0 2.9 100]", 1},
      {"/BleedBox 5 0 R", 1}, // object 5: [0 0 1 1]
      {"/ArtBox [0 0 1]", 0}, // not a rectangle: passed over
      {"/ArtBox [0 0 1 1 1]", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries);
    for (uint32_t mode : {kPdfA1b, kPdfA2b, kPdfA4, kPdfX4}) {
      Host host;
      auto r = check_text(one_page_file(c.entries, "", {"[0 0 1 1]"}), mode);
      ASSERT_TRUE(r.doc);
      EXPECT_EQ(Host::count(482, kMsgError), mode == kPdfX4 ? 0 : c.reports) << mode;
    }
  }
}

// PDF/X: a trim box is made where neither trim nor art box is given, an art box beside a trim
// box goes, and each box is brought inside the one that holds it. The media box never grows.
TEST(PageRules, PdfxBoxNesting) {
  const struct {
    const char* entries;
    int added, art_removed, nested;
    const char* crop;
    const char* bleed;
    const char* trim;
    const char* art;
  } cases[] = {
      {"", 1, 0, 0, "", "", "[0 0 200 200]", ""},
      {"/TrimBox [10 10 190 190] /ArtBox [20 20 180 180]", 0, 1, 0, "", "", "[10 10 190 190]", ""},
      // The art box is the finished size of a page without a trim box.
      {"/ArtBox [20 20 180 180]", 0, 0, 0, "", "", "", "[20 20 180 180]"},
      {"/ArtBox [20 20 280 180]", 0, 0, 1, "", "", "", "[0 0 200 200]"},
      // A crop box reaching outside the media box is cut to it; one outside it altogether
      // becomes the media box.
      {"/CropBox [-10 -10 100 100] /TrimBox [10 10 90 90]", 0, 0, 1, "[0 0 100 100]", "",
       "[10 10 90 90]", ""},
      {"/CropBox [300 300 400 400] /TrimBox [10 10 90 90]", 0, 0, 1, "[0 0 200 200]", "",
       "[10 10 90 90]", ""},
      {"/BleedBox [0 0 300 300] /TrimBox [10 10 90 90]", 0, 0, 1, "", "[0 0 200 200]",
       "[10 10 90 90]", ""},
      {"/BleedBox [0 0 100 100] /TrimBox [10 10 190 190]", 0, 0, 1, "", "[0 0 100 100]",
       "[0 0 100 100]", ""},
      // Three repairs, one message: the same finding at the same place is delivered once.
      {"/CropBox [-5 0 100 100] /BleedBox [0 0 150 150] /TrimBox [10 10 190 190]", 0, 0, 1,
       "[0 0 100 100]", "[0 0 100 100]", "[0 0 100 100]", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries);
    Host host;
    auto r = check_text(one_page_file(c.entries), kPdfX4);
    ASSERT_TRUE(r.doc);
    EXPECT_EQ(Host::count(343, kMsgFixable), c.added);
    EXPECT_EQ(Host::count(344, kMsgFixable), c.art_removed);
    EXPECT_EQ(Host::count(393, kMsgFixable), c.nested);
    EXPECT_EQ(entry_text(r.page, "MediaBox"), "[0 0 200 200]");
    EXPECT_EQ(entry_text(r.page, "CropBox"), c.crop);
    EXPECT_EQ(entry_text(r.page, "BleedBox"), c.bleed);
    EXPECT_EQ(entry_text(r.page, "TrimBox"), c.trim);
    EXPECT_EQ(entry_text(r.page, "ArtBox"), c.art);
  }
  // Without a media box rectangle nothing can be nested: an error, nothing changed.
  Host host;
  auto r = check_text(one_page_file("/MediaBox [0 0 200]"), kPdfX4);
  EXPECT_EQ(Host::count(393, kMsgError), 1);
  EXPECT_EQ(entry_text(r.page, "TrimBox"), "");
}

// Resources inherited from the page tree: PDF/A-2 and later give the page its own (469);
// PDF/A-1 leaves it as it is.
TEST(PageRules, InheritedResources) {
  const std::string pdf = vtest::make_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /XObject << >> >> >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
      vtest::stream_object("", ""),
  });
  for (uint32_t mode : {kPdfA1b, kPdfA2b, kPdfA4}) {
    SCOPED_TRACE(mode);
    Host host;
    auto r = check_text(pdf, mode);
    const bool own = mode != kPdfA1b;
    EXPECT_EQ(Host::count(469, kMsgFixable), own ? 1 : 0);
    EXPECT_EQ(entry_text(r.page, "Resources"), own ? "<< /XObject << >> >>" : "");
  }
}

// /Contents as an array: operands and graphics state carry over from one stream to the next;
// an empty array runs no content and every other page rule.
TEST(PageRules, ContentsSplitAcrossStreams) {
  static std::vector<std::string> painted; // the fill spaces of the paint operators
  set_colorspace_observer([](PDFDOC&, const PDFVALUE& cs, COLORROLE roles) {
    if ((roles & CSROLE_PAINT) && cs.type == PDF_NAME) painted.push_back(cs.u.name->text);
  });
  const struct {
    const char* contents;
    const char* space; // of the one fill, "" when nothing is painted
  } cases[] = {
      {"[4 0 R 5 0 R]", "DeviceRGB"},       // "1 0 0" then "rg 0 0 10 10 re f"
      {"[6 0 R 7 0 R]", "DeviceRGB"},       // "1 0 0 rg" then "0 0 10 10 re f"
      {"[8 0 R 6 0 R 7 0 R]", "DeviceRGB"}, // a dangling element is passed over
      {"7 0 R", "DeviceGray"},
      {"[]", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contents);
    painted.clear();
    Host host;
    std::string pdf = vtest::make_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents ") +
            c.contents + " /Annots [9 0 R] >>",
        vtest::stream_object("", "1 0 0"),
        vtest::stream_object("", "rg 0 0 10 10 re f"),
        vtest::stream_object("", "1 0 0 rg"),
        vtest::stream_object("", "0 0 10 10 re f"),
        "null",
        "<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] /AP << /N 10 0 R >> >>",
        vtest::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", ""),
    });
    auto r = check_text(pdf, kPdfA2b);
    ASSERT_TRUE(r.doc);
    EXPECT_EQ(painted.empty() ? "" : painted.front(), c.space);
    EXPECT_EQ(Host::count(9, kMsgFixable), 1); // the annotation rules ran
  }
  set_colorspace_observer(nullptr);
}

// Every walk reports each page against the total, which grows by the page count when the
// pages done have reached it.
TEST(PageRules, ProgressOverRepeatedWalks) {
  Host host;
  auto doc = checktest::open_text(checktest::page_file("", 3), kPdfA2b);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->progress_total, 3);
  check_pages(*doc);
  check_pages(*doc);
  const std::vector<std::pair<int, int>> expected = {{0, 3}, {1, 3}, {2, 3},
                                                     {3, 6}, {4, 6}, {5, 6}};
  EXPECT_EQ(Host::progress, expected);
  EXPECT_EQ(doc->pages_done, 6);
  EXPECT_EQ(doc->loc.page, -1);
}

// Kids that name no page (a missing object, a number) leave the page list as readers mend the
// tree, so the walk checks every page there is and reports no page as missing.
TEST(PageRules, KidsThatAreNoPagesLeaveTheWalk) {
  const std::string pdf = vtest::make_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 99 0 R 7 3 0 R] /Count 4 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 2 200] /Contents 4 0 R >>",
      vtest::stream_object("", ""),
  });
  Host host;
  auto r = check_text(pdf, kPdfA2b);
  ASSERT_TRUE(r.doc);
  EXPECT_EQ(r.doc->page_count, 2);
  EXPECT_EQ(Host::count(kMsgPageNotDictionary, kMsgError), 0);
  std::vector<int> pages;
  for (const CHECKMSG& m : Host::messages)
    if (m.code == 482) pages.push_back(m.page);
  EXPECT_EQ(pages, (std::vector<int>{0, 1})); // the last page is checked too
}

// The page dictionary by target: transparency groups, additional actions, presentation steps
// and separation information, each fix refused by DoNotFix as well.
TEST(PageRules, PageDictionaryRules) {
  const struct {
    const char* entries;
    uint32_t mode;
    int code;
    uint32_t flags;
    const char* key;
    bool kept;
  } cases[] = {
      {"/Group << /S /Transparency >>", kPdfA1b, 169, kMsgFixApplied, "Group", false},
      {"/Group << /S /Transparency >>", kPdfX1a, 169, kMsgError, "Group", true},
      {"/Group << /S /Transparency >>", kPdfA2b, 0, 0, "Group", true},
      {"/AA << /O 5 0 R >>", kPdfA2b, 241, kMsgFixApplied, "AA", false},
      {"/AA << /O 5 0 R >>", kPdfA4, 468, kMsgFixApplied, "AA", false},
      {"/AA << /O 5 0 R >>", kPdfX4, 0, 0, "AA", true}, // the page's /AA is a PDF/A rule
      {"/PresSteps << >>", kPdfA2b, 243, kMsgFixApplied, "PresSteps", false},
      {"/PresSteps << >>", kPdfA1b, 0, 0, "PresSteps", true},
      {"/SeparationInfo << >>", kPdfA4, 445, kMsgFixApplied, "SeparationInfo", false},
      {"/SeparationInfo << >>", kPdfA2b, 0, 0, "SeparationInfo", true},
  };
  for (const auto& c : cases) {
    for (bool refused : {false, true}) {
      SCOPED_TRACE(std::string(c.entries) + " mode " + std::to_string(c.mode) +
                   (refused ? " DoNotFix" : ""));
      if (refused && c.flags != kMsgFixApplied) continue;
      Host host;
      auto r = check_text(one_page_file(c.entries, "", {"<< /S /GoTo /D [3 0 R /Fit] >>"}), c.mode,
                          refused ? std::vector<int>{c.code} : std::vector<int>{});
      if (c.code) {
        EXPECT_EQ(Host::count(c.code, refused ? kMsgError : c.flags), 1);
      }
      EXPECT_EQ(entry_text(r.page, c.key).empty(), !(c.kept || refused));
    }
  }
}

// The page group's colour space, when the page uses transparency and the group names none:
// DeviceRGB with a three-component intent, DeviceCMYK with a four-component one.
TEST(PageRules, AssumedPageGroupColourSpace) {
  static std::vector<std::pair<std::string, COLORROLE>> seen;
  seen.clear();
  set_colorspace_observer([](PDFDOC&, const PDFVALUE& cs, COLORROLE roles) {
    if (roles & CSROLE_PAGE_GROUP)
      seen.emplace_back(cs.type == PDF_NAME ? cs.u.name->text : "?", roles);
  });
  const struct {
    const char* profile;
    int n;
    const char* space;
  } cases[] = {{"/usr/share/color/icc/sRGB.icc", 3, "DeviceRGB"},
               {"/usr/share/color/icc/ghostscript/default_cmyk.icc", 4, "DeviceCMYK"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.space);
    const std::string profile = vtest::read_file(c.profile);
    ASSERT_FALSE(profile.empty()) << c.profile;
    seen.clear();
    Host host;
    const std::string image = "/Type /XObject /Subtype /Image /Width 1 /Height 1 "
                              "/ColorSpace /DeviceGray /BitsPerComponent 8 /SMask 8 0 R";
    auto r = check_text(
        one_page_file("/Resources << /XObject << /Im 5 0 R >> >>", "q 10 0 0 10 0 0 cm /Im Do Q",
                      {vtest::stream_object(image, "x"),
                       "<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (X) "
                       "/DestOutputProfile 7 0 R >>",
                       vtest::stream_object("/N " + std::to_string(c.n), profile),
                       vtest::stream_object("/Type /XObject /Subtype /Image /Width 1 /Height 1 "
                                            "/ColorSpace /DeviceGray /BitsPerComponent 8",
                                            "x")},
                      "/OutputIntents [6 0 R]"),
        kPdfA2b);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().first, c.space);
  }
  set_colorspace_observer(nullptr);
}

// Accessibility: scanned pages without any font (312), and most pages crowded with links
// (317), both reported outside the pages.
TEST(PageRules, AccessibilityCountsOfTheWalk) {
  const std::vector<std::string> more = {
      vtest::stream_object("/Type /XObject /Subtype /Image /Width 1 /Height 1 "
                           "/ColorSpace /DeviceGray /BitsPerComponent 8",
                           "x"),
      "<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] /Contents (link) >>"};
  Host host;
  auto doc =
      checktest::open_text(checktest::page_file("q 10 0 0 10 0 0 cm /Im Do Q", 2, "", "1.4", more,
                                                "<< /XObject << /Im 3 0 R >> >> /Annots " +
                                                    std::string("[4 0 R 4 0 R]")),
                           kAccess);
  ASSERT_TRUE(doc);
  run_checks(*doc);
  ASSERT_EQ(Host::count(312, kMsgError), 1);
  ASSERT_EQ(Host::count(317, kMsgError), 1);
  for (const CHECKMSG& m : Host::messages)
    if (m.code == 312 || m.code == 317) {
      EXPECT_EQ(m.page, -1);
    }
}

} // namespace
