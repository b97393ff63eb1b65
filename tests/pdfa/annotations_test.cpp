// The annotation rules: flags and types by target (PDF/UA-1 included), the appearance
// dictionary, the rebuild of /Annots, PDF/X placement against the page boxes, and the
// outline walk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_fixture.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/names.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "pdfa/annotations.h"
#include "support/support.h"
#include "support/value_builders.h"

using namespace varnel;
using checktest::check_text;
using checktest::entry_text;
using checktest::Host;
using checktest::one_page_file;

namespace {

using namespace checktest::modes;

const std::string kAppearance =
    vtest::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "");

// A page whose one annotation (object 5) has the entries; object 6 is an appearance stream.
checktest::Checked check_annotation(const std::string& entries, uint32_t mode,
                                    const std::vector<int>& do_not_fix = {}) {
  // PDF 2.0 targets get a 2.0 header, PDF/A-4f the embedded-files tree it asks for.
  const bool pdf20 = (mode & 0x80) != 0 || mode == kPdf20;
  const std::string catalog = mode == kPdfA4f ? "/Names << /EmbeddedFiles << /Names [] >> >>" : "";
  return check_text(one_page_file("/Annots [5 0 R]", "",
                                  {"<< /Type /Annot " + entries + " >>", kAppearance}, catalog,
                                  pdf20 ? "2.0" : "1.4"),
                    mode, do_not_fix);
}

Value annotation(checktest::Checked& r) {
  Value a = Value::adopt(ref_value(5, 0, r.doc.get()));
  resolve_ref(a);
  return a;
}

bool annots_removed(checktest::Checked& r) { return entry_text(r.page, "Annots").empty(); }

TEST(AnnotationRules, FlagsAndTypesByTarget) {
  const std::string ap = " /Rect [0 0 10 10] /AP << /N 6 0 R >>";
  const struct {
    std::string entries;
    uint32_t mode;
    std::vector<int> codes; // fixable findings, each once
    const char* flags;      // /F afterwards
    bool removed;
  } cases[] = {
      {"/Subtype /Square" + ap, kPdfA1b, {9}, "28", false},
      {"/Subtype /Popup" + ap, kPdfA2b, {}, "", false},
      {"/Subtype /Popup" + ap, kPdfA1b, {9}, "28", false},
      {"/Subtype /Text /F 4" + ap, kPdfA2b, {15, 14}, "28", false},
      {"/Subtype /Square /F 6" + ap, kPdfA1b, {10}, "4", false},
      {"/Subtype /Square /F 0" + ap, kPdfA2b, {13}, "4", false},
      {"/Subtype /Square /F 5" + ap, kPdfA2b, {11}, "4", false},
      {"/Subtype /Square /F 36" + ap, kPdfA2b, {12}, "4", false},
      {"/Subtype /Square /F 260" + ap, kPdfA4, {476}, "4", false},
      {"/Subtype /Square /F 260" + ap, kPdfA2b, {}, "260", false},
      {"/Subtype /Square /F 4 /CA 0.5" + ap, kPdfA1b, {8}, "4", false},
      {"/Subtype /Movie /F 4" + ap, kPdfA2b, {7}, "4", true},
      {"/Subtype /FileAttachment /F 4" + ap, kPdfA2b, {}, "4", false},
      {"/Subtype /FileAttachment /F 4" + ap, kPdfA4f, {}, "4", false},
      {"/Subtype /FileAttachment /F 4" + ap, kPdfA1b, {7}, "4", true},
      {"/Subtype /FileAttachment /F 4" + ap, kPdfA4, {7}, "4", true},
      {"/Subtype /FileAttachment /F 4" + ap, kPdfA4e, {7}, "4", true},
      {"/Subtype /Foo /F 4" + ap, kPdfA3b, {5}, "4", true},
      {"/F 4" + ap, kPdfA1b, {5}, "4", true}, // no type at all
      {"/Subtype /3D /F 4 /3DD << /Subtype /U3D >>" + ap, kPdfA4e, {}, "4", false},
      {"/Subtype /3D /F 4 /3DD << /Subtype /U3D >>" + ap, kPdfA2b, {7}, "4", true},
      {"/Subtype /RichMedia /F 4" + ap, kPdfA4e, {}, "4", false},
      {"/Subtype /RichMedia /F 4" + ap, kPdfA4, {7}, "4", true},
      {"/Subtype /Projection /F 4" + ap, kPdfA4, {}, "4", false},
      {"/Subtype /Projection /F 4" + ap, kPdfA2b, {5}, "4", true},
      {"/Subtype /TrapNet /F 4" + ap, kPdfA2b, {}, "4", false},
      {"/Subtype /TrapNet /F 4" + ap, kPdf20, {431}, "4", true},
      {"/Subtype /Caret /F 4" + ap, kPdfE, {7}, "4", true},
      // PDF/UA-1 leaves flags and types to the PDF/A rules: no message, nothing removed.
      {"/Subtype /Link" + ap, kPdfUA1, {}, "", false},
      {"/Subtype /Screen" + ap, kPdfUA1, {}, "", false},
      {"/Subtype /FREETEXT /Contents (x)" + ap, kPdfUA1, {}, "", false},
      {"/Subtype /Square /Rect [0 0 10 10] /AP << /N 6 0 R /D 6 0 R >>", kPdfUA1, {}, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries + " mode " + std::to_string(c.mode));
    Host host;
    auto r = check_annotation(c.entries, c.mode);
    ASSERT_TRUE(r.doc);
    for (int code : c.codes) {
      const bool gate = code == 5 || code == 7 || code == 8 || code == 431;
      EXPECT_EQ(Host::count(code, gate ? kMsgFixApplied : kMsgFixable), 1) << code;
    }
    if (c.mode == kPdfUA1) {
      // The tag check judges the fixture's missing structure; no annotation rule speaks.
      for (const CHECKMSG& m : Host::messages)
        EXPECT_TRUE(m.code != 5 && m.code != 9 && (m.code < 7 || m.code > 18) &&
                    (m.code < 277 || m.code > 279))
            << m.code;
    } else {
      EXPECT_EQ(Host::count_without_metadata(), int(c.codes.size()));
    }
    EXPECT_EQ(entry_text(annotation(r), "F"), c.flags);
    EXPECT_EQ(annots_removed(r), c.removed);
  }
}

