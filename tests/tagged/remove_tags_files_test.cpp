// RemoveTags through SaveVarnel in every write path: the plain writer, the linearised writer
// and splitting into single pages (the document brought back between parts, or opened again
// when an option changed it in memory). Every output is judged by qpdf, pdfinfo, pdftoppm and
// pdftotext against its input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.h"
#include "untag_checks.h"
#include "varnel.h"

namespace {

// Builds one three-page PDF in two forms, tagged and untagged, and saves each through SaveVarnel
// with four option lists that lead to different write paths. Each result is then compared with the
// very input it came from, so the untagged form shows that removing tags where there are none also
// leaves the look and the text alone. The input file is read before the first save and again after
// the last, which covers all four runs at once.
std::string content(const std::string& s) { return vtest::stream_object("", s); }

// Three pages of text, a form, an inline image, optional content and an annotation, tagged
// (structure tree, MCID marks, /StructParents, /StructParent, artifacts) or not.
std::string fixture(bool tagged) {
  // Passes tagging syntax through for the tagged form and drops it for the other, so both forms
  // share the same drawing operators and differ only in their tags.
  auto t = [tagged](const std::string& s) { return tagged ? s : std::string(); };
  // The image is 2 by 2 pixels of 8-bit gray, 4 bytes. The explicit length is needed because the
  // data starts with a zero byte, which would otherwise end the string at once.
  const std::string image = "q 50 0 0 50 130 20 cm BI /W 2 /H 2 /BPC 8 /CS /G ID " +
                            std::string("\x00\xff\xff\x00", 4) + "EI Q";
  // References rely on position: the first entry is object 1, the catalog. Objects 13 and 14, the
  // structure tree, are present in both forms so the list stays the same, but only the tagged
  // catalog points to them. A new object therefore belongs at the end.
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [12 0 R] /D << /ON [12 0 R] >> >> " +
          t("/MarkInfo << /Marked true >> /StructTreeRoot 13 0 R") + " >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 200 200] "
      "/Resources 6 0 R >>",
      "<< /Type /Page /Parent 2 0 R /Contents 7 0 R /Annots [10 0 R] " + t("/StructParents 0") +
          " >>",
      "<< /Type /Page /Parent 2 0 R /Contents [8 0 R] " + t("/StructParents 1") + " >>",
      "<< /Type /Page /Parent 2 0 R /Contents 9 0 R " + t("/StructParents 2") + " >>",
      "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> "
      "/XObject << /Fm0 11 0 R >> /Properties << /MC0 << /MCID 1 >> /OC1 12 0 R >> >>",
      content(t("/P <</MCID 0>> BDC ") + "BT /F1 24 Tf 20 150 Td (Page one) Tj ET " +
              t("EMC /P /MC0 BDC ") + "q /Fm0 Do Q " + t("EMC /Artifact BMC ") + image + t(" EMC")),
      content(t("/Span <</MCID 0 /ActualText (two)>> BDC ") + "BT /F1 24 Tf 20 150 Td (2) Tj ET" +
              t(" EMC")),
      content("/OC /OC1 BDC 0 0 1 rg 20 20 100 100 re f EMC " +
              t("/Artifact <</Type /Pagination>> BDC ") + "BT /F1 10 Tf 90 5 Td (3) Tj ET" +
              t(" EMC")),
      "<< /Type /Annot /Subtype /Link /Rect [0 0 20 20] /Border [0 0 0] " + t("/StructParent 3") +
          " >>",
      vtest::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 40 40] " +
                               t("/StructParents 4"),
                           t("/P <</MCID 0>> BDC ") + "1 0 0 rg 0 0 40 40 re f" + t(" EMC")),
      "<< /Type /OCG /Name (Layer) >>",
      "<< /Type /StructTreeRoot /K 14 0 R >>",
      "<< /Type /StructElem /S /Document /P 13 0 R /Pg 3 0 R /K [0] >>",
  };
  return vtest::make_pdf(objects);
}

// One option list together with what its outputs must look like; split decides both how the target
// is named and how many files are expected.
struct Variant {
  const char* what;
  std::vector<std::string> items;
  bool split;      // parts OUT.0001.pdf, ...
  bool linearized; // parts of a split are linearised too
};

TEST(RemoveTagsFiles, EveryWritePathWritesUntaggedFilesThatLookAndReadTheSame) {
  for (const char* tool : {"qpdf", "pdfinfo", "pdftoppm", "pdftotext", "python3"})
    if (!vtest::require_tool(tool)) return;
  const std::string dir = vtest::temp_dir();
  const std::string attached = dir + "/attached.txt";
  // The file must exist before the saves, since the last variant names it in its AttachFile item.
  vtest::write_file(attached, "attached");
  const Variant variants[] = {
      {"plain", {"RemoveTags"}, false, false},
      {"linearised", {"RemoveTags", "Linearize"}, false, true},
      {"split, restored between parts", {"RemoveTags", "SplitPages:1"}, true, true},
      {"split, opened again for every part",
       {"RemoveTags", "SplitPages:1", "AttachFile:" + attached},
       true,
       true},
  };
  for (bool tagged : {true, false}) {
    const std::string input = dir + (tagged ? "/tagged.pdf" : "/untagged.pdf");
    vtest::write_file(input, fixture(tagged));
    const std::string before = vtest::read_file(input);
    int n = 0;
    for (const Variant& v : variants) {
      // The leading digit tells the two inputs apart, because n starts again for each: the tagged
      // runs write out11 to out14, the untagged ones out01 to out04.
      const std::string output = dir + "/out" + std::to_string(tagged) + std::to_string(++n);
      // Holds pointers into the strings of v.items, which outlive the call below.
      std::vector<const char*> items;
      for (const std::string& item : v.items)
        items.push_back(item.c_str());
      // A split takes a bare prefix, to which the part numbers are added; a single output needs
      // its full name.
      const std::string target = v.split ? output : output + ".pdf";
      ASSERT_EQ(SaveVarnel(nullptr, input.c_str(), target.c_str(), nullptr, int(items.size()),
                           items.data()),
                0)
          << v.what;
      const std::vector<std::string> outputs =
          v.split ? tagtest::split_parts(output) : std::vector<std::string>{target};
      // Three pages split one by one give three parts. Checking the number here means a lost page
      // is reported as such, apart from any difference in looks.
      EXPECT_EQ(outputs.size(), v.split ? 3u : 1u) << v.what;
      tagtest::UntagJudgement how;
      how.linearized = v.linearized;
      how.dpi = 72;
      EXPECT_EQ(tagtest::judge_untagged(input, outputs, how), "")
          << v.what << (tagged ? "" : " (untagged input)");
    }
    // Compared once all variants have run, so a change made by any of the four saves shows up
    // here.
    EXPECT_EQ(vtest::read_file(input), before) << "the input is never changed";
  }
}

} // namespace
