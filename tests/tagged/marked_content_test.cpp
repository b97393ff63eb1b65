// Marked content against the structure over page content: artifacts and MCIDs, inheritance,
// content outside the structure tree, images without alternate text, private-use text, and
// the marked-content stack at page and form boundaries.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/debug.h"
#include "core/names.h"
#include "pdfa/check_services.h"
#include "support/debug_capture.h"
#include "support/support.h"
#include "support/value_builders.h"
#include "tag_check_doc.h"
#include "tagged/tagging.h"

using namespace varnel;
using namespace tagtest;
using checktest::Host;

namespace {

constexpr const char* kText = "BT /F1 9 Tf (a) Tj ET ";
constexpr const char* kImage = "BI /W 1 /H 1 /CS /G /BPC 8 ID x EI ";

// MCIDs 0 to 4 of every page name a P, a Span and three Figures whose Alt is FE FF (empty),
// holds U+E000 and holds U+F800; MCID 5 is null and 6 lies past the table. Object 11 is a form
// whose content leaves an Artifact open.
TaggedFile content_file(const std::vector<std::string>& pages) {
  const std::string E = "<< /Type /StructElem /P 4 0 R /S /";
  TaggedFile f;
  f.root = "/K 4 0 R /ParentTree << /Nums [0 10 0 R 1 10 0 R] >>";
  f.objects = {"<< /Type /StructElem /S /Document /P 3 0 R /K [5 0 R 6 0 R 7 0 R 8 0 R 9 0 R] >>",
               E + "P /K 0 >>",
               E + "Span /K 1 >>",
               E + "Figure /Alt <FEFF> /K 2 >>",
               E + "Figure /Alt <FEFFE0000041> /K 3 >>",
               E + "Figure /Alt <FEFFF8000041> /K 4 >>",
               "[5 0 R 6 0 R 7 0 R 8 0 R 9 0 R null]",
               vtest::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 9 9]",
                                    "/Artifact BMC 0 0 9 9 re f")};
  f.contents = pages;
  f.resources = "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> "
                "/XObject << /Fm1 11 0 R >> >>";
  return f;
}

// The content findings (located on a page) of a check run, by code.
std::map<int32_t, int> content_codes(const TaggedFile& f, uint32_t mode) {
  Host host;
  auto doc = open_tagged(f, mode);
  run_checks(*doc);
  std::map<int32_t, int> out;
  for (const CHECKMSG& m : Host::messages)
    if (m.page >= 0) {
      ++out[m.code];
      if (m.code == 131) EXPECT_EQ(m.flags, 1u);
      if (m.code == 488) EXPECT_EQ(m.object, 8);
    }
  return out;
}