// Types removed name themselves in the message; DoNotFix keeps the annotation.
TEST(AnnotationRules, RemovedTypesAndDoNotFix) {
  {
    Host host;
    check_annotation("/Subtype /Foo /F 4 /Rect [0 0 1 1]", kPdfA3b);
    EXPECT_EQ(Host::first_texts(5), std::vector<std::string>{"Foo"});
  }
  {
    Host host;
    check_annotation("/Subtype 7 /F 4 /Rect [0 0 1 1]", kPdfA2b);
    EXPECT_EQ(Host::first_texts(5), std::vector<std::string>{"NotAName"});
  }
  for (int code : {5, 7}) {
    Host host;
    auto r = check_annotation(code == 5 ? "/Subtype /Foo /F 4" : "/Subtype /Sound /F 4", kPdfA2b,
                              {code});
    EXPECT_EQ(Host::count(code, kMsgError), 1);
    EXPECT_FALSE(annots_removed(r));
  }
}

TEST(AnnotationRules, AppearanceDictionary) {
  const struct {
    std::string entries;
    uint32_t mode;
    int code;
    uint32_t flags;
    const char* ap; // /AP afterwards ("" none, "*" a new one)
    const char* as; // /AS afterwards
  } cases[] = {
      // A check box with one appearance gets it as its Off state.
      {"/Subtype /Widget /FT /Btn /F 4 /Rect [0 0 10 10] /AP << /N 6 0 R >>", kPdfA2b, 278,
       kMsgFixable, "<< /N << /Off 6 0 R >> >>", "/Off"},
      {"/Subtype /Widget /FT /Btn /F 4 /Rect [0 0 10 10] /AS /On /AP << /N 6 0 R >>", kPdfE, 278,
       kMsgError, "<< /N 6 0 R >>", "/On"},
      {"/Subtype /Widget /FT /Btn /F 4 /Rect [0 0 10 10] /AP << /N << /On 6 0 R /Off 5 >> >>",
       kPdfA2b, 277, kMsgError, "<< /N << /On 6 0 R /Off 5 >> >>", ""},
      {"/Subtype /Square /F 4 /Rect [0 0 10 10] /AP << /N 6 0 R /D 6 0 R >>", kPdfA1b, 17,
       kMsgFixApplied, "<< /N 6 0 R >>", ""},
      {"/Subtype /Square /F 4 /Rect [0 0 10 10] /AP << /N 5 >>", kPdfA2b, 18, kMsgError,
       "<< /N 5 >>", ""},
      {"/Subtype /Square /F 4 /Rect [0 0 10 10] /AP << /R 6 0 R >>", kPdfA2b, 16, kMsgError,
       "<< >>", ""},
      {"/Subtype /Square /F 4 /Rect [0 0 10 10] /AP << >>", kPdfA1b, 16, kMsgFixApplied, "", ""},
      {"/Subtype /Square /F 4 /Rect [10 10 50 30]", kPdfA2b, 279, kMsgFixable, "*", ""},
      {"/Subtype /Square /F 4 /Rect [10 10 10 10]", kPdfA2b, 0, 0, "", ""},
      {"/Subtype /Link /F 4 /Rect [10 10 50 30]", kPdfA2b, 0, 0, "", ""},
      {"/Subtype /Square /F 4 /Rect [10 10 50 30]", kPdfA1b, 0, 0, "", ""},
      // Without a rectangle no appearance can be made: the finding stays.
      {"/Subtype /Square /F 4", kPdfA2b, 16, kMsgError, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries + " mode " + std::to_string(c.mode));
    Host host;
    auto r = check_annotation(c.entries, c.mode);
    ASSERT_TRUE(r.doc);
    if (c.code) EXPECT_EQ(Host::count(c.code, c.flags), 1);
    Value a = annotation(r);
    if (std::string(c.ap) == "*") {
      Value n = dict_get(dict_get(a, N_AP), N_N);
      ASSERT_EQ(n.type(), PDF_REF);
      resolve_ref(n);
      EXPECT_EQ(entry_text(n, "BBox"), "[0 0 40 20]");
      EXPECT_EQ(vtest::stream_data(n), "q Q");
    } else {
      EXPECT_EQ(entry_text(a, "AP"), c.ap);
    }
    EXPECT_EQ(entry_text(a, "AS"), c.as);
  }
  // An empty appearance for a button widget is its Off state.
  Host host;
  auto doc = checktest::open_text(checktest::page_file(""), kPdfA2b);
  Value widget = vtest::parse_value(*doc, "<< /Subtype /Widget /FT /Btn /Rect [0 0 10 20] >>");
  add_empty_appearance(*doc, widget);
  EXPECT_EQ(Host::count(279, kMsgFixable), 1);
  EXPECT_EQ(entry_text(widget, "AS"), "/Off");
  Value off = dict_get(dict_get(dict_get(widget, N_AP), N_N), intern_name("Off"));
  resolve_ref(off);
  EXPECT_EQ(entry_text(off, "BBox"), "[0 0 10 20]");
}

