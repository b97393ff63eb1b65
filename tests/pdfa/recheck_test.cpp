// The re-check after repair and the output of a conversion: the Autofix log line, the
// identification decision (stated only when nothing is left, or under ForcePDFA), the catalog's
// metadata stream, and conversions through the exports, checked with qpdf and pdftoppm.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "api/options.h"
#include "check_fixture.h"
#include "content/interpreter.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/file_stream.h"
#include "core/names.h"
#include "core/object_load.h"
#include "core/resolve.h"
#include "pdfa/check_services.h"
#include "pdfa/recheck.h"
#include "support/support.h"
#include "varnel.h"

using namespace varnel;
using checktest::DocPtr;
using checktest::Host;
using checktest::open_text;
using checktest::page_file;

namespace {

const char* const kRgbFill = "1 0 0 rg 20 20 100 100 re f";

// A first pass that left nothing but a re-check that counts errors: the repairs did not work,
// which is logged with the counts of the re-check.
TEST(Recheck, AutofixLineWhenTheRecheckFindsWhatTheFirstPassDidNot) {
  for (int32_t errors_before : {0, 1}) {
    SCOPED_TRACE(errors_before);
    Host host; // no profiles: the output intent the re-check asks for cannot be made
    DocPtr doc = open_text(page_file(kRgbFill), 0x0D);
    doc->errors = errors_before;
    const std::string out = vtest::temp_dir() + "/out.pdf";
    fix_and_recheck(*doc, filter_open_write(out.c_str()));
    ASSERT_GT(doc->errors, 0);
    const std::string line =
        "INFO:    '??? Autofix should work BUG: AFS=1, ERR=" + std::to_string(doc->errors) +
        ", AFERR=" + std::to_string(doc->fixable) + "'\n";
    EXPECT_EQ(Host::log_count(line), errors_before == 0 ? 1 : 0) << Host::log;
    EXPECT_EQ(doc->output, nullptr);
    EXPECT_FALSE(vtest::read_file(out).empty());
    ASSERT_FALSE(Host::progress.empty());
    EXPECT_EQ(Host::progress.back(), std::make_pair(doc->progress_total, doc->progress_total));
  }
}

// The PDF/X and PDF/E version keys stay in the Info dictionary only for a document with
// nothing left (fixable findings count too), or under ForcePDFA.
TEST(Recheck, IdentificationOnlyWhenNothingIsLeft) {
  struct {
    uint32_t mode;
    const char* key;
    int32_t errors, fixable, xmp_errors;
    bool force, kept;
  } cases[] = {
      {0x1F, "GTS_PDFXVersion", 0, 0, 0, false, true},
      {0x1F, "GTS_PDFXVersion", 1, 0, 0, false, false},
      {0x1F, "GTS_PDFXVersion", 0, 1, 0, false, false},
      {0x1F, "GTS_PDFXVersion", 0, 0, 1, false, false},
      {0x1F, "GTS_PDFXVersion", 2, 3, 1, true, true},
      {0x5F, "ISO_PDFEVersion", 0, 0, 0, false, true},
      {0x5F, "ISO_PDFEVersion", 0, 2, 0, false, false},
      {0x5F, "ISO_PDFEVersion", 0, 2, 0, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " errors " + std::to_string(c.errors) + " fixable " +
                 std::to_string(c.fixable) + " xmp " + std::to_string(c.xmp_errors) +
                 (c.force ? " ForcePDFA" : ""));
    Host host;
    std::string pdf = page_file("", 1, "", "1.6",
                                {"<< /GTS_PDFXVersion (PDF/X-4) "
                                 "/ISO_PDFEVersion (PDF/E-1) /Title (t) >>"});
    pdf.replace(pdf.rfind("/Root 1 0 R"), 11, "/Root 1 0 R /Info 3 0 R");
    DocPtr doc = open_text(pdf, c.mode);
    doc->errors = c.errors;
    doc->fixable = c.fixable;
    doc->xmp.errors = c.xmp_errors;
    set_debug_word(c.force ? kConformanceForcePDFA : 0);
    write_output_identification(*doc);
    set_debug_word(0);
    Value info = dict_get(doc->xref->trailer, N_Info);
    EXPECT_EQ(dict_get(info, intern_name(c.key)).type() == PDF_STRING, c.kept);
    EXPECT_EQ(dict_get(info, N_Title).type(), PDF_STRING);
  }
}

// A changed XMP is written as the catalog's metadata stream: into the object /Metadata names,
// or into a new object. An unchanged XMP that states the target gets no stream.
TEST(Recheck, CatalogMetadataStream) {
  Host host;
  {
    DocPtr doc = open_text(page_file(""), 0x0D);
    doc->xmp.stated_part = 2;
    doc->xmp.stated_letter = 'B';
    write_output_identification(*doc);
    EXPECT_EQ(dict_get(doc->catalog, N_Metadata).type(), PDF_NULL);
    doc->xmp.changes = 1;
    write_output_identification(*doc);
    Value ref = dict_get(doc->catalog, N_Metadata);
    ASSERT_EQ(ref.type(), PDF_REF);
    EXPECT_GE(ref->u.ref.num, 5); // a new object past the file's
  }
  DocPtr doc = open_text(page_file("", 1, "/Metadata 3 0 R", "1.4",
                                   {vtest::stream_object("/Filter /FlateDecode", "x")}),
                         0x0D);
  doc->xmp.changes = 1;
  write_output_identification(*doc);
  Value ref = dict_get(doc->catalog, N_Metadata);
  ASSERT_EQ(ref.type(), PDF_REF);
  EXPECT_EQ(ref->u.ref.num, 3);
  Value stream(ref);
  resolve_ref(stream);
  ASSERT_TRUE(value_is_stream(stream));
  Value type = dict_get(stream, N_Type), subtype = dict_get(stream, N_Subtype);
  EXPECT_EQ(type->u.name, builtin_name(N_Metadata));
  EXPECT_EQ(subtype->u.name, builtin_name(N_XML));
  EXPECT_EQ(dict_get(stream, N_Filter).type(), PDF_NULL);
  EXPECT_EQ(dict_get(stream, N_Length).type(), PDF_INTEGER);
  // Marked for the writer in this pass.
  EXPECT_EQ(find_xref_entry(*doc, 3, 0)->pass_stamp, doc->pass_stamp);
}

} // namespace

