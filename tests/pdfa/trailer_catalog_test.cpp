// The trailer, catalog, PDF 2.0 and accessibility rules: the file identifier from older
// trailers, linearised trailers, encryption by target, catalog removals, /Perms, the catalog
// /Version, the PDF 2.0 encryption reads and the document-level accessibility rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "check_fixture.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/names.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "pdfa/check_services.h"
#include "pdfa/file_id.h"
#include "support/pdf_files.h"
#include "support/support.h"
#include "support/value_builders.h"
#include "varnel.h"

using namespace varnel;
using checktest::DocPtr;
using checktest::entry_text;
using checktest::Host;
using checktest::one_page_file;
using checktest::open_text;
using checktest::page_file;

namespace {

using namespace checktest::modes;

constexpr const char* kId =
    "/ID [<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>]";

// The file without the trailer's /ID.
std::string without_id(std::string pdf) {
  const size_t at = pdf.rfind(" /ID [");
  pdf.erase(at, pdf.find(']', at) + 1 - at);
  return pdf;
}

// The file with its trailer given extra entries.
std::string with_trailer(std::string pdf, const std::string& extra) {
  const size_t at = pdf.rfind("/Root 1 0 R");
  pdf.insert(at + 11, " " + extra);
  return pdf;
}

// The file with an incremental update rewriting object 1 as it was, whose trailer has the
// extra entries (the older trailer keeps its own).
std::string with_update(const std::string& pdf, const std::string& extra) {
  const size_t sx = pdf.rfind("startxref\n");
  const std::string prev = pdf.substr(sx + 10, pdf.find('\n', sx + 10) - sx - 10);
  const size_t obj1 = pdf.find("1 0 obj");
  const std::string catalog = pdf.substr(obj1, pdf.find("endobj", obj1) + 7 - obj1);
  std::string out = pdf;
  const size_t offset = out.size();
  out += catalog;
  const size_t xref = out.size();
  char line[32];
  std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
  out += "xref\n1 1\n" + std::string(line) + "trailer\n<< /Size 6 /Root 1 0 R /Prev " + prev + " " +
         extra + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

PDFVALUE& newest_trailer(PDFDOC& doc) { return doc.xref->trailer; }

std::string trailer_entry(PDFDOC& doc, const char* key) {
  return entry_text(newest_trailer(doc), key);
}

void refuse(PDFDOC& doc, int fix) {
  dynarray_grow_byte(doc.do_not_fix, fix) = 1;
  if (doc.do_not_fix_length <= fix) doc.do_not_fix_length = fix + 1;
}

// The file identifier: kept when usable, else taken from the first older trailer that has a
// usable one, else made anew; PDF/X and PDF/UA leave the trailer alone.
TEST(TrailerRules, FileIdentifier) {
  const std::string base = without_id(one_page_file(""));
  const std::string older = "/ID [<aa> <bb>]";
  const struct {
    const char* what;
    std::string pdf;
    uint32_t mode;
    int reports;
    const char* id; // "" a new digest pair
  } cases[] = {
      {"usable", with_trailer(base, kId), kPdfA2b, 0,
       "[<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>]"},
      {"only in an older trailer", with_update(with_trailer(base, older), ""), kPdfA2b, 1,
       "[<aa> <bb>]"},
      {"unusable newest, usable older", with_update(with_trailer(base, older), "/ID [<> <cc>]"),
       kPdfA1b, 1, "[<aa> <bb>]"},
      {"none", base, kPdfA4, 1, ""},
      {"empty strings", with_trailer(base, "/ID [<> <>]"), kPdfE, 1, ""},
      {"PDF/X", base, kPdfX4, 0, nullptr},
      {"PDF/UA-1", base, kPdfUA1, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Host host;
    DocPtr doc = open_text(c.pdf, c.mode);
    ASSERT_TRUE(doc);
    check_trailer(*doc);
    EXPECT_EQ(Host::count(19, kMsgFixable), c.reports);
    Value id = dict_get(newest_trailer(*doc), N_ID);
    if (!c.id) {
      EXPECT_EQ(id.type(), PDF_NULL);
    } else if (*c.id) {
      EXPECT_EQ(trailer_entry(*doc, "ID"), c.id);
    } else {
      // The digest of the objects as they were read.
      DocPtr same = open_text(c.pdf, c.mode);
      Value fresh;
      build_file_id(*same, fresh);
      EXPECT_TRUE(values_equal(id->u.array->elems[0], fresh->u.array->elems[0]));
      EXPECT_EQ(value_length(id->u.array->elems[0]), 16);
    }
  }
}

// A linearised PDF/A-1 file: the main trailer ends with the first trailer's /ID; different
// identifiers are reported (48).
TEST(TrailerRules, LinearizedIdentifiers) {
  if (!vtest::require_tool("qpdf")) return;
  const std::string dir = vtest::temp_dir();
  vtest::write_file(dir + "/plain.pdf", without_id(one_page_file("")));
  ASSERT_EQ(
      vtest::run_command("qpdf --linearize --static-id " + dir + "/plain.pdf " + dir + "/lin.pdf")
          .exit_code,
      0);
  std::string same = vtest::read_file(dir + "/lin.pdf");
  // qpdf writes the same /ID into both trailers: change the main trailer's (the last one).
  std::string different = same;
  const size_t id = different.rfind("/ID [<");
  ASSERT_NE(id, std::string::npos);
  different[id + 6] = different[id + 6] == '0' ? '1' : '0';
  for (const auto* pdf : {&same, &different}) {
    Host host;
    DocPtr doc = open_text(*pdf, kPdfA1b);
    ASSERT_TRUE(doc);
    check_trailer(*doc);
    EXPECT_EQ(Host::log_count("INFO:    'Linearized'"), 1) << Host::log;
    EXPECT_EQ(Host::count(48, kMsgFixable), pdf == &different ? 1 : 0);
    ASSERT_NE(doc->xref->next, nullptr);
    EXPECT_EQ(entry_text(doc->xref->next->trailer, "ID"), trailer_entry(*doc, "ID"));
    // Not linearised rules under PDF/A-2.
    Host host2;
    DocPtr doc2 = open_text(*pdf, kPdfA2b);
    check_trailer(*doc2);
    EXPECT_EQ(Host::log_count("Linearized"), 0);
  }
}

// Encryption: removed under PDF/A (38 once, flags 3) and written without it; under PDF/E /V 1,
// 2 and 4 are accepted and anything else is 386.
TEST(TrailerRules, Encryption) {
  if (!vtest::require_tool("qpdf")) return;
  const std::string dir = vtest::temp_dir();
  vtest::write_file(dir + "/plain.pdf", one_page_file("", "0 0 1 rg 10 10 50 50 re f"));
  ASSERT_EQ(vtest::run_command("qpdf --encrypt '' owner 128 --use-aes=y -- " + dir + "/plain.pdf " +
                               dir + "/enc.pdf")
                .exit_code,
            0);
  {
    Host host;
    DocPtr doc = open_text(vtest::read_file(dir + "/enc.pdf"), kPdfA2b);
    ASSERT_TRUE(doc);
    Value encrypt = dict_get(newest_trailer(*doc), N_Encrypt);
    ASSERT_EQ(encrypt.type(), PDF_REF);
    check_trailer(*doc);
    EXPECT_EQ(Host::count(38, kMsgFixApplied), 1);
    EXPECT_EQ(trailer_entry(*doc, "Encrypt"), "");
    EXPECT_EQ(resolved_type(encrypt), PDF_NULL);
  }
  // A conversion reports it once, then refuses to rewrite a file opened without the owner
  // password.
  {
    Host host;
    VARNEL_CALLBACKS cb = Host::table(true);
    EXPECT_EQ(SavePDFA(&cb, (dir + "/enc.pdf").c_str(), (dir + "/out.pdf").c_str(), "", 0x0D000000),
              ACCESS_RIGHTS);
    EXPECT_EQ(Host::count(38, kMsgFixApplied), 1);
  }
  // PDF/E judges /V (the dictionary is put in the trailer of an open document).
  const struct {
    const char* encrypt;
    int reports;
  } pdfe[] = {{"<< /V 1 >>", 0}, {"<< /V 2 >>", 0}, {"<< /V 4 >>", 0},     {"<< /V 3.6 >>", 0},
              {"<< /V 3 >>", 1}, {"<< /V 5 >>", 1}, {"<< /V /Four >>", 1}, {"<< >>", 1}};
  for (const auto& c : pdfe) {
    SCOPED_TRACE(c.encrypt);
    Host host;
    DocPtr doc = open_text(one_page_file(""), kPdfE);
    dict_put(newest_trailer(*doc), N_Encrypt, vtest::parse_value(*doc, c.encrypt));
    check_trailer(*doc);
    EXPECT_EQ(Host::count(386, kMsgError), c.reports);
    EXPECT_EQ(Host::code_count(38), 0);
    EXPECT_NE(trailer_entry(*doc, "Encrypt"), "");
  }
}

// The catalog removals by target, each behind its fix.
TEST(CatalogRules, RemovalsByTarget) {
  const std::string catalog =
      "/Names << /AlternatePresentations << >> /JavaScript << /Names [(a) 5 0 R] >> >> "
      "/NeedsRendering true /Requirements [] /AA << /WC << /S /JavaScript /JS (1) >> >> "
      "/MarkInfo 6 0 R /ViewerPreferences << /ViewArea /CropBox /PrintClip /CropBox "
      "/Direction /L2R >> /OCProperties << /OCGs [] /D << >> >>";
  const std::string pdf = one_page_file(
      "", "", {"<< /S /JavaScript /JS (1) >>", "<< /Marked true /Suspects false >>"}, catalog);
  const struct {
    uint32_t mode;
    std::vector<int> fixes; // applied, flags 3
    std::vector<std::string> gone, kept;
  } cases[] = {
      {kPdfA1b,
       {1, 46, 148},
       {"/AA", "/JavaScript", "/OCProperties"},
       {"/NeedsRendering", "/AlternatePresentations", "/Requirements"}},
      {kPdfA2b,
       {1, 46, 239, 240, 242},
       {"/AA", "/JavaScript", "/NeedsRendering", "/AlternatePresentations", "/Requirements"},
       {"/OCProperties", "/ViewArea"}},
      {kPdfA4,
       {239, 240, 242, 442, 448, 451, 468},
       {"/AA", "/NeedsRendering", "/AlternatePresentations", "/Requirements", "/Suspects",
        "/ViewArea", "/PrintClip"},
       {"/JavaScript", "/Direction"}},
      {kPdfUA1, {}, {}, {"/AA", "/JavaScript", "/NeedsRendering"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Host host;
    DocPtr doc = open_text(pdf, c.mode);
    check_catalog(*doc);
    for (int fix : c.fixes)
      EXPECT_EQ(Host::count(fix, kMsgFixApplied), 1) << fix;
    int applied = 0;
    for (const auto& m : Host::messages)
      applied += m.flags == kMsgFixApplied;
    EXPECT_EQ(applied, int(c.fixes.size()));
    const std::string text = checktest::object_text(*doc, 1) + checktest::object_text(*doc, 6);
    for (const auto& key : c.gone)
      EXPECT_EQ(text.find(key + " "), std::string::npos) << key << " in " << text;
    for (const auto& key : c.kept)
      EXPECT_NE(text.find(key + " "), std::string::npos) << key << " not in " << text;
  }
  // A refused fix keeps the key and is reported as an error.
  Host host;
  DocPtr doc = open_text(pdf, kPdfA2b);
  refuse(*doc, 239);
  check_catalog(*doc);
  EXPECT_EQ(Host::count(239, kMsgError), 1);
  EXPECT_NE(checktest::object_text(*doc, 1).find("/NeedsRendering"), std::string::npos);
}

// Embedded files in the catalog's name tree: removed under PDF/A-1 (28) and PDF/X (376);
// PDF/A-4f must have them (490).
TEST(CatalogRules, EmbeddedFilesTree) {
  const std::string with = "/Names << /EmbeddedFiles << /Names [] >> >>";
  const struct {
    uint32_t mode;
    bool has_tree;
    int fix;     // applied
    int missing; // 490
  } cases[] = {{kPdfA1b, true, 28, 0}, {kPdfX4, true, 376, 0}, {kPdfA2b, true, 0, 0},
               {kPdfA4f, true, 0, 0},  {kPdfA4f, false, 0, 1}, {kPdfA4e, false, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + (c.has_tree ? " tree" : " none"));
    Host host;
    DocPtr doc = open_text(one_page_file("", "", {}, c.has_tree ? with : ""), c.mode);
    check_catalog(*doc);
    if (c.fix) EXPECT_EQ(Host::count(c.fix, kMsgFixApplied), 1);
    EXPECT_EQ(Host::count(490, kMsgError), c.missing);
    EXPECT_EQ(checktest::object_text(*doc, 1).find("/EmbeddedFiles") == std::string::npos,
              c.fix != 0 || !c.has_tree);
  }
}

// /Perms under PDF/A-2: /UR3 allowed, other keys 257 with their text, and the DocMDP
// signature's reference dictionaries judged (references followed).
TEST(CatalogRules, Permissions) {
  const std::string pdf =
      one_page_file("", "",
                    {"<< /Type /Sig /Reference [<< /Type /SigRef >> 6 0 R] >>",
                     "<< /Type /SigRef /DigestValue (x) /DigestLocation [0 1] >>"},
                    "/Perms << /DocMDP 5 0 R /UR3 << >> /Foo << >> >>");
  for (uint32_t mode : {kPdfA2b, kPdfA1b}) {
    Host host;
    DocPtr doc = open_text(pdf, mode);
    check_catalog(*doc);
    const bool judged = mode == kPdfA2b;
    EXPECT_EQ(Host::first_texts(257),
              judged ? std::vector<std::string>{"Foo"} : std::vector<std::string>{});
    EXPECT_EQ(Host::count(256, kMsgError), judged ? 1 : 0);
    EXPECT_EQ(Host::count(255, kMsgError), judged ? 1 : 0);
    EXPECT_EQ(Host::code_count(254), 0);
  }
}

// The catalog /Version under PDF 2.0 targets: "2." and a digit stays; anything else goes,
// reported (465) except under PDF/UA-2.
TEST(Pdf20Rules, CatalogVersion) {
  const struct {
    const char* version;
    bool kept;
  } cases[] = {{"/2.0", true},   {"/#32#2E#30", true}, {"/2.7", true}, {"/1.7", false},
               {"/2.00", false}, {"/2", false},        {"(2.0)", true}};
  for (const auto& c : cases) {
    for (uint32_t mode : {kPdfA4, kPdfUA2}) {
      SCOPED_TRACE(std::string(c.version) + " mode " + std::to_string(mode));
      Host host;
      DocPtr doc =
          open_text(one_page_file("", "", {}, std::string("/Version ") + c.version, "2.0"), mode);
      check_pdf_2_0_rules(*doc);
      EXPECT_EQ(Host::count(465, kMsgFixable), !c.kept && mode == kPdfA4 ? 1 : 0);
      EXPECT_EQ(entry_text(doc->catalog, "Version").empty(), !c.kept);
      EXPECT_EQ(Host::code_count(426), 0);
    }
  }
  // A header other than 2.x: 426, not under PDF/UA-2.
  for (uint32_t mode : {kPdfA4, kPdfUA2}) {
    Host host;
    DocPtr doc = open_text(one_page_file("", "", {}, "", "1.7"), mode);
    check_pdf_2_0_rules(*doc);
    EXPECT_EQ(Host::count(426, kMsgFixable), mode == kPdfA4 ? 1 : 0);
  }
}

// PDF 2.0 encryption: /V 5 and /R 6 required (427), an extraction permission (446); /P
// missing throws UNDEFINED, /P of another type TYPECHECK.
TEST(Pdf20Rules, Encryption) {
  const struct {
    const char* encrypt;
    int v_r, extraction;
    int thrown; // 0 none
  } cases[] = {
      {"<< /V 5 /R 6 /P -4 >>", 0, 0, 0},
      {"<< /V 5 /R 6 /P 16 >>", 0, 0, 0},
      {"<< /V 5.2 /R 6 /P 512.0 >>", 0, 0, 0},
      {"<< /V 4 /R 4 /P -4 >>", 1, 0, 0},
      {"<< /R 6 /P -4 >>", 1, 0, 0},
      {"<< /V 5 /R 6 /P -529 >>", 0, 1, 0}, // bits 0x10 and 0x200 clear
      {"<< /V 5 /R 6 >>", 0, 0, 10},
      {"<< /V 5 /R 6 /P /All >>", 0, 0, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encrypt);
    Host host;
    DocPtr doc = open_text(one_page_file("", "", {}, "", "2.0"), kPdfA4);
    dict_put(newest_trailer(*doc), N_Encrypt, vtest::parse_value(*doc, c.encrypt));
    int thrown = 0;
    try {
      check_pdf_2_0_rules(*doc);
    } catch (const VarnelError& e) {
      thrown = e.code;
    }
    EXPECT_EQ(thrown, c.thrown);
    if (thrown) continue;
    EXPECT_EQ(Host::count(427, kMsgError), c.v_r);
    EXPECT_EQ(Host::count(446, kMsgError), c.extraction);
  }
}

// The document-level accessibility rules by target.
TEST(AccessibilityRules, ByTarget) {
  const std::string tagged = "/MarkInfo << /Marked true >> /StructTreeRoot 3 0 R";
  const std::string root = "<< /Type /StructTreeRoot >>";
  const struct {
    const char* what;
    uint32_t mode;
    int pages;
    std::string catalog;
    std::vector<int> errors; // flags 4
    std::vector<int> fixed;  // flags 1
  } cases[] = {
      {"UA-1, 30 pages, no outlines", kPdfUA1, 30, tagged, {}, {296}},
      {"UA-2, 30 pages, no outlines", kPdfUA2, 30, tagged, {297}, {296}},
      {"UA-2, 30 pages, outlines",
       kPdfUA2,
       30,
       tagged + " /Outlines << /First << /Title (a) >> >> /ViewerPreferences << "
                "/DisplayDocTitle true >>",
       {},
       {}},
      {"access, 21 pages", kAccess, 21, tagged, {316, 296, 297}, {}},
      {"access, not marked", kAccess, 1, "/StructTreeRoot 3 0 R", {316, 296, 300}, {}},
      {"UA-1, root without type",
       kPdfUA1,
       1,
       "/MarkInfo << /Marked true >> /StructTreeRoot << >>",
       {300},
       {296}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Host host;
    DocPtr doc = open_text(page_file("", c.pages, c.catalog, "1.7", {root}), c.mode);
    check_accessibility(*doc);
    for (int code : {296, 297, 299, 300, 316}) {
      const bool error = std::find(c.errors.begin(), c.errors.end(), code) != c.errors.end();
      const bool fixed = std::find(c.fixed.begin(), c.fixed.end(), code) != c.fixed.end();
      EXPECT_EQ(Host::count(code, kMsgError), error ? 1 : 0) << code;
      EXPECT_EQ(Host::count(code, kMsgFixable), fixed ? 1 : 0) << code;
    }
    // The title flag is set under PDF/UA only.
    Value prefs = dict_get(doc->catalog, N_ViewerPreferences);
    EXPECT_EQ(entry_text(prefs, "DisplayDocTitle") == "true", c.mode != kAccess);
  }
}

// The permissions and the JavaScript flag of the accessibility rules.
TEST(AccessibilityRules, PermissionsAndJavaScript) {
  const struct {
    const char* encrypt;
    int reports;
    int thrown;
  } cases[] = {{"<< /P -4 >>", 0, 0},
               {"<< /P -529 >>", 1, 0},
               {"<< /P 16.0 >>", 0, 0},
               {"<< >>", 0, 9},
               {"<< /P (x) >>", 0, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encrypt);
    Host host;
    DocPtr doc = open_text(one_page_file(""), kPdfUA1);
    dict_put(newest_trailer(*doc), N_Encrypt, vtest::parse_value(*doc, c.encrypt));
    int thrown = 0;
    try {
      check_accessibility(*doc);
    } catch (const VarnelError& e) {
      thrown = e.code;
    }
    EXPECT_EQ(thrown, c.thrown);
    if (!thrown) EXPECT_EQ(Host::count(299, kMsgError), c.reports);
  }
  const struct {
    const char* catalog;
    int flag;
  } scripts[] = {
      {"/Names << /JavaScript << /Names [(a) << /S /JavaScript /JS (1) >>] >> >>", 1},
      {"/Names << /JavaScript << >> >>", 0},
      {"/AA << /WC [<< /S /URI /URI (x) >> << /S /JavaScript /JS (1) >>] >>", 1},
      {"/AA << /WC << /S /URI /URI (x) >> >>", 0},
  };
  for (const auto& s : scripts) {
    SCOPED_TRACE(s.catalog);
    Host host;
    DocPtr doc = open_text(one_page_file("", "", {}, s.catalog), kAccess);
    doc->checks.javascript = 1;
    check_accessibility(*doc);
    EXPECT_EQ(doc->checks.javascript, s.flag);
  }
}

} // namespace
