/*
 * Checks how a numeric mode given to set_target becomes the flags in a document's TARGETFLAGS. One
 * test compares the primary flags of many modes as text, another follows the flags and options
 * derived from them, and the last separates what a new mode overwrites from what only
 * document_reset clears.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/document.h"

using namespace varnel;

namespace {

using DocPtr = std::unique_ptr<PDFDOC, DocumentDeleter>;

// The primary switches a mode sets, as a string of member names in declaration order.
std::string primaries(const TARGETFLAGS& t) {
  // Names are joined by single spaces and no flag at all gives an empty string, so one comparison
  // finds both missing and unexpected flags.
  std::string s;
  auto add = [&](uint8_t on, const char* name) {
    if (on) s += std::string(s.empty() ? "" : " ") + name;
  };
  add(t.access, "access");
  add(t.pdfa, "pdfa");
  add(t.level_a, "level_a");
  add(t.pdfa1, "pdfa1");
  add(t.pdfa1a, "pdfa1a");
  add(t.pdfa2plus, "pdfa2plus");
  add(t.unicode, "unicode");
  add(t.pdfa23_level_a, "pdfa23_level_a");
  add(t.pdfa3, "pdfa3");
  add(t.pdfa4, "pdfa4");
  add(t.pdfa4e, "pdfa4e");
  add(t.pdfa4f, "pdfa4f");
  add(t.pdfx1a, "pdfx1a");
  add(t.pdfx3, "pdfx3");
  add(t.pdfx4, "pdfx4");
  add(t.pdfx4p, "pdfx4p");
  add(t.pdfx5g, "pdfx5g");
  add(t.pdfx5pg, "pdfx5pg");
  add(t.pdfvt1, "pdfvt1");
  add(t.pdfvt2, "pdfvt2");
  add(t.pdfe1, "pdfe1");
  add(t.pdfua1, "pdfua1");
  add(t.pdfua2, "pdfua2");
  add(t.pdf20, "pdf20");
  add(t.content_only, "content_only");
  return s;
}

struct ModeCase {
  uint32_t mode;
  const char* members;
  // Tells whether the mode counts as taken from XMP. 0x16 and 0x1E differ only in bit 3 and set
  // the same members, but only 0x16 has from_xmp set. A clear bit 3 is not enough, though: 0x02
  // and 0xD6 expect 0.
  int from_xmp;
};

TEST(SetTarget, EveryModeSelectsItsRow) {
  const ModeCase cases[] = {
      {0x08, "pdfa pdfa1", 0},
      {0x00, "pdfa pdfa1", 1},
      {0x09, "pdfa level_a pdfa1 pdfa1a", 0},
      {0x0A, "access", 0},
      {0x0B, "level_a unicode pdfua1", 0},
      {0x0C, "pdfa pdfa2plus unicode", 0},
      {0x0D, "pdfa pdfa2plus", 0},
      {0x0E, "pdfa level_a pdfa2plus unicode pdfa23_level_a", 0},
      {0x2E, "pdfa level_a pdfa2plus unicode pdfa23_level_a", 0}, // with the ReTag bit
      {0x0F, "pdf20", 0},
      {0x1A, "pdfx1a", 0},
      {0x1B, "pdfx3", 0},
      {0x1C, "pdfa pdfa2plus unicode pdfa3", 0},
      {0x1D, "pdfa pdfa2plus pdfa3", 0},
      {0x1E, "pdfa level_a pdfa2plus unicode pdfa23_level_a pdfa3", 0},
      {0x1F, "pdfx4", 0},
      {0x4A, "pdfx4p", 0},
      {0x4B, "pdfx5g", 0},
      {0x4F, "pdfx5pg", 0},
      {0x5A, "pdfvt1", 0},
      {0x5B, "pdfvt2", 0},
      {0x5F, "pdfe1", 0},
      {0x88, "pdfa pdfa2plus unicode pdfa4 pdf20", 0},
      {0x89, "pdfa pdfa2plus unicode pdfa4 pdfa4e pdf20", 0},
      {0x8A, "pdfa pdfa2plus unicode pdfa4 pdfa4f pdf20", 0},
      {0x8B, "level_a unicode pdfua2 pdf20", 0},
      {0xD7, "content_only", 1},                                        // bit 3 clear
      {0x16, "pdfa level_a pdfa2plus unicode pdfa23_level_a pdfa3", 1}, // derived from XMP
      {0xD6, "", 0},
      {0x02, "access", 0},
  };
  for (const ModeCase& c : cases) {
    // Each mode gets a new document, because some flags outlast a later set_target call and would
    // leak into the next row.
    DocPtr doc(document_create());
    set_target(*doc, c.mode);
    EXPECT_EQ(primaries(doc->targets), c.members) << std::hex << c.mode;
    EXPECT_EQ(doc->targets.from_xmp, c.from_xmp) << std::hex << c.mode;
  }
}

TEST(SetTarget, DerivedMembersFollowThePrimaries) {
  DocPtr doc(document_create());
  set_target(*doc, 0x1A); // PDF/X-1a
  // A reference, so the checks further down see the flags of each later set_target call on the
  // same document.
  const TARGETFLAGS& t = doc->targets;
  EXPECT_EQ(t.no_transparency, 1);
  EXPECT_EQ(t.any_pdfx, 1);
  EXPECT_EQ(t.pdfx4_family, 0);
  EXPECT_EQ(t.any_target, 1);
  EXPECT_EQ(t.pdfa_e_or_x, 1);
  EXPECT_EQ(t.pdfx1a_or_x3, 1);
  EXPECT_EQ(t.pdfa_or_e, 0);
  EXPECT_EQ(t.tagged, 0);
  EXPECT_EQ(doc->options.max_version, 4);
  EXPECT_EQ(doc->color.default_space_mode, 0); // PDF/X-1a keeps mode 0

  set_target(*doc, 0x5A); // PDF/VT-1
  EXPECT_EQ(t.pdfx4_family, 1);
  EXPECT_EQ(t.any_pdfx, 1);
  EXPECT_EQ(t.pdfa1_e_x4, 1);
  EXPECT_EQ(t.no_transparency, 0);
  // The color mode is worked out again on each call: 0 after PDF/X-1a, 1 here, and back to 0 for
  // PDF/UA-1 below.
  EXPECT_EQ(doc->color.default_space_mode, 1);

  set_target(*doc, 0x0B); // PDF/UA-1
  EXPECT_EQ(t.tagged, 1);
  EXPECT_EQ(t.any_target, 1);
  EXPECT_EQ(t.pdfa_e_x4_ua, 1);
  EXPECT_EQ(t.any_pdfx, 0);
  EXPECT_EQ(doc->color.default_space_mode, 0);

  set_target(*doc, 0x0A); // accessibility alone
  EXPECT_EQ(t.tagged, 1);
  // Accessibility alone asks for tagging but does not count as a target standard.
  EXPECT_EQ(t.any_target, 0);
}

TEST(SetTarget, RetagAndPdfa4SurviveSetTargetButNotTheReset) {
  DocPtr doc(document_create());
  doc->targets.retag = 1;
  set_target(*doc, 0x88);
  EXPECT_EQ(doc->targets.pdfa4, 1);
  set_target(*doc, 0x0D); // the PDF/A-4 members are cleared only by the reset
  EXPECT_EQ(doc->targets.pdfa4, 1);
  EXPECT_EQ(doc->targets.retag, 1);
  document_reset(*doc);
  EXPECT_EQ(doc->targets.pdfa4, 0);
  EXPECT_EQ(doc->targets.pdfa, 0);
  EXPECT_EQ(doc->targets.retag, 1);
  // The last mode, 0x0D, has bit 3 set and leaves from_xmp at 0, so the 1 here comes from the
  // reset.
  EXPECT_EQ(doc->targets.from_xmp, 1);
}

} // namespace