namespace {

std::string qpdf(const std::string& args) {
  return vtest::run_command("qpdf " + args + " 2>&1", true).out;
}

// Conversions of a generated two-page file with device RGB content and the host's sRGB
// profile: the output intent is added, the re-check finds nothing, and the output passes qpdf,
// renders as the input and passes our own check.
TEST(Conversion, GeneratedFilesWrittenAndCheckedAgain) {
  if (!vtest::require_tool("qpdf") || !vtest::require_tool("pdftoppm")) return;
  const std::string dir = vtest::temp_dir();
  const std::string in = dir + "/in.pdf";
  vtest::write_file(in, page_file(kRgbFill, 2));
  const std::string expected = vtest::render_page_ppm(in, 36);
  ASSERT_FALSE(expected.empty());
  struct {
    const char* what;
    std::vector<const char*> items;
    int32_t check_word;
    const char* header;
  } cases[] = {
      {"PDF/A-1b", {"PDFA_1B"}, 0x08000000, "%PDF-1.4"},
      {"PDF/A-2b", {"PDFA_2B"}, 0x0D000000, "%PDF-1.4"},
      // (PDF/A-4f would ask for an embedded file, which the input has not.)
      {"PDF/A-4e", {"PDFA_4E"}, int32_t(0x89000000u), "%PDF-2.0"},
      {"PDF/A-2b linearised", {"PDFA_2B", "Linearize"}, 0x0D000000, "%PDF-1.4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Host host;
    const std::string out = dir + "/out.pdf";
    VARNEL_CALLBACKS cb = Host::table(true);
    std::vector<const char*> items = c.items;
    EXPECT_EQ(SaveVarnel(&cb, in.c_str(), out.c_str(), "", int(items.size()), items.data()), 0)
        << Host::log;
    EXPECT_EQ(vtest::read_file(out).substr(0, 8), c.header);
    EXPECT_NE(qpdf("--check " + out).find("No syntax or stream encoding errors"),
              std::string::npos);
    if (c.items.size() > 1) {
      EXPECT_NE(qpdf("--check-linearization " + out).find("no linearization errors"),
                std::string::npos);
    }
    EXPECT_EQ(vtest::render_page_ppm(out, 36), expected);
    Host again;
    cb = Host::table(true);
    EXPECT_EQ(CheckPDFA(&cb, out.c_str(), "", c.check_word), 0) << [] {
      std::string s;
      for (const auto& m : Host::messages)
        s += std::to_string(m.code) + "/" + std::to_string(m.flags) + " ";
      return s;
    }();
  }
}

// What the lexer reports as it reads an object (numbers, names, PDF/A-1 strings) is not
// mended by a conversion: the re-check of what it writes finds it again, so that the call
// answers -1 (not 0), as CheckPDFA on its output does.
TEST(Conversion, ReadLimitsFoundAgainInWhatIsWritten) {
  const std::string long_string = "(" + std::string(65536, 'a') + ")";
  struct {
    const char* what;
    int32_t word;
    std::string entry;
    int32_t code; // 0: nothing to find, the conversion answers 0
  } cases[] = {
      {"integer in range", 0x08000000, "/N 2147483647", 0},
      {"integer above 32 bits, PDF/A-1b", 0x08000000, "/N 3000000000", 163},
      {"integer below 32 bits, PDF/A-2b", 0x0D000000, "/N [1 -3000000000]", 163},
      {"real above 32767, PDF/A-1b", 0x08000000, "/N 40000.5", 245},
      {"real above the float range, PDF/A-2b", 0x0D000000, "/N 1" + std::string(40, '0') + ".0",
       245},
      {"key of 128 bytes, PDF/A-1b", 0x08000000, "/" + std::string(128, 'k') + " 1", 164},
      {"name value not UTF-8, PDF/A-2b", 0x0D000000, "/N /A#FF", 236},
      {"string of 65536 bytes, PDF/A-1b", 0x08000000, "/N " + long_string, 244},
  };
  const std::string dir = vtest::temp_dir();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string in = dir + "/in.pdf", out = dir + "/out.pdf";
    vtest::write_file(in, checktest::one_page_file("/VarnelLimits << " + c.entry + " >>"));
    Host host;
    VARNEL_CALLBACKS cb = Host::table(true);
    EXPECT_EQ(SavePDFA(&cb, in.c_str(), out.c_str(), "", c.word), c.code ? -1 : 0) << Host::log;
    ASSERT_FALSE(vtest::read_file(out).empty());
    if (c.code) EXPECT_GE(Host::count(c.code, kMsgError), 2) << "first pass and re-check";
    Host again;
    cb = Host::table(true);
    EXPECT_EQ(CheckPDFA(&cb, out.c_str(), "", c.word), c.code ? -1 : 0);
    if (c.code) EXPECT_GE(Host::count(c.code, kMsgError), 1);
  }
}

// Findings made when something is first read and then kept (a CMap in its cache, the trailer,
// a structure element): the re-check of what the conversion writes counts them again, so that
// the call answers -1 as CheckPDFA on its output does.
TEST(Conversion, FindingsOfWhatIsReadOnceFoundAgain) {
  const auto cmap = [](const std::string& body) {
    return vtest::stream_object("", "/CIDInit /ProcSet findresource begin 12 dict begin "
                                    "begincmap 1 begincodespacerange <00> <FF> "
                                    "endcodespacerange " +
                                        body + " endcmap end end");
  };
  // Objects 5 and 6: a font on the page's resources and its CMap.
  const std::string with_font = "/Resources << /Font << /F1 5 0 R >> >>";
  struct {
    const char* what;
    int32_t word;
    std::string page, content;
    std::vector<std::string> objects;
    std::string catalog, trailer;
    int32_t code;
    uint32_t flags;
  } cases[] = {
      {"name in the trailer not UTF-8, PDF/A-2b",
       0x0D000000,
       "",
       "",
       {},
       "",
       "/Extra /A#FF",
       236,
       kMsgError},
      {"CMap stream with a CID above 65535, PDF/A-2b",
       0x0D000000,
       with_font,
       "BT /F1 12 Tf 10 10 Td <01> Tj ET",
       {"<< /Type /Font /Subtype /Type0 /BaseFont /Sans /Encoding 6 0 R /DescendantFonts [7 0 R] "
        ">>",
        cmap("1 begincidchar <01> 70000 endcidchar"),
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Sans /CIDSystemInfo << /Registry "
        "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 8 0 R >>",
        "<< /Type /FontDescriptor /FontName /Sans /Flags 4 /FontBBox [0 0 1000 1000] "
        "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >>"},
       "",
       "",
       247,
       kMsgError},
      {"ToUnicode CMap with an odd hex string, PDF/A-1b",
       0x08000000,
       with_font,
       "BT /F1 12 Tf 10 10 Td (A) Tj ET",
       {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>",
        cmap("1 beginbfchar <41> <0041A> endbfchar")},
       "",
       "",
       147,
       kMsgFixable},
      {"structure element's ActualText in the private use area, PDF/A-4",
       int32_t(0x88000000u),
       "/StructParents 0",
       "/Figure << /MCID 0 >> BDC 0 0 10 10 re f EMC",
       {"<< /Type /StructTreeRoot /K 6 0 R >>",
        "<< /Type /StructElem /S /Figure /P 5 0 R /Pg 3 0 R /K 0 /ActualText <FEFFE29C0041> >>"},
       "/MarkInfo << /Marked true >> /StructTreeRoot 5 0 R",
       "",
       488,
       kMsgError},
  };
  const std::string dir = vtest::temp_dir();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string in = dir + "/in.pdf", out = dir + "/out.pdf";
    std::string pdf = checktest::one_page_file(c.page, c.content, c.objects, c.catalog);
    if (!c.trailer.empty()) pdf.replace(pdf.rfind("/Root 1 0 R"), 11, "/Root 1 0 R " + c.trailer);
    vtest::write_file(in, pdf);
    Host host;
    VARNEL_CALLBACKS cb = Host::table(true);
    EXPECT_EQ(SavePDFA(&cb, in.c_str(), out.c_str(), "", c.word), -1) << Host::log;
    ASSERT_FALSE(vtest::read_file(out).empty());
    EXPECT_GE(Host::count(c.code, c.flags), 2) << "first pass and re-check";
    Host again;
    cb = Host::table(true);
    EXPECT_EQ(CheckPDFA(&cb, out.c_str(), "", c.word), -1);
    EXPECT_GE(Host::count(c.code, c.flags), 1);
  }
}

