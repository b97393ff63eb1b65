// The object pass: the keywords around stream data and the /Length repair by target, the
// decoder and "endstream" repairs, external-file keys, LZW data, the filter judges of streams
// and inline images, and file specifications; a conversion of damaged lengths end to end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_fixture.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/names.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "pdfa/check_services.h"
#include "pdfa/streams.h"
#include "support/hostile_files.h"
#include "support/pdf_files.h"
#include "support/support.h"
#include "support/value_builders.h"
#include "varnel.h"

using namespace varnel;
using checktest::Host;
using checktest::object_text;
using checktest::one_page_file;
using checktest::open_text;

namespace {

using namespace checktest::modes;

// A one-page file whose object 5 is the stream text given (dictionary, "stream", data and
// "endstream"; make_pdf adds the "endobj"), with more objects from 6 on.
std::string file_with_stream(const std::string& stream_text,
                             const std::vector<std::string>& more = {}) {
  std::vector<std::string> objects = {stream_text};
  objects.insert(objects.end(), more.begin(), more.end());
  return one_page_file("", "", objects);
}

std::string raw_stream(const std::string& dict, const std::string& data,
                       const std::string& before_end = "\n") {
  return "<< " + dict + " >>\nstream\n" + data + before_end + "endstream";
}

// Replaces the bytes after object 5's "endstream" (same length, so no offset moves).
std::string after_endstream(std::string pdf, const std::string& from, const std::string& to) {
  const size_t obj = pdf.find("5 0 obj");
  const size_t at = pdf.find("endstream" + from, obj);
  EXPECT_NE(at, std::string::npos);
  pdf.replace(at + 9, from.size(), to);
  return pdf;
}

int64_t length_of(PDFDOC& doc, int num) {
  Value v = Value::adopt(ref_value(num, 0, &doc));
  resolve_ref(v);
  return value_integer(dict_get(v, N_Length));
}

// /Length and the keywords around the data, by target: the code reported (flags 1) and the
// /Length afterwards.
TEST(StreamRules, LengthAndKeywordsByTarget) {
  const std::string data = "0123456789";
  const std::string eol_obj = raw_stream("/Length 10", data);
  const struct {
    const char* what;
    std::string pdf;
    int code_2b, code_4, code_x4; // 0: nothing
    int64_t length;
  } cases[] = {
      {"length 3 short", file_with_stream(raw_stream("/Length 7", data)), 138, 466, 138, 10},
      {"length long", file_with_stream(raw_stream("/Length 15", data)), 138, 466, 138, 10},
      {"length negative", file_with_stream(raw_stream("/Length -5", data)), 138, 466, 138, 10},
      {"length a real", file_with_stream(raw_stream("/Length 9.6", data)), 0, 0, 0, 10},
      {"length indirect, right", file_with_stream(raw_stream("/Length 6 0 R", data), {"10"}), 0, 0,
       0, 10},
      {"length indirect, wrong", file_with_stream(raw_stream("/Length 6 0 R", data), {"4"}), 138,
       466, 138, 10},
      {"length 2,147,483,647", file_with_stream(raw_stream("/Length 2147483647", data)), 138, 466,
       138, 10},
      {"no end-of-line", file_with_stream(raw_stream("/Length 10", data, "")), 138, 138, 0, 10},
      {"CR end-of-line", file_with_stream(raw_stream("/Length 10", data, "\r")), 0, 0, 0, 10},
      {"endobj on the line", after_endstream(file_with_stream(eol_obj), "\nendobj", " endobj"), 137,
       137, 0, 10},
      {"space after endobj", after_endstream(file_with_stream(eol_obj), "\nendobj\n", "\nendobj "),
       135, 135, 0, 10},
      {"endobj after CR LF", after_endstream(file_with_stream(eol_obj), "\nendobj\n", "\rendobj\n"),
       0, 0, 0, 10},
  };
  for (const auto& c : cases) {
    for (uint32_t mode : {kPdfA2b, kPdfA4, kPdfX4}) {
      SCOPED_TRACE(std::string(c.what) + " mode " + std::to_string(mode));
      Host host;
      auto doc = open_text(c.pdf, mode);
      ASSERT_TRUE(doc);
      check_all_objects(*doc, 1);
      const int code = mode == kPdfA2b ? c.code_2b : mode == kPdfA4 ? c.code_4 : c.code_x4;
      for (int other : {135, 137, 138, 466})
        EXPECT_EQ(Host::count(other, kMsgFixable), other == code ? 1 : 0) << other;
      if (code) {
        ASSERT_EQ(Host::messages.size(), 1u);
        EXPECT_EQ(Host::messages[0].object, 5);
      }
      EXPECT_EQ(length_of(*doc, 5), c.length);
      // The re-check skips the keyword checks.
      Host::messages.clear();
      check_all_objects(*doc, 0);
      EXPECT_TRUE(Host::messages.empty());
    }
  }
}

// The repairs: the decoder's consumed bytes when an end-of-line and "endstream" follow them,
// otherwise the "endstream" nearest the declared length, less its end-of-line.
TEST(StreamRules, LengthRepairs) {
  const std::string hundred(100, 'a');
  const std::string flate = vtest::deflate_data(std::string(300, 'q') + "tail");
  const std::string fake_end = "AAAA\nendstream\n" + std::string(21, 'B'); // 36 bytes
  const struct {
    const char* what;
    std::string stream;
    int64_t length;
  } cases[] = {
      {"CR LF before endstream", raw_stream("/Length 90", hundred, "\r\n"), 100},
      {"LF CR before endstream", raw_stream("/Length 90", hundred, "\n\r"), 101},
      {"Flate, decoder's bytes", raw_stream("/Filter /FlateDecode /Length 3", flate),
       int64_t(flate.size())},
      {"Flate in an array", raw_stream("/Filter [/FlateDecode] /Length 3", flate),
       int64_t(flate.size())},
      {"Flate followed by other bytes", raw_stream("/Filter /FlateDecode /Length 3", flate + "xyz"),
       int64_t(flate.size()) + 3},
      {"damaged Flate", raw_stream("/Filter /FlateDecode /Length 3", "not flate at all"), 16},
      {"hex, decoder's bytes", raw_stream("/Filter /ASCIIHexDecode /Length 2", "41 42 43>"), 9},
      {"nearest endstream", raw_stream("/Length 30", fake_end), 36},
      {"nearest endstream, the first", raw_stream("/Length 6", fake_end), 4},
      {"length 2,147,483,647", raw_stream("/Length 2147483647", hundred), 100},
      {"font program bound", raw_stream("/Length 3 /Length1 40 /Length2 5", hundred.substr(0, 20)),
       45},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Host host;
    // Another stream follows: the repair never reaches into it.
    auto doc = open_text(file_with_stream(c.stream, {raw_stream("/Length 5", "bbbbb")}), kPdfA2b);
    ASSERT_TRUE(doc);
    check_all_objects(*doc, 1);
    EXPECT_EQ(Host::count(138, kMsgFixable), 1);
    EXPECT_EQ(length_of(*doc, 5), c.length);
  }
  // Streams whose "endstream" is missing read on to the end of the file, each one: the searches
  // of one document stop once they have read their budget.
  {
    Host host;
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Kids [] /Count 0 >>"};
    for (int i = 0; i < 3000; ++i)
      objects.push_back("<< /Length 3 >>\nstream\n" + std::string(100, 'x') + "\nendstrea");
    auto doc = open_text(vtest::make_pdf(objects), kPdfA2b);
    ASSERT_TRUE(doc);
    check_all_objects(*doc, 1);
    EXPECT_EQ(Host::count(138, kMsgFixable), 3000);
    EXPECT_LE(doc->checks.length_scan_bytes, (int64_t{16} << 20) + 8 * doc->pdffile->length());
    EXPECT_EQ(length_of(*doc, 3002), 0);
  }
  // Without any "endstream" after the data the length is 0.
  {
    Host host;
    std::string pdf = file_with_stream(raw_stream("/Length 3", hundred));
    pdf.replace(pdf.find("endstream", pdf.find("5 0 obj")), 9, "endstrea ");
    auto doc = open_text(pdf, kPdfA2b);
    ASSERT_TRUE(doc);
    repair_stream_length(*doc, Value::adopt(ref_value(5, 0, doc.get())));
    EXPECT_EQ(length_of(*doc, 5), 0);
  }
}

// PDF/A and PDF/X lose the external-file keys (each behind its fix), LZW data are decoded,
// PDF 2.0 drops /ProcSet from a stream's resources; other targets keep them.
TEST(StreamRules, ExternalKeysLzwAndProcSet) {
  const std::string lzw = vtest::lzw_run(50, 'z');
  const std::string pdf = file_with_stream(
      raw_stream("/F (x.dat) /FFilter /FlateDecode /FDecodeParms << >> /Filter /LZWDecode "
                 "/Resources << /ProcSet [/PDF] >> /Length " +
                     std::to_string(lzw.size()),
                 lzw));
  const struct {
    uint32_t mode;
    bool external; // 152, 153, 154
    bool lzw;      // 50
    bool procset;  // 433
  } cases[] = {
      {kPdfA2b, true, true, false}, {kPdfX4, true, true, false},    {kPdfA4, true, true, true},
      {kPdf20, false, false, true}, {kPdfUA2, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Host host;
    auto doc = open_text(pdf, c.mode);
    check_all_objects(*doc, 1);
    for (int fix : {152, 153, 154})
      EXPECT_EQ(Host::count(fix, kMsgFixApplied), c.external ? 1 : 0) << fix;
    EXPECT_EQ(Host::count(50, kMsgFixable), c.lzw ? 1 : 0);
    EXPECT_EQ(Host::count(433, kMsgFixApplied), c.procset ? 1 : 0);
    const std::string text = object_text(*doc, 5);
    EXPECT_EQ(text.find("/FFilter") == std::string::npos, c.external) << text;
    EXPECT_EQ(text.find("/LZWDecode") == std::string::npos, c.lzw) << text;
    EXPECT_EQ(text.find("/ProcSet") == std::string::npos, c.procset) << text;
    if (c.lzw) {
      Value s = Value::adopt(ref_value(5, 0, doc.get()));
      EXPECT_EQ(vtest::stream_data(s), std::string(50, 'z'));
    }
  }
  // Refused fixes leave the keys and report flags 4.
  Host host;
  auto doc = open_text(pdf, kPdfA2b);
  for (int fix : {152, 153, 154}) {
    dynarray_grow_byte(doc->do_not_fix, fix) = 1;
    doc->do_not_fix_length = 155;
  }
  check_all_objects(*doc, 1);
  for (int fix : {152, 153, 154})
    EXPECT_EQ(Host::count(fix, kMsgError), 1) << fix;
  EXPECT_NE(object_text(*doc, 5).find("/FFilter"), std::string::npos);
}

// An LZW stream that cannot be decoded (a predictor out of range) is kept as it is, with a
// warning; the pass goes on.
TEST(StreamRules, UndecodableLzwIsKept) {
  Host host;
  auto doc = open_text(
      file_with_stream(raw_stream("/Filter /LZWDecode /DecodeParms << /Predictor 3 >> /Length 4",
                                  "\x80\x0b\x60\x50"),
                       {raw_stream("/Length 7", "abcdefghij")}),
      kPdfA2b);
  check_all_objects(*doc, 1);
  EXPECT_EQ(Host::count(50, kMsgFixable), 1);
  EXPECT_NE(Host::log.find("kept as it is"), std::string::npos) << Host::log;
  EXPECT_NE(object_text(*doc, 5).find("/LZWDecode"), std::string::npos) << object_text(*doc, 5);
  EXPECT_EQ(length_of(*doc, 6), 10); // the next object was still checked
}

// The judges of filter names, for streams and for inline images.
TEST(StreamRules, FilterJudges) {
  const struct {
    const char* name;
    const char* params;
    int stream_1b, stream_2b, stream_x1a; // 0 accepted
    int image;
    const char* text; // of 248 to 251
  } cases[] = {
      {"/FlateDecode", "null", 0, 0, 0, 0, ""},
      {"/RunLengthDecode", "null", 0, 0, 0, 0, ""},
      {"/CCITTFaxDecode", "null", 0, 0, 0, 0, ""},
      {"null", "null", 0, 0, 0, 0, ""},
      {"/JBIG2Decode", "null", 0, 0, 331, 252, ""},
      {"/JPXDecode", "null", 328, 0, 0, 253, ""},
      {"/Crypt", "<< /Name /Identity >>", 0, 0, 0, 0, ""},
      {"/Crypt", "<< /Name /Secret >>", 249, 249, 249, 251, "Crypt"},
      {"/Crypt", "null", 249, 249, 249, 251, "Crypt"},
      {"/Foo", "null", 248, 248, 248, 250, "Foo"},
      {"7", "null", 248, 248, 248, 250, "NotAName"},
      {"/AHx", "null", 248, 248, 248, 250, "AHx"}, // abbreviations are expanded before
  };
  for (const auto& c : cases) {
    for (uint32_t mode : {kPdfA1b, kPdfA2b, kPdfX1a}) {
      SCOPED_TRACE(std::string(c.name) + " " + c.params + " mode " + std::to_string(mode));
      Host host;
      auto doc = open_text(one_page_file(""), mode);
      Value name = vtest::parse_value(*doc, c.name);
      Value params = vtest::parse_value(*doc, c.params);
      check_stream_filter_name(*doc, name, params);
      const int code = mode == kPdfA1b ? c.stream_1b : mode == kPdfA2b ? c.stream_2b : c.stream_x1a;
      ASSERT_EQ(Host::messages.size(), code ? 1u : 0u);
      if (code) {
        EXPECT_EQ(Host::messages[0].code, code);
        EXPECT_EQ(Host::messages[0].flags, code == 331 ? kMsgFixable : kMsgError);
      }
      Host::messages.clear();
      Host::texts.clear();
      check_image_filter_name(*doc, name, params);
      ASSERT_EQ(Host::messages.size(), c.image ? 1u : 0u);
      if (c.image) {
        EXPECT_EQ(Host::messages[0].code, c.image);
        if (*c.text) EXPECT_EQ(Host::first_texts(c.image), std::vector<std::string>{c.text});
      }
    }
  }
}

// Filter arrays pair each element with the /DecodeParms element at its index, for streams
// and for inline images met in content.
TEST(StreamRules, FilterArrays) {
  Host host;
  auto doc = open_text(one_page_file(""), kPdfA2b);
  Value stream = vtest::parse_value(
      *doc,
      "<< /Filter [/Crypt /Crypt /Bar] /DecodeParms [<< /Name /Identity >> << /Name /X >>] >>");
  check_stream_filters(*doc, stream);
  EXPECT_EQ(Host::count(249, kMsgError), 1);
  EXPECT_EQ(Host::first_texts(248), std::vector<std::string>{"Bar"});
  // An inline image in a page's content: abbreviations expanded, the judge sees full names.
  Host host2;
  auto r = checktest::check_text(
      one_page_file("", "q 1 0 0 1 0 0 cm BI /W 1 /H 1 /BPC 8 /CS /G /F [/AHx /JBIG2Decode] ID "
                        "00> EI Q"),
      kPdfA2b);
  EXPECT_EQ(Host::count(252, kMsgError), 1);
  EXPECT_EQ(Host::code_count(250), 0);
}

// File specifications: PDF/A-1 loses /EF, PDF/X nulls the object (under PDF/X-5g and -5pg
// only when it embeds a file), PDF 2.0 drops the platform keys.
TEST(StreamRules, FileSpecifications) {
  const std::string embedded = "<< /Type /Filespec /F (a.txt) /EF << /F 7 0 R >> >>";
  const std::string reference = "<< /Type /Filespec /F (a.pdf) /DOS (A.PDF) /Unix (a.pdf) >>";
  const std::string pdf = file_with_stream(raw_stream("/Length 1", "x"),
                                           {embedded, raw_stream("/Length 2", "ab"), reference});
  const struct {
    uint32_t mode;
    const char* obj6; // text parts expected / absent in objects 6 and 8
    bool ef_kept;
    bool nulled6, nulled8;
    bool platform_removed;
    int fixes; // fix codes applied (27, 376, 434 to 436)
  } cases[] = {
      {kPdfA1b, "", false, false, false, false, 1}, {kPdfA2b, "", true, false, false, false, 0},
      {kPdfX4, "", true, true, true, false, 2},     {kPdfX5g, "", true, true, false, false, 1},
      {kPdfX5pg, "", true, true, false, false, 1},  {kPdfA4, "", true, false, false, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Host host;
    auto doc = open_text(pdf, c.mode);
    check_all_objects(*doc, 1);
    const std::string t6 = object_text(*doc, 6), t8 = object_text(*doc, 8);
    EXPECT_EQ(t6 == "null", c.nulled6) << t6;
    EXPECT_EQ(t8 == "null", c.nulled8) << t8;
    if (!c.nulled6) EXPECT_EQ(t6.find("/EF") != std::string::npos, c.ef_kept) << t6;
    if (!c.nulled8) EXPECT_EQ(t8.find("/DOS") == std::string::npos, c.platform_removed) << t8;
    int applied = 0;
    for (int fix : {27, 376, 434, 435, 436})
      applied += Host::count(fix, kMsgFixApplied);
    EXPECT_EQ(applied, c.fixes);
  }
}

// A conversion repairs the lengths: the output passes qpdf, every stream decodes to the input's
// data and the page renders as before. Flate data whose last byte is a line feed, with
// "endstream" right after it, keeps that byte (it is the checksum's, not an end-of-line).
TEST(StreamRules, ConversionRepairsLengths) {
  if (!vtest::require_tool("qpdf") || !vtest::require_tool("pdftoppm")) return;
  const std::string content = "0 0 1 rg 20 20 100 100 re f";
  const std::string flate = vtest::deflate_data(content);
  std::string lf_content, lf_flate;
  // The checksum's last byte is the low byte of the sum of the data bytes (plus one): a comment
  // byte that runs through the printable range meets 10 on some lap.
  for (int i = 0; lf_flate.empty() || lf_flate.back() != '\n'; ++i) {
    ASSERT_LT(i, 95 * 20);
    lf_content = "0 1 0 rg 120 120 " + std::to_string(10 + i / 95) + " 1 re f %" +
                 std::string(1, char(32 + i % 95));
    lf_flate = vtest::deflate_data(lf_content);
  }
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents [4 0 R 5 0 R 6 0 R] >>",
      raw_stream("/Length 9", "q " + content + " Q", "\r\n"),
      raw_stream("/Filter /FlateDecode /Length 2", flate),
      raw_stream("/Filter /FlateDecode /Length " + std::to_string(lf_flate.size()), lf_flate, "")};
  const std::string dir = vtest::temp_dir();
  vtest::write_file(dir + "/in.pdf", vtest::make_pdf(objects));
  Host host;
  VARNEL_CALLBACKS cb = Host::table(true);
  EXPECT_EQ(SavePDFA(&cb, (dir + "/in.pdf").c_str(), (dir + "/out.pdf").c_str(), "", 0x0D000000),
            0);
  EXPECT_EQ(Host::count(138, kMsgFixable), 3);
  EXPECT_EQ(vtest::run_command("qpdf --check " + dir + "/out.pdf").exit_code, 0);
  // The content streams of the output, decoded by qpdf, hold the input's data.
  ASSERT_EQ(vtest::run_command("qpdf --qdf --object-streams=disable " + dir + "/out.pdf " + dir +
                               "/qdf.pdf")
                .exit_code,
            0);
  const std::string decoded = vtest::read_file(dir + "/qdf.pdf");
  EXPECT_NE(decoded.find("stream\nq " + content + " Q\n"), std::string::npos);
  EXPECT_NE(decoded.find("stream\n" + content + "\n"), std::string::npos);
  EXPECT_NE(decoded.find("stream\n" + lf_content + "\n"), std::string::npos);
  EXPECT_TRUE(vtest::ppm_pages_match(vtest::render_page_ppm(dir + "/in.pdf", 36),
                                     vtest::render_page_ppm(dir + "/out.pdf", 36), 0));
  // The input is never changed.
  EXPECT_EQ(vtest::read_file(dir + "/in.pdf"), vtest::make_pdf(objects));
}

} // namespace
