// Embedded and associated files: embedded PDFs checked as documents of their own, the rules on
// the embedded file stream (MIME type, parameters, relationship), the associated-file list of
// PDF/A-3 and the EmbeddedFiles name-tree walk, on files made in code.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check_fixture.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/host_callbacks.h"
#include "core/open_document.h"
#include "core/resolve.h"
#include "pdfa/check_services.h"
#include "pdfa/embedded_files.h"
#include "support/debug_capture.h"
#include "support/pdf_files.h"
#include "support/support.h"
#include "support/value_builders.h"
#include "varnel.h"

using namespace varnel;
using checktest::check_text;
using checktest::entry_text;
using checktest::Host;
using checktest::object_text;

namespace {

using namespace checktest::modes;

std::string xmp_packet(int part, const char* conformance) {
  return "\xEF\xBB\xBF<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
         "rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\" pdfaid:part=\"" +
         std::to_string(part) + "\" pdfaid:conformance=\"" + conformance +
         "\"/></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
}

// A one-page file whose catalog names its XMP packet (object 5) and whose EmbeddedFiles tree
// names one file specification (objects 6, ...) per embedded file (the streams after them).
std::string embedding_file(const std::vector<std::string>& files, const std::string& packet,
                           const std::string& filespec_entries = "/UF (f.pdf) ",
                           const std::string& catalog = "", const std::string& page = "") {
  std::vector<std::string> objects = {
      vtest::stream_object("/Type /Metadata /Subtype /XML", packet)};
  std::string names;
  const int first_filespec = 6, first_stream = 6 + int(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    names += "(f" + std::to_string(i) + ") " + std::to_string(first_filespec + int(i)) + " 0 R ";
    objects.push_back("<< /Type /Filespec /F (f.pdf) " + filespec_entries + "/EF << /F " +
                      std::to_string(first_stream + int(i)) + " 0 R >> >>");
  }
  for (const std::string& f : files)
    objects.push_back(f);
  if (!files.empty()) names = "/Names << /EmbeddedFiles << /Names [" + names + "] >> >> ";
  return checktest::one_page_file(page, "", objects, "/Metadata 5 0 R " + names + catalog, "1.7");
}

std::string pdf_stream(const std::string& bytes, const std::string& entries = "") {
  return vtest::stream_object("/Type /EmbeddedFile /Subtype /application#2Fpdf "
                              "/Params << /ModDate (D:20240101120000Z) >> " +
                                  entries,
                              bytes);
}

// Whether an embedded PDF's claimed part reaches the check: the identification read states it.
bool identification_read_built(const std::string& pdf) {
  Host host;
  auto doc = checktest::open_text(pdf, 0);
  run_checks(*doc);
  return doc->xmp.stated_part != 0;
}

const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + "garbage";

TEST(EmbeddedFiles, EmbeddedFilesThatAreNoAllowedPdfAreReported) {
  const std::string part3 = embedding_file({}, xmp_packet(3, "B"));
  const struct {
    const char* name;
    std::vector<std::string> files;
    int expected266;
  } cases[] = {
      {"a JPEG", {pdf_stream(kJpeg)}, 1},
      {"a PDF/A-3b file", {pdf_stream(part3)}, 1},
      {"damaged Flate data", {pdf_stream("not flate at all", "/Filter /FlateDecode")}, 1},
      {"a stream that names no filter we decode", {pdf_stream("x", "/Filter /JBIG2Decode")}, 1},
      // Each is judged, and the check goes on after the first.
      {"two damaged files",
       {pdf_stream("\x78\x9C\xFF\xFF", "/Filter /FlateDecode"), pdf_stream(kJpeg)},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    auto checked = check_text(embedding_file(c.files, xmp_packet(2, "B")), kPdfA2b);
    EXPECT_EQ(Host::count(266, kMsgError), c.expected266);
    for (const CHECKMSG& m : Host::messages)
      if (m.code == 266) EXPECT_GE(m.object, 6) << "located at the file specification";
    // The message and log callbacks are the host's again.
    EXPECT_NE(host_callbacks().on_check_message, default_on_check_message);
  }
}

TEST(EmbeddedFiles, ConformingEmbeddedPdfAndNestingCap) {
  const std::string inner = embedding_file({}, xmp_packet(1, "B"));
  if (!identification_read_built(inner))
    GTEST_SKIP() << "the identification read does not state the claimed part yet";
  {
    Host host;
    auto checked = check_text(embedding_file({pdf_stream(inner)}, xmp_packet(2, "B")), kPdfA2b);
    EXPECT_EQ(Host::code_count(266), 0);
  }
  // Twelve files, each embedding the next: the checks stop eight levels down.
  std::string file = inner;
  for (int level = 0; level < 12; ++level)
    file = embedding_file({pdf_stream(file)}, xmp_packet(2, "B"));
  Host host;
  vtest::DebugCapture debug;
  auto checked = check_text(file, kPdfA2b);
  EXPECT_EQ(Host::count(266, kMsgError), 1);
  size_t checks = 0;
  for (size_t at = debug.text().find("checking embedded file"); at != std::string::npos;
       at = debug.text().find("checking embedded file", at + 1))
    ++checks;
  // The outer file and eight nested ones check their embedded file, each meeting it twice: in
  // the name tree and in the pass over the objects (it is opened once).
  EXPECT_EQ(checks, 18u);
}

// Seven levels, each file embedding three copies of the next one (Flate keeps the files small):
// a check that opened every copy would open 3,279 documents for each file of the outer one.
TEST(EmbeddedFiles, RepeatedEmbeddedFilesAreOpenedWithinABudget) {
  const std::string inner = embedding_file({}, xmp_packet(2, "B"));
  if (!identification_read_built(inner))
    GTEST_SKIP() << "the identification read does not state the claimed part yet";
  std::string file = inner;
  for (int level = 0; level < 7; ++level) {
    const std::string copy = pdf_stream(vtest::deflate_data(file), "/Filter /FlateDecode");
    file = embedding_file({copy, copy, copy}, xmp_packet(2, "B"));
  }
  Host host;
  vtest::DebugCapture debug;
  auto checked = check_text(file, kPdfA2b);
  size_t checks = 0;
  for (size_t at = debug.text().find("checking embedded file"); at != std::string::npos;
       at = debug.text().find("checking embedded file", at + 1))
    ++checks;
  // Every document checks its three files twice (name tree, object pass); at most 256 nested
  // documents are opened for each of the outer file's three.
  EXPECT_LE(checks, 2u * 3u * (1u + 3u * 256u));
  EXPECT_EQ(Host::count(266, kMsgError), 3);
}

TEST(EmbeddedFiles, FileSpecificationKeys) {
  const struct {
    uint32_t mode;
    std::string entries;
    std::vector<int> codes; // reported at the file specification
  } cases[] = {
      {kPdfA2b, "/UF (f.pdf) ", {266}},
      {kPdfA2b, "", {266, 268}},
      {kPdfA3b, "/UF 5 /AFRelationship /Data ", {268, 320}},
      {kPdfA4f, "/UF (f.pdf) /AFRelationship /Data ", {}},
      {kPdfA4, "/UF (f.pdf) /AFRelationship /Data ", {266}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries + std::to_string(c.mode));
    Host host;
    auto checked =
        check_text(embedding_file({pdf_stream(kJpeg)}, xmp_packet(2, "B"), c.entries), c.mode);
    std::vector<int> codes;
    for (const CHECKMSG& m : Host::messages)
      if (m.object == 6) codes.push_back(m.code);
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, c.codes);
  }
}

TEST(EmbeddedFiles, MimeTypes) {
  const struct {
    const char* subtype;
    bool passes;
  } cases[] = {
      {"/text#2Fplain", true},     {"/TEXT#2FPLAIN", true},     {"/text#2F", true},
      {"/Image#2Fx-png", true},    {"/message#2Frfc822", true}, {"/Text", false},
      {"/text#2Fpl#20ain", false}, {"/text#2Fa#2Fb", false},    {"/text#2Fa#3Db", false},
      {"/font#2Fttf", false},      {"(text/plain)", false},     {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subtype);
    Host host;
    auto doc = checktest::open_text(checktest::page_file(""), kPdfA3b);
    Value stream = vtest::memory_stream(
        *doc,
        std::string("<< /Type /EmbeddedFile /Params << /ModDate (D:20240101) >> ") +
            (*c.subtype ? std::string("/Subtype ") + c.subtype : "") + " >>",
        "x");
    Value filespec = vtest::parse_value(*doc, "<< /Type /Filespec /AFRelationship /Data >>");
    check_embedded_file_stream(*doc, stream, filespec);
    EXPECT_EQ(Host::count(292, kMsgFixable), c.passes ? 0 : 1);
    if (!c.passes) EXPECT_EQ(entry_text(stream, "Subtype"), "/application#2Foctet-stream");
    EXPECT_EQ(Host::messages.size(), c.passes ? 0u : 1u);
  }
}

TEST(EmbeddedFiles, ParametersAndRelationshipRepaired) {
  const struct {
    const char* params;
    const char* relationship;
    std::vector<int> codes;
    const char* mod_date; // "" when it is replaced
  } cases[] = {
      {"/Params 3", "(Data)", {293, 294, 295}, ""},
      {"", "/Source", {293, 294}, ""},
      {"/Params << /ModDate (D:20240229103000+01'00') >>", "/Data", {}, "D:20240229103000+01'00'"},
      {"/Params << /ModDate (D:20241340) >>", "", {294, 295}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    Host host;
    auto doc = checktest::open_text(checktest::page_file(""), kPdfA3b);
    Value stream = vtest::memory_stream(
        *doc, std::string("<< /Subtype /text#2Fplain ") + c.params + " >>", "x");
    Value filespec = vtest::parse_value(
        *doc, std::string("<< /Type /Filespec ") +
                  (*c.relationship ? std::string("/AFRelationship ") + c.relationship : "") +
                  " >>");
    check_embedded_file_stream(*doc, stream, filespec);
    std::vector<int> codes;
    for (const CHECKMSG& m : Host::messages) {
      codes.push_back(m.code);
      EXPECT_EQ(m.flags, kMsgFixable) << m.code;
    }
    EXPECT_EQ(codes, c.codes);
    Value params = dict_get(stream, N_Params);
    EXPECT_EQ(resolved_type(params), PDF_DICT);
    const std::string date = checktest::string_text(dict_get(params, N_ModDate));
    if (*c.mod_date)
      EXPECT_EQ(date, c.mod_date);
    else
      EXPECT_EQ(date.substr(0, 2), "D:") << date;
    EXPECT_EQ(entry_text(filespec, "AFRelationship"),
              std::string(c.relationship).starts_with("/") ? c.relationship : "/Unspecified");
  }
}

// PDF/A-3: a file specification that no /AF names is reported and appended to the catalog's
// /AF; one that a page or an annotation names is not.
TEST(EmbeddedFiles, AssociatedFiles) {
  const std::string text_file = vtest::stream_object(
      "/Type /EmbeddedFile /Subtype /text#2Fplain /Params << /ModDate (D:20240101120000Z) >>",
      "hello");
  const struct {
    const char* name;
    std::string page;
    std::string catalog;
    int expected320;
    const char* catalog_af;
  } cases[] = {
      {"named by nothing", "", "", 1, "[6 0 R]"},
      {"named by nothing, catalog /AF kept", "", "/AF [7 0 R]", 1, "[7 0 R 6 0 R]"},
      {"named by the page", "/AF [6 0 R]", "", 0, ""},
      {"named by an annotation",
       "/Annots [<< /Type /Annot /Subtype /FileAttachment /Rect [0 0 0 0] /F 2 /FS 6 0 R "
       "/AF [6 0 R] >>]",
       "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    auto checked =
        check_text(embedding_file({text_file}, xmp_packet(3, "B"),
                                  "/UF (f.pdf) /AFRelationship /Data ", c.catalog, c.page),
                   kPdfA3b);
    EXPECT_EQ(Host::count(320, kMsgFixable), c.expected320);
    EXPECT_EQ(entry_text(checked.doc->catalog, "AF"), c.catalog_af);
  }
}

// The EmbeddedFiles name tree: direct file specifications become objects, PDF/X removes them
// (PDF/X-5 keeps those without /EF), PDF/A-1 removes /EF, PDF/UA-2 asks for /Desc; a /Kids loop
// ends; the keys are not judged.
TEST(EmbeddedFiles, NameTreeWalk) {
  const std::string direct = "<< /Type /Filespec /F (d) /UF (d) /EF << /F 7 0 R >> >>";
  const std::string external = "<< /Type /Filespec /F (x.pdf) >>";
  const std::vector<std::string> objects = {
      "<< >>",
      "<< /Type /Filespec /F (a) /UF (a) /EF << /F 7 0 R >> >>",
      vtest::stream_object("/Type /EmbeddedFile /Subtype /text#2Fplain", "hello"),
      "<< /Kids [9 0 R 8 0 R] >>", // 8: a loop through itself
      "<< /Names [(a) 6 0 R (d) " + direct + " /NotAString 10 0 R (x) " + external + "] >>",
      "<< /Type /Filespec /F (b) /UF (b) /EF << /F 7 0 R >> /Desc (about b) >>"};
  const struct {
    const char* name;
    uint32_t mode;
    const char* names_after; // object 9's /Names afterwards
    std::vector<int> fixes;
    int c506;
  } cases[] = {
      {"PDF/X-4", kPdfX4, "[<61> null <64> null /NotAString null <78> null]", {376}, 0},
      {"PDF/X-5g",
       kPdfX5g,
       "[<61> null <64> null /NotAString null <78> << /Type /Filespec /F <782e706466> >>]",
       {376},
       0},
      {"PDF/A-1b",
       kPdfA1b,
       "[<61> 6 0 R <64> 11 0 R /NotAString 10 0 R <78> << /Type /Filespec /F <782e706466> >>]",
       {27},
       0},
      {"PDF/UA-2",
       kPdfUA2,
       "[<61> 6 0 R <64> 11 0 R /NotAString 10 0 R <78> << /Type /Filespec /F <782e706466> >>]",
       {},
       2}, // (a) and (d); (b) has /Desc
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    auto doc = checktest::open_text(checktest::one_page_file("", "", objects, "", "1.7"), c.mode);
    check_embedded_files_tree(*doc, ref_value(8, 0, doc.get()));
    EXPECT_EQ(object_text(*doc, 9).find(std::string("/Names ") + c.names_after) !=
                  std::string::npos,
              true)
        << object_text(*doc, 9);
    for (int fix : c.fixes)
      EXPECT_EQ(Host::count(fix, kMsgFixApplied), 1) << fix;
    EXPECT_EQ(Host::count(506, kMsgError), c.c506);
    if (c.mode == kPdfA1b) {
      EXPECT_EQ(entry_text(ref_value(6, 0, doc.get()), "EF"), "");
      EXPECT_EQ(entry_text(ref_value(11, 0, doc.get()), "EF"), "");
    }
  }
}

// PDF/UA-2: the description rule runs in the name tree only, not for a file specification
// reached through an annotation.
TEST(EmbeddedFiles, PdfUa2DescriptionsOnlyInTheNameTree) {
  const std::string text_file = vtest::stream_object("/Type /EmbeddedFile", "hello");
  Host host;
  auto doc = checktest::open_text(
      checktest::one_page_file("/Annots [<< /Type /Annot /Subtype /FileAttachment /Rect [0 0 0 0] "
                               "/FS 5 0 R >>]",
                               "", {"<< /Type /Filespec /UF (a) /EF << /F 6 0 R >> >>", text_file},
                               "", "2.0"),
      kPdfUA2);
  check_embedded_files(*doc);
  EXPECT_EQ(Host::code_count(506), 0);
  EXPECT_EQ(Host::count(267, kMsgError), 1);
  EXPECT_EQ(Host::count(295, kMsgFixable), 1);
  Value filespec(ref_value(5, 0, doc.get()));
  EXPECT_EQ(entry_text(filespec, "AFRelationship"), "/Unspecified");
  check_embedded_filespec(*doc, filespec, true);
  EXPECT_EQ(Host::count(506, kMsgError), 1);
}

// SavePDFA under PDF/A-3b repairs an embedded file's stream and association; the output passes
// qpdf --check, keeps the embedded bytes and checks clean; the input is not changed.
TEST(EmbeddedFiles, SavePdfA3bRepairsEmbeddedFiles) {
  ASSERT_TRUE(vtest::require_tool("qpdf"));
  const std::string dir = vtest::temp_dir();
  const std::string in = dir + "/embed.pdf", out = dir + "/embed-out.pdf";
  vtest::write_file(in, embedding_file({vtest::stream_object("/Type /EmbeddedFile", "hello")},
                                       xmp_packet(3, "B")));
  const std::string before = vtest::read_file(in);
  Host host;
  VARNEL_CALLBACKS cb = Host::table(true);
  SavePDFA(&cb, in.c_str(), out.c_str(), "", int32_t(kPdfA3b << 24));
  EXPECT_EQ(vtest::read_file(in), before);
  for (int code : {292, 293, 294, 295, 320})
    EXPECT_EQ(Host::count(code, kMsgFixable), 1) << code;
  const auto check = vtest::run_command("qpdf --check " + vtest::shell_quote(out), true);
  EXPECT_EQ(check.exit_code, 0) << check.out;
  const auto shown = vtest::run_command("qpdf --show-attachment=f0 " + vtest::shell_quote(out));
  EXPECT_EQ(shown.out, "hello");
  Host::messages.clear();
  checktest::DocPtr doc(open_document_file(out.c_str(), "", kPdfA3b));
  ASSERT_TRUE(doc);
  EXPECT_EQ(entry_text(doc->catalog, "AF"), "[6 0 R]");
  run_checks(*doc);
  for (int code : {292, 293, 294, 295})
    EXPECT_EQ(Host::code_count(code), 0) << code;
}

} // namespace

namespace {

// Damaged trees and values give findings and end: a /Kids chain thousands deep, kids that are
// no dictionaries, /Names arrays of odd length or of the wrong type, and embedded "streams"
// that are no streams.
TEST(EmbeddedFiles, DamagedTreesAndValues) {
  const int depth = 3000;
  std::vector<std::string> objects = {"<< /Type /Filespec /F (a) /UF (a) /EF << /F 6 0 R >> >>",
                                      vtest::stream_object("/Type /EmbeddedFile", "not a pdf")};
  // 7 .. 6 + depth: each node's only kid is the next; the last names the file twice.
  for (int i = 1; i <= depth; ++i)
    objects.push_back(i < depth ? "<< /Kids [5 (x) " + std::to_string(7 + i) + " 0 R] /Names 3 >>"
                                : "<< /Names [(a) 5 0 R (b)] >>");
  objects.push_back("<< /Type /Filespec /F (c) /UF (c) /EF << /F 42 >> >>");
  Host host;
  auto doc = checktest::open_text(checktest::one_page_file("", "", objects, "", "1.7"), kPdfA2b);
  check_embedded_files_tree(*doc, ref_value(7, 0, doc.get()));
  EXPECT_EQ(Host::count(266, kMsgError), 1);
  check_pdfa_embedded_file(*doc, ref_value(7 + depth, 0, doc.get()));
  EXPECT_EQ(Host::count(266, kMsgError), 2); // /EF /F is no stream: not a PDF
  Host host3;
  auto doc3 = checktest::open_text(checktest::one_page_file("", "", objects, "", "1.7"), kPdfA3b);
  check_pdfa_embedded_file(*doc3, ref_value(7 + depth, 0, doc3.get()));
  EXPECT_EQ(Host::count(295, kMsgFixable), 1);
  EXPECT_EQ(Host::code_count(266), 0);
}

} // namespace