// One stored (uncompressed) deflate block of the bytes, final or not.
std::string stored_block(const std::string& bytes, bool final) {
  const size_t n = bytes.size();
  std::string block(1, char(final ? 1 : 0));
  block += char(n & 0xFF);
  block += char(n >> 8);
  block += char(~n & 0xFF);
  block += char((~n >> 8) & 0xFF);
  return block + bytes;
}

// The zlib checksum of the bytes, most significant byte first.
std::string adler32_bytes(const std::string& bytes) {
  uint32_t a = 1, b = 0;
  for (unsigned char ch : bytes) {
    a = (a + ch) % 65521;
    b = (b + a) % 65521;
  }
  const uint32_t adler = b << 16 | a;
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8)
    out += char((adler >> shift) & 0xFF);
  return out;
}

// The inline-image lengths of a PDF 2.0 conversion: filtered data ends where its decoder ends
// (an "EI " inside it is data), and a space that is the last sample byte before EI is data too.
// The written /L is the data's length, and the output checks clean and passes qpdf.
TEST(Conversion, InlineImageLengthsOfPdf20Output) {
  if (!vtest::require_tool("qpdf")) return;
  // A zlib stream of one stored block holding the four bytes "EI Q".
  const std::string stored =
      std::string("\x78\x01", 2) + stored_block("EI Q", true) + adler32_bytes("EI Q");
  struct {
    const char* what;
    std::string image;
    std::string length;
  } cases[] = {
      {"Flate data holding EI and a space", "/W 4 /H 1 /CS /G /BPC 8 /F /Fl ID " + stored,
       "/L " + std::to_string(stored.size()) + " ID"},
      {"last sample byte a space", "/W 3 /H 1 /CS /G /BPC 8 ID AB ", "/L 3 ID"},
  };
  const std::string dir = vtest::temp_dir();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string in = dir + "/in.pdf", out = dir + "/out.pdf";
    vtest::write_file(in, checktest::one_page_file("", "q 100 0 0 100 50 50 cm BI " + c.image +
                                                           "EI Q 0 0 5 5 re f"));
    Host host;
    VARNEL_CALLBACKS cb = Host::table(true);
    EXPECT_EQ(SavePDFA(&cb, in.c_str(), out.c_str(), "", int32_t(0x88000000u)), 0) << Host::log;
    EXPECT_NE(qpdf("--check " + out).find("No syntax or stream encoding errors"),
              std::string::npos);
    const std::string plain =
        vtest::run_command("qpdf --qdf --object-streams=disable " + out + " -").out;
    EXPECT_NE(plain.find(c.length), std::string::npos) << c.length;
    Host again;
    cb = Host::table(true);
    EXPECT_EQ(CheckPDFA(&cb, out.c_str(), "", int32_t(0x88000000u)), 0);
    EXPECT_EQ(Host::code_count(429), 0);
  }
}