// Dropped elements of /Annots: the array is rebuilt of the annotations left, as stored; an
// /Annots held in an object of its own is replaced there.
TEST(AnnotationRules, AnnotsRebuilt) {
  const std::string square =
      "<< /Type /Annot /Subtype /Square /F 4 /Rect [0 0 10 10] /AP << /N 7 0 R >> >>";
  const std::string movie = "<< /Type /Annot /Subtype /Movie /F 4 /Rect [0 0 10 10] >>";
  Host host;
  auto r = check_text(one_page_file("/Annots 8 0 R", "",
                                    {square, movie, kAppearance, "[5 0 R null 6 0 R 42 99 0 R]"}),
                      kPdfA2b);
  ASSERT_TRUE(r.doc);
  Value annots = dict_get(r.page, N_Annots);
  EXPECT_EQ(annots.type(), PDF_REF);
  EXPECT_EQ(checktest::object_text(*r.doc, 8), "[5 0 R]");
}

// PDF/X: annotations within 0.9 units of the bleed box (a printer's mark: of the trim box)
// move to its right; each annotation is seen once on the page, popups included.
TEST(AnnotationRules, PdfxPlacement) {
  const std::string boxes = "/TrimBox [10 10 190 190] /BleedBox [5 5 195 195] ";
  const struct {
    const char* annotation;
    int code;
    const char* rect;
  } cases[] = {
      {"/Subtype /Square /Rect [0 50 4.5 60]", 365, "[196 50 200.5 60]"},
      {"/Subtype /Square /Rect [0 50 4 60]", 0, "[0 50 4 60]"},
      {"/Subtype /Square /Rect [195.5 50 200 60]", 365, "[196 50 200.5 60]"},
      {"/Subtype /PrinterMark /Rect [0 50 9.5 60]", 366, "[191 50 200.5 60]"},
      {"/Subtype /PrinterMark /Rect [0 50 9 60]", 0, "[0 50 9 60]"},
      {"/Subtype /TrapNet /Rect [0 50 40 60]", 0, "[0 50 40 60]"},
      {"/Subtype /Square /Rect [0 50 40]", 0, "[0 50 40]"}, // no rectangle: passed over
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.annotation);
    Host host;
    auto r = check_text(one_page_file(boxes + "/Annots [5 0 R]", "",
                                      {std::string("<< /Type /Annot ") + c.annotation + " >>"}),
                        kPdfX4);
    ASSERT_TRUE(r.doc);
    EXPECT_EQ(Host::code_count(365) + Host::code_count(366), c.code ? 1 : 0);
    if (c.code) EXPECT_EQ(Host::count(c.code, kMsgFixable), 1);
    EXPECT_EQ(entry_text(annotation(r), "Rect"), c.rect);
  }
  // A popup cycle ends; every action goes under PDF/X.
  Host host;
  auto r = check_text(
      one_page_file(boxes + "/Annots [5 0 R 6 0 R]", "",
                    {"<< /Type /Annot /Subtype /Square /Rect [50 50 60 60] /Popup 6 0 R "
                     "/A << /S /GoTo /D [3 0 R /Fit] >> >>",
                     "<< /Type /Annot /Subtype /Popup /Rect [0 50 4.5 60] /Popup 5 0 R >>"}),
      kPdfX4);
  ASSERT_TRUE(r.doc);
  EXPECT_EQ(Host::count(127, kMsgFixApplied), 1);
  EXPECT_EQ(entry_text(annotation(r), "A"), "");
  // Both lie within the bleed box: each moves once, beside it.
  EXPECT_EQ(Host::count(365, kMsgFixable), 2);
  EXPECT_EQ(entry_text(annotation(r), "Rect"), "[196 50 206 60]");
  EXPECT_NE(checktest::object_text(*r.doc, 6).find("[196 50 200.5 60]"), std::string::npos);
}

// The outline: every item once per pass (a /Next cycle ends), children down to 101 levels.
TEST(AnnotationRules, OutlineWalk) {
  // Items 5 ... 5 + 149: a chain of /First links 150 deep, each with a JavaScript action; the
  // top level's /Next leads back to the first item.
  std::vector<std::string> items;
  const int kDepth = 150;
  for (int i = 0; i < kDepth; ++i) {
    std::string item = "<< /Title (x) /A << /S /JavaScript /JS (1) >>";
    if (i + 1 < kDepth) item += " /First " + std::to_string(6 + i) + " 0 R";
    if (i == 0) item += " /Next 5 0 R";
    items.push_back(item + " >>");
  }
  Host host;
  auto doc = checktest::open_text(one_page_file("", "", items), kPdfA2b);
  ASSERT_TRUE(doc);
  ++doc->pass_stamp;
  check_outlines(*doc, Value::adopt(ref_value(5, 0, doc.get())), 0);
  int without = 0;
  for (int i = 0; i < kDepth; ++i)
    if (checktest::object_text(*doc, 5 + i).find("/A ") == std::string::npos) ++without;
  EXPECT_EQ(without, 102); // levels 0 to 101
  EXPECT_EQ(doc->loc.object, 0);
}

} // namespace