TEST(MarkedContentChecks, ContentAgainstTheStructure) {
  const struct {
    const char* what;
    uint32_t mode;
    std::vector<std::string> pages;
    std::map<int32_t, int> codes; // content codes among 131, 132, 488, 492, 493
  } cases[] = {
      {"artifact in marked content",
       kPdfUA1,
       {"/P << /MCID 0 >> BDC /Artifact BMC 0 0 m 9 9 l S EMC EMC"},
       {{492, 1}}},
      {"marked content in an artifact",
       kPdfUA1,
       {std::string("/Artifact BMC /Span << /MCID 1 >> BDC ") + kText + "EMC EMC"},
       {{493, 1}}},
      {"BMC inherits the MCID",
       kPdfUA1,
       {std::string("/P << /MCID 0 >> BDC /Span BMC ") + kText + "EMC EMC"},
       {}},
      {"a real MCID is none",
       kPdfUA1,
       {std::string("/Span << /MCID 1.0 >> BDC ") + kText + "EMC"},
       {{131, 1}}},
      {"a null element",
       kPdfUA1,
       {std::string("/Span << /MCID 5 >> BDC ") + kText + "EMC"},
       {{131, 1}}},
      {"MCID = table length",
       kPdfUA1,
       {std::string("/Span << /MCID 6 >> BDC ") + kText + "EMC"},
       {{131, 1}}},
      {"paths only under PDF/UA", kPdfA2a, {std::string("0 0 m 9 9 l S ") + kText}, {{131, 1}}},
      {"paths under PDF/UA-1", kPdfUA1, {std::string("0 0 m 9 9 l S ") + kText}, {{131, 2}}},
      {"PDF/A-4 traces only", kPdfA4, {kText}, {}},
      // Clipping text is drawn (it clips), so it is content like any other.
      {"clipping text", kPdfUA1, {"BT 7 Tr /F1 9 Tf (a) Tj ET"}, {{131, 1}}},
      {"a new text element after EMC",
       kPdfUA1,
       {std::string("/P << /MCID 0 >> BDC ") + kText + "EMC " + kText},
       {{131, 1}}},
      {"image with Alt FE FF",
       kPdfUA1,
       {std::string("/Figure << /MCID 2 >> BDC ") + kImage + "EMC"},
       {{132, 1}}},
      {"image with U+E000 in Alt",
       kPdfUA1,
       {std::string("/Figure << /MCID 3 >> BDC ") + kImage + "EMC"},
       {{488, 1}}},
      {"image with U+F800 in Alt",
       kPdfUA1,
       {std::string("/Figure << /MCID 4 >> BDC ") + kImage + "EMC"},
       {}},
      {"image in an artifact", kPdfUA1, {std::string("/Artifact BMC ") + kImage + "EMC"}, {}},
      {"image with Alt on its marked content",
       kPdfUA1,
       {std::string("/Figure << /MCID 6 /Alt (x) >> BDC ") + kImage + "EMC"},
       {{131, 1}}},
      {"an unclosed artifact ends with its page", kPdfUA1, {"/Artifact BMC", kText}, {{131, 1}}},
      {"an unclosed artifact ends with its form",
       kPdfUA1,
       {std::string("/Fm1 Do ") + kText},
       {{131, 1}}},
      {"EMC on an empty stack", kPdfUA1, {std::string("EMC EMC ") + kText}, {{131, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<int32_t, int> got = content_codes(content_file(c.pages), c.mode);
    for (auto it = got.begin(); it != got.end();)
      it = (it->first == 131 || it->first == 132 || it->first == 488 || it->first == 492 ||
            it->first == 493)
               ? std::next(it)
               : got.erase(it);
    EXPECT_EQ(got, c.codes);
  }
}

// Content outside the tree is reported only when the document has a StructTreeRoot; under
// PDF/A-4 it is traced and never reported.
TEST(MarkedContentChecks, WithoutATreeAndUnderPdfA4) {
  TaggedFile f = content_file({kText});
  f.catalog = "/Lang (en) /MarkInfo << /Marked true >>";
  EXPECT_EQ(content_codes(f, kPdfUA1).count(131), 0u);

  vtest::DebugCapture debug;
  struct Word {
    Word() : old(debug_word()) { set_debug_word(0x8); }
    ~Word() { set_debug_word(old); }
    uint32_t old;
  } word;
  EXPECT_EQ(content_codes(content_file({kText}), kPdfA4).count(131), 0u);
  EXPECT_NE(debug.text().find("TEXT not in structure tree\n"), std::string::npos);
}

// A conversion re-checks the pages: an artifact left open on the first page does not hide the
// untagged text of the second, in the check or in the re-check.
TEST(MarkedContentChecks, UnclosedArtifactInTheRecheck) {
  Host host;
  const std::string dir = vtest::temp_dir();
  vtest::write_file(dir + "/in.pdf", content_file({"/Artifact BMC", kText}).text());
  VARNEL_CALLBACKS cb = Host::table();
  EXPECT_EQ(SavePDFA(&cb, (dir + "/in.pdf").c_str(), (dir + "/out.pdf").c_str(), "", 0x0B000000),
            -1);
  int on_second_page = 0;
  for (const CHECKMSG& m : Host::messages)
    if (m.code == 131) {
      EXPECT_EQ(m.page, 1);
      ++on_second_page;
    }
  EXPECT_EQ(on_second_page, 2);
}

} // namespace

namespace {

// A private-use glyph needs ActualText on its marked content or on the element of an MCID
// around it, an Artifact's properties included.
TEST(MarkedContentChecks, ActualTextAroundPrivateUseGlyphs) {
  const struct {
    const char* what;
    std::vector<std::pair<const char*, const char*>> entries; // tag, properties (bottom first)
    int reports;
  } cases[] = {
      {"none", {}, 1},
      {"on the properties", {{"Span", "<< /ActualText (x) >>"}}, 0},
      {"empty on the properties", {{"Span", "<< /ActualText <FEFF> >>"}}, 1},
      {"on an outer artifact", {{"Artifact", "<< /ActualText (x) >>"}, {"Span", "<< >>"}}, 0},
      {"on the element of the MCID", {{"Span", "<< /MCID 0 >>"}}, 0},
      {"on the element of an outer MCID", {{"P", "<< /MCID 0 >>"}, {"Span", "<< /MCID 1 >>"}}, 0},
      {"not on the element", {{"Span", "<< /MCID 1 >>"}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Host host;
    TaggedFile f;
    f.root = "/K [4 0 R 5 0 R] /ParentTree << /Nums [0 [4 0 R 5 0 R]] >>";
    f.objects = {"<< /Type /StructElem /S /Span /ActualText (t) /K 0 >>",
                 "<< /Type /StructElem /S /Span /K 1 >>"};
    auto doc = open_tagged(f, kPdfUA1);
    Value page = Value::adopt(ref_value(f.page(0), 0, doc.get()));
    lookup_struct_parents(*doc, page);
    for (const auto& [tag, properties] : c.entries) {
      Value t;
      set_name_value(t, intern_name(tag));
      check_marked_content(*doc, t, vtest::parse_value(*doc, properties));
    }
    check_actual_text(*doc);
    EXPECT_EQ(count(275, 4), c.reports);
  }
}

TEST(MarkedContentChecks, DumpOfTheOperands) {
  Host host;
  vtest::DebugCapture debug;
  struct Word {
    Word() : old(debug_word()) { set_debug_word(0x20); }
    ~Word() { set_debug_word(old); }
    uint32_t old;
  } word;
  run_checks(*open_tagged(content_file({"/P << /MCID 0 >> BDC EMC"}), kPdfUA1));
  EXPECT_NE(debug.text().find("%[[ BDC\n  <</MCID 0 >>\n  /P("), std::string::npos) << debug.text();
  EXPECT_NE(debug.text().find("%]]\n"), std::string::npos);
}

} // namespace