// Page content whose Flate data does not decode is reported, by CheckPDFA and by a conversion
// (first pass and re-check), which writes it as it is and answers -1. A wrong checksum after
// the last byte leaves nothing unread and is no finding.
TEST(Conversion, ContentThatDoesNotDecode) {
  const std::string draw = "0 0 10 10 re f\n";
  const std::string header("\x78\x01", 2);
  struct {
    const char* what;
    std::string data;
    bool broken;
  } cases[] = {
      {"no zlib header", "not zlib data", true},
      {"a block of no valid type after the first", header + stored_block(draw, false) + "\x07",
       true},
      {"wrong checksum", header + stored_block(draw, true) + std::string(4, '\0'), false},
      {"sound data", header + stored_block(draw, true) + adler32_bytes(draw), false},
  };
  const std::string dir = vtest::temp_dir();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string in = dir + "/in.pdf", out = dir + "/out.pdf";
    vtest::write_file(in, vtest::make_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                           "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] "
                                           "/Resources << >> /Contents 4 0 R >>",
                                           vtest::stream_object("/Filter /FlateDecode", c.data)}));
    Host host;
    VARNEL_CALLBACKS cb = Host::table(true);
    EXPECT_EQ(CheckPDFA(&cb, in.c_str(), "", 0x0D000000) == -1 &&
                  Host::code_count(kMsgContentNotDecodable) == 1,
              c.broken);
    Host converting;
    cb = Host::table(true);
    EXPECT_EQ(SavePDFA(&cb, in.c_str(), out.c_str(), "", 0x0D000000), c.broken ? -1 : 0)
        << Host::log;
    EXPECT_EQ(Host::count(kMsgContentNotDecodable, kMsgError), c.broken ? 2 : 0)
        << "first pass and re-check";
    if (c.broken) EXPECT_NE(vtest::read_file(out).find(c.data), std::string::npos);
  }
}

} // namespace

