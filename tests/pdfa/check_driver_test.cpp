// The check driver on generated files: the target taken from the XMP identification, the
// cross-reference-stream and header-version findings, the colour rerun and the RGB/CMYK
// decision with the progress they count, the content-only target, the passes not built yet,
// and reference loops in the marking walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "check_fixture.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/host_callbacks.h"
#include "core/names.h"
#include "core/open_document.h"
#include "core/opstack.h"
#include "core/resolve.h"
#include "pdfa/check_driver.h"
#include "pdfa/check_services.h"
#include "support/support.h"

using namespace varnel;
using checktest::DocPtr;
using checktest::Host;
using checktest::open_text;
using checktest::page_file;

namespace {

TEST(CheckDriver, TargetFromTheXmpIdentification) {
  struct {
    int32_t part, letter, mode;
  } cases[] = {
      {1, 'A', 0x01}, {1, 'B', 0x00}, {1, 'U', 0x00}, {1, 0, 0x00},   {2, 'A', 0x06},
      {2, 'U', 0x04}, {2, 'u', 0x04}, {2, 'B', 0x05}, {2, 0, 0x05},   {3, 'A', 0x16},
      {3, 'U', 0x14}, {3, 'B', 0x15}, {4, 'E', 0x81}, {4, 'F', 0x82}, {4, 0, 0x80},
      {4, 'A', 0x80}, {0, 'A', -1},   {5, 'B', -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(xmp_target_mode(c.part, c.letter), c.mode) << c.part << " " << char(c.letter);

  // Opened as PDF/A-4 without a named target: an XMP stating PDF/A-2u replaces every PDF/A
  // switch, so the file is not checked as PDF/A-4 and PDF/A-2 at once.
  Host host;
  DocPtr doc = open_text(page_file(""), 0x80);
  ASSERT_EQ(doc->targets.from_xmp, 1);
  ASSERT_EQ(doc->targets.pdfa4, 1);
  doc->xmp.stated_part = 5; // not a PDF/A part: the target stays
  take_target_from_xmp(*doc);
  EXPECT_EQ(doc->targets.pdfa4, 1);
  doc->xmp.stated_part = 2;
  doc->xmp.stated_letter = 'U';
  take_target_from_xmp(*doc);
  const TARGETFLAGS& t = doc->targets;
  EXPECT_EQ(t.pdfa4 | t.pdfa4e | t.pdfa4f | t.pdf20 | t.pdfa1 | t.level_a | t.pdfa3, 0);
  EXPECT_EQ(t.pdfa & t.pdfa2plus & t.unicode, 1);
}

// Under PDF/A every header from 1.0 to 1.7 is allowed; a later one is reported once and the
// file goes on as 1.7 (1.8 and 1.9 are taken as 1.7 by the reader, which reports them itself
// under every target), so a PDF/A-1 conversion of a PDF 2.0 file is not written as %PDF-2.0.
// The PDF 2.0 based targets judge the version elsewhere.
TEST(CheckDriver, HeaderVersionUnderPdfa) {
  struct {
    const char* version;
    uint32_t mode;
    int reports;
    int32_t version_after;
  } cases[] = {
      {"1.8", 0x0D, 1, 7}, {"2.0", 0x0D, 1, 7}, {"2.0", 0x1C, 1, 7}, {"1.2", 0x0D, 0, 2},
      {"1.0", 0x1D, 0, 0}, {"1.7", 0x0C, 0, 7}, {"2.0", 0x08, 1, 7}, {"2.0", 0x88, 0, 10},
      {"1.8", 0x08, 1, 7}, {"1.6", 0x08, 0, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " mode " + std::to_string(c.mode));
    Host host;
    DocPtr doc = open_text(page_file("", 1, "", c.version), c.mode);
    run_checks(*doc);
    EXPECT_EQ(Host::code_count(483), c.reports);
    EXPECT_EQ(Host::count(483, kMsgFixable), c.reports);
    EXPECT_EQ(doc->version_index, c.version_after);
  }
}

// The newest trailer read from a cross-reference stream keeps only its trailer keys; PDF/A-1
// reports the stream as 235.
TEST(CheckDriver, CrossReferenceStreamTrailer) {
  if (!vtest::require_tool("qpdf")) return;
  const std::string dir = vtest::temp_dir();
  vtest::write_file(dir + "/classic.pdf", page_file(""));
  auto r = vtest::run_command("qpdf --object-streams=generate " + dir + "/classic.pdf " + dir +
                              "/xstream.pdf");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  for (uint32_t mode : {0x08u, 0x0Du}) {
    Host host;
    DocPtr doc(open_document_file((dir + "/xstream.pdf").c_str(), "", mode));
    ASSERT_EQ(doc->xref_is_stream, 1);
    run_checks(*doc);
    EXPECT_EQ(Host::count(235, kMsgFixable), mode == 0x08 ? 1 : 0);
    const PDFVALUE& trailer = doc->xref->trailer;
    ASSERT_EQ(trailer.type, PDF_DICT);
    EXPECT_EQ(trailer.u.dict->stream, nullptr);
    for (BUILTIN_NAME key : {N_Type, N_Index, N_W, N_Filter, N_DecodeParms, N_Length})
      EXPECT_EQ(dict_get(trailer, key).type(), PDF_NULL) << builtin_name(key)->text;
    EXPECT_EQ(dict_get(trailer, N_Root).type(), PDF_REF);
    EXPECT_NE(dict_get(trailer, N_Size).type(), PDF_NULL);
  }
}

// The page pass runs once, and once more for each colour decision; the progress total counts
// every pass. Content: an RGB fill, a CMYK fill (the same paint role), or a CMYK image (another
// role). With a CMYK output intent only a role that used both leads to the RGB/CMYK decision.
TEST(CheckDriver, ColourPassesAndTheirProgress) {
  const std::string cmyk = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
  const std::string profile = vtest::read_file(cmyk);
  ASSERT_FALSE(profile.empty()) << cmyk;
  // Objects 3 to 5: the output intent, its profile and a one-pixel CMYK image.
  const std::vector<std::string> intent = {
      "<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (CMYK) "
      "/DestOutputProfile 4 0 R >>",
      vtest::stream_object("/N 4", profile),
      vtest::stream_object("/Type /XObject /Subtype /Image /Width 1 /Height 1 "
                           "/ColorSpace /DeviceCMYK /BitsPerComponent 8",
                           std::string("\0\0\0\xff", 4))};
  const char* rgb_and_cmyk = "1 0 0 rg 0 0 10 10 re f 0 0 0 1 k 5 5 10 10 re f";
  const char* rgb_and_image = "1 0 0 rg 0 0 10 10 re f q 10 0 0 10 0 0 cm /Im Do Q";
  struct {
    const char* what;
    const char* content;
    bool cmyk_intent;
    uint32_t mode;
    int passes;
    bool decision;
  } cases[] = {
      {"no colour", "", false, 0x0D, 1, false},
      {"RGB only, no intent", "1 0 0 rg 0 0 10 10 re f", false, 0x0D, 2, false},
      {"RGB and CMYK, no intent", rgb_and_cmyk, false, 0x0D, 3, true},
      {"CMYK only, CMYK intent", "0 0 0 1 k 5 5 10 10 re f", true, 0x0D, 1, false},
      {"RGB paint and CMYK image, CMYK intent", rgb_and_image, true, 0x0D, 2, false},
      {"RGB paint and CMYK image, no intent", rgb_and_image, false, 0x0D, 3, true},
      {"RGB and CMYK paint, CMYK intent", rgb_and_cmyk, true, 0x0D, 3, true},
      {"RGB and CMYK under PDF/X-1a", rgb_and_cmyk, false, 0x1A, 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Host host;
    DocPtr doc = open_text(page_file(c.content, 2, c.cmyk_intent ? "/OutputIntents [3 0 R]" : "",
                                     "1.4", intent, "<< /XObject << /Im 5 0 R >> >>"),
                           c.mode);
    run_checks(*doc);
    EXPECT_EQ(doc->progress_total, 2 * c.passes);
    EXPECT_EQ(doc->pages_done, 2 * c.passes);
    // Two pages a pass; the total is raised before each extra pass.
    ASSERT_EQ(Host::progress.size(), size_t(2 * c.passes));
    for (int i = 0; i < 2 * c.passes; ++i)
      EXPECT_EQ(Host::progress[size_t(i)], std::make_pair(i, 2 * (i / 2 + 1)));
    EXPECT_EQ(Host::log_count("WARNING: 'RGB & CMYK used'\n"), c.decision ? 1 : 0);
    if (c.decision) {
      // A CMYK intent (PDF/A) and PDF/X make default spaces; PDF/A without one, a profile.
      const bool spaces = c.cmyk_intent || c.mode == 0x1A;
      EXPECT_EQ(doc->color.default_space_mode, spaces ? 1 : 0);
      EXPECT_EQ(doc->color.cmyk_profile_choice, spaces ? 0 : 2);
    }
    EXPECT_EQ(doc->color.rerun_mask, 0u);
  }
}

// The content-only target runs the content pass and nothing else.
TEST(CheckDriver, ContentOnlyTargetRunsTheContentPassAlone) {
  Host host;
  DocPtr doc = open_text(page_file("1 0 0 rg 0 0 10 10 re f", 2), 0xD7);
  run_checks(*doc);
  EXPECT_EQ(Host::log.find("not checked yet"), std::string::npos) << Host::log;
  EXPECT_EQ(doc->progress_total, 2);
  EXPECT_EQ(Host::progress.size(), 2u);
}

// Every pass a PDF/A check runs is built: none is logged as not checked.
TEST(CheckDriver, PassesNotBuiltAreLoggedOnce) {
  Host host;
  DocPtr doc = open_text(page_file("1 0 0 rg 0 0 10 10 re f 0 0 0 1 k 0 0 5 5 re f", 2), 0x0E);
  run_checks(*doc);
  // The page walk, the annotations, the actions, the interactive forms, the embedded files, the
  // tag check, the font checks, the document and object rules and the XMP checks are built
  // (font embedding is logged only where a font needs it).
  for (const char* what :
       {"page rules", "interactive forms", "embedded and associated files", "structure", "fonts",
        "document rules", "object and stream rules", "XMP metadata"})
    EXPECT_EQ(Host::log_count("not checked yet: " + std::string(what)), 0) << what;
}

// A reference loop or a chain of more than 4,095 links becomes null in its container; shorter
// chains collapse onto their value; the walk ends and marks what it reaches.
TEST(CheckDriver, ReferenceChainsInTheMarkingWalk) {
  // 3: self loop; 4 -> 5 -> 4; 6 -> 7 -> ... -> 15 -> 42; 16 -> ... 5,016 links ... -> 7.
  std::vector<std::string> more = {"3 0 R", "5 0 R", "4 0 R"};
  for (int i = 6; i < 15; ++i)
    more.push_back(std::to_string(i + 1) + " 0 R");
  more.push_back("42");
  const int long_first = 3 + int(more.size());
  for (int i = 0; i < 5000; ++i)
    more.push_back(std::to_string(long_first + i + 1) + " 0 R");
  more.push_back("<< /Kept true >>");
  const int kept = long_first + 5000;
  std::string catalog = "/A 3 0 R /B 4 0 R /C 6 0 R /D " + std::to_string(long_first) +
                        " 0 R /E [" + std::to_string(kept - 10) + " 0 R]";
  // Pages come after the extra objects: 1 + 1 + extras.
  Host host;
  std::string pdf = page_file("", 1, catalog, "1.4", more);
  DocPtr doc = open_text(pdf, 0x0D);
  reset_check_run(*doc);
  EXPECT_EQ(dict_get(doc->catalog, builtin_name(N_Type)).type(), PDF_NAME);
  Value a = dict_get(doc->catalog, intern_name("A"));
  Value b = dict_get(doc->catalog, intern_name("B"));
  Value c = dict_get(doc->catalog, intern_name("C"));
  Value d = dict_get(doc->catalog, intern_name("D"));
  Value e = dict_get(doc->catalog, intern_name("E"));
  EXPECT_EQ(a.type(), PDF_NULL);
  EXPECT_EQ(b.type(), PDF_NULL);
  ASSERT_EQ(c.type(), PDF_INTEGER);
  EXPECT_EQ(c->u.i, 42);
  EXPECT_EQ(d.type(), PDF_NULL);
  // Ten links from the end: collapsed onto the last reference, whose object is marked.
  ASSERT_EQ(e.type(), PDF_ARRAY);
  const PDFVALUE& last = e->u.array->elems[0];
  ASSERT_EQ(last.type, PDF_REF);
  EXPECT_EQ(last.u.ref.num, kept);
  // The whole check runs through as well.
  run_checks(*doc);
}

} // namespace