namespace {

// The verdict of CheckPDFA follows the findings; the passes not built yet are logged once.
TEST(Conversion, CheckVerdicts) {
  if (!vtest::require_tool("qpdf")) return;
  const std::string dir = vtest::temp_dir();
  // Through qpdf: a cross-reference stream, as PDF/A-2 allows.
  for (const char* content : {"", kRgbFill}) {
    vtest::write_file(dir + "/classic.pdf", page_file(content, 1, "/Metadata 3 0 R", "1.4",
                                                      {checktest::pdfa_metadata_object("2", "B")}));
    ASSERT_EQ(vtest::run_command("qpdf --object-streams=generate " + dir + "/classic.pdf " + dir +
                                 "/in.pdf")
                  .exit_code,
              0);
    Host host;
    VARNEL_CALLBACKS cb = Host::table();
    // qpdf writes stream data without an end-of-line of its own before "endstream" (138,
    // fixable); device RGB without an output intent is 125.
    EXPECT_EQ(CheckPDFA(&cb, (dir + "/in.pdf").c_str(), "", 0x0D000000), -1) << content;
    EXPECT_GE(Host::count(138, kMsgFixable), 1);
    EXPECT_EQ(Host::code_count(125), *content ? 1 : 0);
    EXPECT_EQ(Host::log_count("not checked yet"), 0);
  }
}

// A conversion logs each pass not built yet once, although the re-check runs it again.
TEST(Conversion, PassesNotBuiltLoggedOncePerDocument) {
  const std::string dir = vtest::temp_dir();
  // Tagged, as PDF/A-2a asks (a painted path need not be).
  vtest::write_file(dir + "/in.pdf",
                    page_file(kRgbFill, 2, "/MarkInfo << /Marked true >> /StructTreeRoot 3 0 R",
                              "1.4", {"<< /Type /StructTreeRoot >>"}));
  Host host;
  VARNEL_CALLBACKS cb = Host::table(true);
  EXPECT_EQ(SavePDFA(&cb, (dir + "/in.pdf").c_str(), (dir + "/out.pdf").c_str(), "", 0x0E000000),
            0);
  // The document and object rules, the embedded files and the XMP checks are built.
  for (const char* what : {"document rules", "object and stream rules",
                           "embedded and associated files", "XMP metadata"})
    EXPECT_EQ(Host::log_count("not checked yet: " + std::string(what)), 0) << what;
  // No font needs embedding: the font checks are built, so fonts are not logged as missing.
  EXPECT_EQ(Host::log_count("WARNING: 'not checked yet: fonts"), 0);
  // The metadata of the write is built: Info and XMP are kept in step, not logged as missing.
  EXPECT_EQ(Host::log_count("WARNING: 'not checked yet: Info dictionary synchronisation"), 0);
  // Two pages: the open, the conversion and the colour rerun each count a pass.
  ASSERT_FALSE(Host::progress.empty());
  EXPECT_EQ(Host::progress.back(), std::make_pair(6, 6));
}

// A PDF 2.0 file converted to PDF/A-1b is written with a 1.x header (483 once), and the output
// checks clean under PDF/A-1b.
TEST(Conversion, Pdf20InputToPdfa1) {
  if (!vtest::require_tool("qpdf")) return;
  const std::string dir = vtest::temp_dir();
  vtest::write_file(dir + "/in.pdf", page_file(kRgbFill, 1, "", "2.0"));
  const std::string out = dir + "/out.pdf";
  {
    Host host;
    VARNEL_CALLBACKS cb = Host::table(true);
    EXPECT_EQ(SavePDFA(&cb, (dir + "/in.pdf").c_str(), out.c_str(), "", 0x08000000), 0)
        << Host::log;
    EXPECT_EQ(Host::code_count(483), 1);
  }
  EXPECT_EQ(vtest::read_file(out).substr(0, 8), "%PDF-1.7");
  EXPECT_NE(qpdf("--check " + out).find("No syntax or stream encoding errors"), std::string::npos);
  Host host;
  VARNEL_CALLBACKS cb = Host::table(true);
  EXPECT_EQ(CheckPDFA(&cb, out.c_str(), "", 0x08000000), 0);
  EXPECT_EQ(Host::code_count(483), 0);
}

// A PDF/A-1 conversion of a file read through a cross-reference stream writes a trailer
// without the stream's keys; reference loops are written as null.
TEST(Conversion, TrailerAndReferenceLoops) {
  if (!vtest::require_tool("qpdf")) return;
  const std::string dir = vtest::temp_dir();
  vtest::write_file(dir + "/classic.pdf", page_file(""));
  ASSERT_EQ(vtest::run_command("qpdf --object-streams=generate " + dir + "/classic.pdf " + dir +
                               "/xstream.pdf")
                .exit_code,
            0);
  vtest::write_file(dir + "/loops.pdf", page_file("", 1, "/Loop 3 0 R /Pair [4 0 R]", "1.4",
                                                  {"3 0 R", "5 0 R", "4 0 R"}));
  const std::string out = dir + "/out.pdf";
  {
    Host host;
    VARNEL_CALLBACKS cb = Host::table(true);
    EXPECT_EQ(SavePDFA(&cb, (dir + "/xstream.pdf").c_str(), out.c_str(), "", 0x08000000), 0);
    EXPECT_EQ(Host::code_count(235), 1);
    EXPECT_NE(qpdf("--check " + out).find("No syntax or stream encoding errors"),
              std::string::npos);
    const std::string trailer = qpdf("--show-object=trailer " + out);
    for (const char* key : {"/W", "/Index", "/Type", "/Filter", "/DecodeParms", "/Length"})
      EXPECT_EQ(trailer.find(key), std::string::npos) << key << " in " << trailer;
    EXPECT_NE(trailer.find("/Root"), std::string::npos);
  }
  Host host;
  VARNEL_CALLBACKS cb = Host::table(true);
  EXPECT_EQ(SavePDFA(&cb, (dir + "/loops.pdf").c_str(), out.c_str(), "", 0x0D000000), 0);
  const std::string check = qpdf("--check " + out);
  EXPECT_NE(check.find("No syntax or stream encoding errors"), std::string::npos) << check;
  const std::string catalog = qpdf("--show-object=1 " + out);
  EXPECT_EQ(catalog.find("/Loop"), std::string::npos) << catalog; // a null entry is not written
  EXPECT_NE(catalog.find("/Pair [ null ]"), std::string::npos) << catalog;
}

// An update that repeats the catalog in a section listing only it, whose /Prev names that
// section itself: the chain loops, the pages are found by search, and enough of them are
// missing that the reader rebuilds the cross-reference data while it counts them.
std::string self_looping_update(int pages) {
  std::string f = page_file(kRgbFill, pages);
  const size_t catalog_at = f.find("1 0 obj");
  const std::string catalog = f.substr(catalog_at, f.find("endobj", catalog_at) + 6 - catalog_at);
  const size_t trailer_at = f.rfind("trailer");
  const std::string trailer =
      f.substr(trailer_at, f.rfind(">>", f.rfind("startxref")) - trailer_at);
  const size_t object_at = f.size();
  f += catalog + "\n";
  const std::string table = std::to_string(f.size());
  char entry[24];
  std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", object_at);
  f += "xref\n0 2\n0000000000 65535 f \n" + std::string(entry) + trailer + " /Prev " + table +
       " >>\nstartxref\n" + table + "\n%%EOF\n";
  return f;
}

// The conversion of a file rebuilt while it is opened changes the catalog that is written: the
// output intent and the metadata reach the output, which passes qpdf and our own check.
TEST(Conversion, CatalogRepairsOfARebuiltFileAreWritten) {
  if (!vtest::require_tool("qpdf")) return;
  const std::string dir = vtest::temp_dir();
  const std::string in = dir + "/in.pdf", out = dir + "/out.pdf";
  vtest::write_file(in, self_looping_update(40));
  static std::string debug;
  struct {
    const char* what;
    std::vector<const char*> items;
    int32_t word;
  } cases[] = {
      {"PDF/A-1b", {"PDFA_1B"}, 0x08000000},
      {"PDF/A-2b linearised", {"PDFA_2B", "Linearize"}, 0x0D000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    debug.clear();
    {
      Host host;
      VARNEL_CALLBACKS cb = Host::table(true);
      cb.on_debug_text = [](const char* text) { debug += text; };
      std::vector<const char*> items = c.items;
      EXPECT_EQ(SaveVarnel(&cb, in.c_str(), out.c_str(), "", int(items.size()), items.data()), 0)
          << Host::log;
    }
    EXPECT_NE(debug.find("rebuilding xref\n"), std::string::npos) << "the fixture needs a rebuild";
    EXPECT_NE(qpdf("--check " + out).find("No syntax or stream encoding errors"),
              std::string::npos);
    const std::string trailer = qpdf("--show-object=trailer " + out);
    const size_t root = trailer.find("/Root ");
    ASSERT_NE(root, std::string::npos) << trailer;
    const std::string catalog =
        qpdf("--show-object=" + std::to_string(std::stoi(trailer.substr(root + 6))) + " " + out);
    EXPECT_NE(catalog.find("/OutputIntents"), std::string::npos) << catalog;
    EXPECT_NE(catalog.find("/Metadata"), std::string::npos) << catalog;
    Host again;
    VARNEL_CALLBACKS cb = Host::table(true);
    EXPECT_EQ(CheckPDFA(&cb, out.c_str(), "", c.word), 0);
  }
}

} // namespace

namespace {

int qpdf_status(const std::string& path) {
  return vtest::run_command("qpdf --check " + vtest::shell_quote(path) + " >/dev/null 2>&1")
      .exit_code;
}

// Conversions to PDF/A-2b of a sample of the veraPDF PDF/A-1b and -2b files: every call
// answers 0 or -1, and its output passes qpdf --check as well as the input does and renders its
// first page as the input's.
TEST(Conversion, CorpusSampleWrittenValidAndRenderedAlike) {
  if (!vtest::require_tool("qpdf") || !vtest::require_tool("pdftoppm")) return;
  std::vector<std::string> files = vtest::corpus_files("verapdf/PDF_A-1b", ".pdf");
  for (const auto& f : vtest::corpus_files("verapdf/PDF_A-2b", ".pdf"))
    files.push_back(f);
  if (files.empty()) GTEST_SKIP() << "no corpus";
  const std::string out = vtest::temp_dir() + "/out.pdf";
  int converted = 0, conforming = 0;
  for (size_t i = 0; i < files.size(); i += 29) {
    const std::string& in = files[i];
    SCOPED_TRACE(in);
    Host host;
    VARNEL_CALLBACKS cb = Host::table(true);
    const char* items[] = {"PDFA_2B"};
    std::remove(out.c_str());
    const int rc = SaveVarnel(&cb, in.c_str(), out.c_str(), "", 1, items);
    EXPECT_TRUE(rc == 0 || rc == -1) << rc;
    if (rc != 0 && rc != -1) continue;
    ++converted;
    conforming += rc == 0 ? 1 : 0;
    const int before = qpdf_status(in);
    EXPECT_LE(qpdf_status(out), before == 0 ? 0 : 3);
    EXPECT_EQ(vtest::render_page_ppm(out, 20), vtest::render_page_ppm(in, 20));
  }
  std::printf("converted %d sampled files: %d with nothing left, %d with findings left\n",
              converted, conforming, converted - conforming);
}

} // namespace
