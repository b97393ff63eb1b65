// The plain writer end to end on small files made in the test: layout of the table and the
// cross-reference stream, the output /ID digest, inlining, object streams, the reference
// chain cap, the stream pass and output encryption of real files.
#include <gtest/gtest.h>

#include <memory>
#include <regex>

#include "core/document.h"
#include "core/file_stream.h"
#include "core/md5.h"
#include "core/open_document.h"
#include "support/rewrite_driver.h"
#include "support/support.h"
#include "writer/plain_writer.h"

namespace {

using vtest::make_pdf;
using vtest::read_file;
using vtest::shell_quote;
using vtest::write_file;

// Element i becomes object i + 1, so tests replace objects[0] to change the catalog and the first
// object they append is number 5. Object 4 is the page count, kept as a separate number so that
// the writer has a simple value to inline; that moves later objects down by one in the output.
const std::vector<std::string> kThreeObjects = {
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 4 0 R >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>",
    "1",
};

// The file with an /ID in its trailer.
std::string with_id(std::string pdf) {
  // The last match is the one in the trailer. The trailer follows the objects and the table, so
  // the insertion leaves the recorded offsets valid. If there were no match, insert would throw
  // std::out_of_range.
  size_t at = pdf.rfind("/Root 1 0 R");
  pdf.insert(at, "/ID [<00112233445566778899AABBCCDDEEFF> <FFEEDDCCBBAA99887766554433221100>] ");
  return pdf;
}

// The paths stay available for outside tools, while bytes holds the output for direct comparison.
// The bytes are filled in only when rc is 0, so a test asserts rc before it looks into them.
struct Rewrite {
  std::string in, out, bytes;
  int rc = -1;
};

Rewrite rewrite(const std::string& pdf, const std::vector<std::string>& options,
                const std::string& password = "") {
  Rewrite r;
  std::string dir = vtest::temp_dir();
  r.in = dir + "/in.pdf";
  r.out = dir + "/out.pdf";
  write_file(r.in, pdf);
  r.rc = vtest::rewrite_pdf(r.in, r.out, options, password);
  if (r.rc == 0) r.bytes = read_file(r.out);
  return r;
}

// Error messages are merged into the returned text, so a failed call shows up in the comparison or
// the failure message. The exit status is dropped; tests that need it call run_command themselves.
std::string qpdf(const std::string& args) {
  return vtest::run_command("qpdf " + args + " 2>&1").out;
}

// The two strings of the output's /ID as qpdf shows them (hexadecimal).
std::vector<std::string> output_id(const std::string& path) {
  std::string t = qpdf("--show-object=trailer " + shell_quote(path));
  std::smatch m;
  std::regex re("/ID \\[ <([0-9a-f]+)> <([0-9a-f]+)> \\]");
  // An empty result means that no pair of identifiers was found. Callers must check the size
  // before they index the result.
  if (!std::regex_search(t, m, re)) return {};
  return {m[1], m[2]};
}

std::string md5_hex(const std::string& bytes) {
  uint8_t d[16];
  varnel::md5_digest(bytes.data(), bytes.size(), d);
  return vtest::to_hex(d, 16);
}

TEST(PlainWriter, ClassicTableLayoutAndInlinedValues) {
  Rewrite r = rewrite(with_id(make_pdf(kThreeObjects)), {});
  ASSERT_EQ(r.rc, 0);
  const std::string& b = r.bytes;
  // Nine bytes of version line, a percent sign, four bytes above 127 and a newline make 15. Tests
  // that look for something right after the header start at offset 15.
  EXPECT_EQ(b.substr(0, 15), "%PDF-1.4\n%\xC2\x98\xDF\x96\n");
  // The simple object 4 went into its container: three objects, the metadata stream that
  // every write stamps (numbered 4 now), and object 0.
  EXPECT_NE(b.find("/Count 1"), std::string::npos);
  EXPECT_NE(b.find("/Metadata 4 0 R"), std::string::npos);
  // The section heading takes 9 bytes and an entry exactly 20, so entry i starts at xref + 9 + 20
  // * i: ten digits of offset, then ten bytes of generation, type and line end. Five entries end
  // at 9 + 100 = 109, where the trailer keyword must follow.
  size_t xref = b.rfind("xref\n0 5\n");
  ASSERT_NE(xref, std::string::npos);
  EXPECT_EQ(b.substr(xref + 9, 20), "0000000000 65535 f\r\n");
  for (int i = 1; i <= 4; ++i) {
    long long off = std::stoll(b.substr(xref + 9 + 20 * i, 10));
    // Follows the offset back into the file, which proves that the entry points at the first digit
    // of its own object's heading.
    EXPECT_EQ(b.substr(size_t(off), 8), std::to_string(i) + " 0 obj\n");
    EXPECT_EQ(b.substr(xref + 9 + 20 * i + 10, 10), " 00000 n\r\n");
  }
  EXPECT_EQ(b.substr(xref + 109, 8), "trailer\n");
  EXPECT_NE(b.find("/Size 5", xref), std::string::npos);
  std::string tail = "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
  EXPECT_EQ(b.substr(b.size() - tail.size()), tail);
  EXPECT_EQ(vtest::run_command("qpdf --check " + shell_quote(r.out) + " >/dev/null").exit_code, 0);
}

// The first identifier must survive from the input, and the second is recomputed here from the
// bytes on disk. With a classic table the digest covers the trailer keyword and its newline, hence
// the 8 added below. With a cross-reference stream it stops where that object begins, which is the
// offset that startxref gives.
TEST(PlainWriter, SecondIdentifierIsTheDigestOfEverythingBeforeTheTrailer) {
  for (const char* form : {"", "XRef"}) {
    std::vector<std::string> options;
    if (*form) options.push_back(form);
    Rewrite r = rewrite(with_id(make_pdf(kThreeObjects)), options);
    ASSERT_EQ(r.rc, 0) << form;
    std::vector<std::string> id = output_id(r.out);
    ASSERT_EQ(id.size(), 2u) << form;
    EXPECT_EQ(id[0], "00112233445566778899aabbccddeeff");
    size_t end;
    if (*form) {
      // The cross-reference stream is the last object.
      size_t sx = r.bytes.rfind("startxref\n");
      end = size_t(std::stoll(r.bytes.substr(sx + 10)));
    } else {
      end = r.bytes.rfind("trailer\n") + 8;
    }
    EXPECT_EQ(id[1], md5_hex(r.bytes.substr(0, end))) << form;
  }
}

TEST(PlainWriter, CrossReferenceStreamFieldWidthsFollowTheLargestOffset) {
  struct Case {
    size_t padding;
    const char* w;
    const char* columns;
  };
  // An offset field of two bytes reaches 65535. With 300 bytes of padding all offsets fit, and the
  // row is 1 + 2 + 1 = 4 bytes wide; with 70000 the objects behind the padding need a third byte,
  // which gives 1 + 3 + 1 = 5. The column count of the predictor has to follow the row width, or
  // readers would split the rows wrongly.
  for (const Case& c : {Case{300, "[1 2 1]", "/Columns 4"}, Case{70000, "[1 3 1]", "/Columns 5"}}) {
    std::vector<std::string> objects = kThreeObjects;
    objects.push_back("(" + std::string(c.padding, 'x') + ")");
    objects[0] = "<< /Type /Catalog /Pages 2 0 R /Pad 5 0 R >>";
    Rewrite r = rewrite(make_pdf(objects), {"XRef"});
    ASSERT_EQ(r.rc, 0);
    size_t x = r.bytes.rfind("/Type/XRef");
    ASSERT_NE(x, std::string::npos);
    EXPECT_NE(r.bytes.find(std::string("/W") + c.w, x), std::string::npos)
        << vtest::to_hex(r.bytes.substr(x, 100));
    EXPECT_NE(r.bytes.find(c.columns, x), std::string::npos);
    // The leading newline keeps the pattern from matching the end of the startxref keyword, which
    // is present in both forms.
    EXPECT_EQ(r.bytes.find("\nxref\n"), std::string::npos);
    EXPECT_EQ(vtest::run_command("qpdf --check " + shell_quote(r.out) + " >/dev/null").exit_code,
              0);
  }
}

// 250 arrays and the page tree root are 251 candidates, so the streams must hold 100, 100 and 51.
// The arrays contain a string besides the number and are referred to from the catalog, so each
// stays an object of its own and is reachable.
TEST(PlainWriter, ObjectStreamsHoldAtMostOneHundredObjects) {
  std::vector<std::string> objects = kThreeObjects;
  std::string list = "[";
  for (int i = 0; i < 250; ++i) {
    objects.push_back("[" + std::to_string(i) + " (s)]");
    list += std::to_string(5 + i) + " 0 R ";
  }
  objects[0] = "<< /Type /Catalog /Pages 2 0 R /List " + list + "] >>";
  Rewrite r = rewrite(make_pdf(objects), {"CompressObjects", "MagicComment:abc"});
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.bytes.substr(15, 5), "%abc\n");
  std::string xref = qpdf("--show-xref " + shell_quote(r.out));
  // Counts members by the number of the stream that qpdf reports for them. The order of the
  // streams does not matter, because the sizes are sorted from largest to smallest before they are
  // compared.
  std::regex member("compressed; stream = (\\d+), index = (\\d+)");
  std::map<std::string, int> per_stream;
  for (std::sregex_iterator it(xref.begin(), xref.end(), member), e; it != e; ++it)
    ++per_stream[(*it)[1]];
  // The 250 arrays and the page tree root; the catalog and the page stay outside.
  std::vector<int> sizes;
  for (auto& [k, n] : per_stream)
    sizes.push_back(n);
  std::sort(sizes.rbegin(), sizes.rend());
  ASSERT_EQ(sizes.size(), 3u) << xref;
  EXPECT_EQ(sizes[0], 100);
  EXPECT_EQ(sizes[1], 100);
  EXPECT_EQ(sizes[2], 51);
  EXPECT_NE(xref.find("1/0: uncompressed"), std::string::npos);
  EXPECT_EQ(vtest::run_command("qpdf --check " + shell_quote(r.out) + " >/dev/null").exit_code, 0);
  std::string obj = qpdf("--show-object=5 " + shell_quote(r.out)); // some array
  EXPECT_EQ(obj.find("error"), std::string::npos);
}

// A chain of more than 4,095 links names no object: the entry that starts it is written as
// null and the save goes on.
TEST(PlainWriter, ReferenceChainOfMoreThan4095LinksBecomesNull) {
  // One chain on each side of the limit. Objects 5 to 5 + links - 1 each hold just a reference to
  // the next number, and the string comes after the last: object 4100 for 4095 links, 4101 for
  // 4096. Both saves must answer 0; the string reaches the output only from the shorter chain.
  for (int links : {4095, 4096}) {
    std::vector<std::string> objects = kThreeObjects;
    objects[0] = "<< /Type /Catalog /Pages 2 0 R /Chain 5 0 R >>";
    for (int i = 0; i < links; ++i)
      objects.push_back(std::to_string(6 + i) + " 0 R");
    objects.push_back("(end)");
    Rewrite r = rewrite(make_pdf(objects), {});
    // 4,095 references lead from /Chain to the string through 4,094 links that follow the first.
    EXPECT_EQ(r.rc, 0) << links;
    EXPECT_EQ(r.bytes.find("(end)") != std::string::npos, links <= 4095) << links;
    EXPECT_EQ(vtest::run_command("qpdf --check " + shell_quote(r.out) + " >/dev/null").exit_code,
              0);
  }
}

// Calls the writer directly instead of through rewrite, because the count of fixable messages is
// read from the open document. The same LZW data is stored twice, once as the page's content with
// the filter in an array and once in an object that nothing refers to.
TEST(PlainWriter, StreamPassReencodesReachableLzwOnly) {
  std::string data = "0 0 m 10 10 l S\n";
  std::string lzw = vtest::postscript_encode("/LZWEncode", data);
  ASSERT_FALSE(lzw.empty());
  std::vector<std::string> objects = kThreeObjects;
  objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 5 0 R >>";
  objects.push_back(vtest::stream_object("/Filter [/LZWDecode]", lzw));
  objects.push_back(vtest::stream_object("/Filter /LZWDecode", lzw)); // unreachable
  std::string dir = vtest::temp_dir();
  write_file(dir + "/in.pdf", make_pdf(objects));
  using namespace varnel;
  std::unique_ptr<PDFDOC, DocumentDeleter> doc(
      open_document_file((dir + "/in.pdf").c_str(), "", 0));
  // Opening the file may already have counted messages, so the test looks at the difference that
  // the write makes.
  int32_t fixable = doc->fixable;
  write_document(*doc, filter_open_write((dir + "/out.pdf").c_str()));
  // One LZW stream met (message 50, fixable), not the one that is never written.
  EXPECT_EQ(doc->fixable - fixable, 1);
  std::string out = read_file(dir + "/out.pdf");
  EXPECT_EQ(out.find("LZW"), std::string::npos);
  // The content was object 5 in the input. The page count, object 4, is inlined, so the content is
  // number 4 in the output.
  std::string content =
      qpdf("--show-object=4 --filtered-stream-data " + shell_quote(dir + "/out.pdf"));
  EXPECT_EQ(content, data);
}

// The input's trailer entries come from the dictionary of a cross-reference stream. Keys that
// describe the stream itself, or point to older sections, would be wrong in a classic trailer and
// must be dropped. The search stops at startxref and matches prefixes, so another key that begins
// with /W would fail it too.
TEST(PlainWriter, TrailerOfAStreamInputWrittenAsTable) {
  std::string corpus = vtest::corpus_dir();
  if (corpus.empty()) GTEST_SKIP();
  std::string dir = vtest::temp_dir();
  ASSERT_EQ(vtest::rewrite_pdf(corpus + "/qpdf/compress-objstm-xref.pdf", dir + "/o.pdf", {}), 0);
  std::string b = read_file(dir + "/o.pdf");
  size_t t = b.rfind("trailer\n");
  ASSERT_NE(t, std::string::npos);
  std::string trailer = b.substr(t, b.rfind("startxref") - t);
  for (const char* key :
       {"/Type", "/W", "/Index", "/Filter", "/DecodeParms", "/Prev", "/XRefStm", "stream"})
    EXPECT_EQ(trailer.find(key), std::string::npos) << key << " in " << trailer;
}

// Every security level on a real file through the whole writer, with both passwords.
TEST(PlainWriter, OutputEncryptionOfARealFile) {
  std::string corpus = vtest::corpus_dir();
  if (corpus.empty()) GTEST_SKIP();
  if (!vtest::require_tool("qpdf") || !vtest::require_tool("pdftoppm")) return;
  std::string input = corpus + "/qpdf/encrypted-with-images.pdf";
  std::string dir = vtest::temp_dir();
  std::string plain = vtest::render_page_ppm(input, 72);
  ASSERT_FALSE(plain.empty());
  struct Level {
    const char* option;
    const char* r;
  };
  // Pairs a security option with the revision that qpdf must report for it, from 2 to 6. Each
  // level is written both with plain objects and with object streams, since the two forms take
  // different paths through encryption.
  const Level levels[] = {{"Sec40", "R = 2"},
                          {"Sec128", "R = 3"},
                          {"Sec128AES", "R = 4"},
                          {"Sec256X", "R = 5"},
                          {"Sec256", "R = 6"}};
  for (const Level& l : levels) {
    for (const char* form : {"", "CompressObjects"}) {
      std::string out = dir + "/" + l.option + form + ".pdf";
      std::vector<std::string> options = {l.option, "Permissions:4", "OwnerPassword:boss", "PDF17"};
      if (*form) options.push_back(form);
      ASSERT_EQ(vtest::rewrite_pdf(input, out, options, "reader"), 0) << l.option;
      for (const char* pw : {"reader", "boss"}) {
        auto check = vtest::run_command(
            std::string("qpdf --check --password=") + pw + " " + shell_quote(out), true);
        EXPECT_EQ(check.exit_code, 0) << l.option << form << " " << pw << check.out;
        std::string enc =
            qpdf(std::string("--show-encryption --password=") + pw + " " + shell_quote(out));
        EXPECT_NE(enc.find(l.r), std::string::npos) << enc;
        // The permission value 4 is written together with the reserved bits, which are set: 4 +
        // 192 for bits 7 and 8, and -4096 for bits 13 to 32, which gives -3900 as a signed 32-bit
        // number.
        EXPECT_NE(enc.find("P = -3900"), std::string::npos) << enc;
      }
      std::string base = dir + "/r";
      auto r = vtest::run_command("pdftoppm -f 1 -l 1 -singlefile -r 72 -upw reader " +
                                  shell_quote(out) + " " + shell_quote(base));
      ASSERT_EQ(r.exit_code, 0);
      // Compares the rendered pixels of input and output. EXPECT_TRUE is used on the comparison so
      // that a failure does not print two whole images.
      EXPECT_TRUE(read_file(base + ".ppm") == plain) << l.option << form;
    }
  }
}

} // namespace

namespace {

// A page drawing a black square, then whatever objects a case adds (from object 5).
constexpr const char* kSquare = "0 g 20 20 160 160 re f";

// The content is object 4 here and the page count is a direct number, so nothing is inlined away
// and the content is still object 4 after a rewrite.
std::vector<std::string> square_page(const std::string& content_object) {
  return {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
          content_object};
}

// The file without the endobj of object num.
std::string drop_endobj(std::string pdf, int num) {
  // The newline in front keeps a search for object 3 from stopping at object 13. An object at the
  // very start of the file has no newline before it and is looked for separately.
  size_t at = pdf.find("\n" + std::to_string(num) + " 0 obj\n");
  if (at == std::string::npos && pdf.find(std::to_string(num) + " 0 obj\n") == 0) at = 0;
  size_t end = pdf.find("endobj\n", at);
  // Removes the keyword with its newline, 7 bytes. The table and startxref are not adjusted, so
  // whatever follows the cut now lies 7 bytes before its recorded offset, and the reader has to
  // cope with that as well as with the absent keyword.
  pdf.erase(end, 7);
  return pdf;
}

// The file with its startxref value replaced: where "where" says, relative to the keyword.
std::string with_startxref(std::string pdf, int64_t value) {
  // The keyword and its newline take 10 bytes, and the number runs to the next newline. The change
  // lies behind all objects and the table, so their offsets still hold.
  size_t kw = pdf.rfind("startxref\n");
  size_t end = pdf.find('\n', kw + 10);
  pdf.replace(kw + 10, end - (kw + 10), std::to_string(value));
  return pdf;
}

// Returns the image that pdftoppm prints, or an empty string when it fails. The reference image
// must therefore be checked for emptiness first, or two failed renders would compare as equal.
std::string render_gray(const std::string& pdf_path) {
  auto r = vtest::run_command("pdftoppm -r 20 -gray -f 1 -l 1 " + shell_quote(pdf_path) +
                              " 2>/dev/null");
  return r.exit_code == 0 ? r.out : std::string();
}

} // namespace

// Damaged files whose content readers recover: a plain save keeps it (the page renders as the
// undamaged file does), answers 0, and writes a file qpdf accepts.
TEST(PlainWriter, DamagedFilesKeepWhatReadersRecover) {
  if (!vtest::require_tool("qpdf") || !vtest::require_tool("pdftoppm")) return;
  const std::string square = kSquare;
  const std::string stream_tail = "\nstream\n" + square + "\nendstream";
  const std::string clean = make_pdf(square_page(vtest::stream_object("", square)));
  // Builds the same page with other entries between /Parent and /Contents. The caller has to
  // supply /MediaBox along with the damage.
  auto page_with = [](const std::string& page_entries) {
    std::vector<std::string> objs = square_page(vtest::stream_object("", kSquare));
    objs[2] = "<< /Type /Page /Parent 2 0 R " + page_entries + " /Contents 4 0 R >>";
    return objs;
  };
  struct Case {
    const char* what;
    std::string pdf;
  };
  std::vector<std::string> length_past_end = square_page("<< /Length 99999 >>" + stream_tail);
  std::vector<std::string> indirect = square_page("<< /Length 5 0 R >>" + stream_tail);
  indirect.push_back(std::to_string(square.size()));
  std::vector<std::string> indirect_wrong = square_page("<< /Length 5 0 R >>" + stream_tail);
  indirect_wrong.push_back("3");
  // The content is 22 bytes long, so a length of 40 runs over endstream but still ends inside the
  // file. The filler object makes sure that bytes follow. This differs from 99999, which points
  // beyond the end of the file.
  std::vector<std::string> too_long = square_page("<< /Length 40 >>" + stream_tail);
  too_long.push_back("<< /Filler (" + std::string(60, 'x') + ") >>");
  const Case cases[] = {
      {"too-short /Length", make_pdf(square_page("<< /Length 5 >>" + stream_tail))},
      {"too-long /Length", make_pdf(too_long)},
      {"negative /Length", make_pdf(square_page("<< /Length -5 >>" + stream_tail))},
      {"/Length past the end of the file", make_pdf(length_past_end)},
      {"missing /Length", make_pdf(square_page("<< >>" + stream_tail))},
      {"indirect /Length", make_pdf(indirect)},
      {"indirect wrong /Length", make_pdf(indirect_wrong)},
      {"no endobj before the next object", drop_endobj(clean, 3)},
      {"no endobj before the table", drop_endobj(clean, 4)},
      {"a key that is not a name", make_pdf(page_with("/MediaBox [0 0 200 200] (k) 1"))},
      {"an unknown keyword in a dictionary", make_pdf(page_with("junk /MediaBox [0 0 200 200]"))},
      {"startxref at the xref inside the keyword",
       with_startxref(clean, int64_t(clean.rfind("startxref")) + 5)},
      {"startxref beyond the end of the file", with_startxref(clean, 999999)},
      {"startxref at an object", with_startxref(clean, int64_t(clean.find("2 0 obj")))},
  };
  std::string dir = vtest::temp_dir();
  write_file(dir + "/clean.pdf", clean);
  const std::string expected = render_gray(dir + "/clean.pdf");
  ASSERT_FALSE(expected.empty());
  for (const Case& c : cases) {
    Rewrite r = rewrite(c.pdf, {});
    ASSERT_EQ(r.rc, 0) << c.what;
    auto check = vtest::run_command("qpdf --check " + shell_quote(r.out) + " 2>&1");
    EXPECT_EQ(check.exit_code, 0) << c.what << "\n" << check.out;
    EXPECT_EQ(render_gray(r.out), expected) << c.what;
    // Every stream is written with the length of the data written: the content's own.
    EXPECT_EQ(qpdf("--show-object=4 --raw-stream-data " + shell_quote(r.out)), square) << c.what;
    // The search stops at the first /Length in the file, so it relies on the content stream being
    // written before the metadata stream that the writer adds. The expected value is 22.
    std::smatch m;
    EXPECT_TRUE(std::regex_search(r.bytes, m, std::regex("/Length (-?[0-9]+)")) &&
                m[1] == std::to_string(square.size()))
        << c.what;
  }
}

TEST(PlainWriter, RealsSurviveARewrite) {
  std::vector<std::string> objects = kThreeObjects;
  // The numbers must keep their value without an exponent. The writer adds the zero before a
  // leading point and drops the sign of a negative zero, so .00048828125 becomes 0.00048828125 and
  // -0.0 becomes 0.
  objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612.00048828125 792.000000001] "
               "/Matrix [.00048828125 0 0 -0.000000004 123456.125 -0.0] >>";
  Rewrite r = rewrite(make_pdf(objects), {});
  ASSERT_EQ(r.rc, 0);
  EXPECT_NE(r.bytes.find("/MediaBox[0 0 612.00048828125 792.000000001]"), std::string::npos)
      << r.bytes;
  EXPECT_NE(r.bytes.find("/Matrix[0.00048828125 0 0 -0.000000004 123456.125 0]"), std::string::npos)
      << r.bytes;
}

// Files numbered up to the top of the object number range are renumbered in every mode.
TEST(PlainWriter, HugeObjectNumbersAreRenumberedInEveryMode) {
  if (!vtest::require_tool("qpdf")) return;
  // Only 47 below the largest signed 32-bit integer. A writer that numbered new objects on from
  // here would soon overflow, and one that allocated by the highest number would need over two
  // billion entries.
  const int64_t big = 2147483600;
  std::string pdf = "%PDF-1.7\n";
  std::vector<std::pair<int64_t, size_t>> offsets;
  auto add = [&](int64_t num, const std::string& text) {
    // The offset is taken before the heading is appended, so it points at the first digit of the
    // object number.
    offsets.emplace_back(num, pdf.size());
    pdf += std::to_string(num) + " 0 obj\n" + text + "\nendobj\n";
  };
  add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  add(2, "<< /Type /Pages /Count 1 /Kids [" + std::to_string(big) + " 0 R] >>");
  add(big, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
  const size_t xref = pdf.size();
  pdf += "xref\n0 1\n0000000000 65535 f \n";
  for (auto [num, off] : offsets) {
    char line[64];
    // Writes a table section of one entry for each object, which keeps the file small despite the
    // gap in the numbers. An entry must be exactly 20 bytes: ten digits, the generation, the type,
    // and a space with a newline as line end.
    std::snprintf(line, sizeof line, "%lld 1\n%010zu 00000 n \n", static_cast<long long>(num), off);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(big + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  const std::vector<std::vector<std::string>> modes = {
      {}, {"XRef"}, {"XRef", "CompressObjects"}, {"Sec256"}};
  for (const auto& options : modes) {
    Rewrite r = rewrite(pdf, options);
    EXPECT_EQ(r.rc, 0) << options.size();
    auto check = vtest::run_command("qpdf --check " + shell_quote(r.out) + " 2>&1");
    EXPECT_EQ(check.exit_code, 0) << check.out;
  }
  std::string dir = vtest::temp_dir();
  write_file(dir + "/in.pdf", pdf);
  // Linearizing is a separate path from the modes above, so it gets its own run on the same input.
  EXPECT_EQ(vtest::linearize_pdf(dir + "/in.pdf", dir + "/lin.pdf", {}), 0);
  EXPECT_EQ(vtest::run_command("qpdf --check " + shell_quote(dir + "/lin.pdf")).exit_code, 0);
}

// Page trees that loop open with the pages readers take from them and are written as readers
// read them, in every form: the loops are gone, the pages stay.
TEST(PlainWriter, PageTreeLoopsAreMended) {
  if (!vtest::require_tool("qpdf")) return;
  using namespace varnel;
  const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>";
  struct Case {
    const char* what;
    std::vector<std::string> objects; // from object 2, after the catalog
    int pages;
    int root = 2; // the object the catalog's /Pages names
  };
  // References back to a node that is still being walked are dropped, while a page met again
  // counts again. In the first case the walk finds page 3, then page 5 under node 4, drops the
  // root and meets page 3 once more: 3 pages. With two nodes naming each other, node 4 gives page
  // 3, and node 5 drops 4 and 2 and gives page 3 again: 2 pages. The /Count values are partly
  // wrong on purpose of the case, such as 5 in node 5, so they cannot supply the answer.
  const Case cases[] = {
      // Page 3 0 R met again under node 4 becomes a page of its own.
      {"a kid naming the root, a page met again",
       {"<< /Type /Pages /Count 3 /Kids [3 0 R 4 0 R] >>", page,
        "<< /Type /Pages /Parent 2 0 R /Count 2 /Kids [5 0 R 2 0 R 3 0 R] >>",
        "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 100 100] >>"},
       3},
      {"the root among its own kids", {"<< /Type /Pages /Count 1 /Kids [3 0 R 2 0 R] >>", page}, 1},
      {"two nodes naming each other",
       {"<< /Type /Pages /Count 1 /Kids [4 0 R] >>", page,
        "<< /Type /Pages /Parent 2 0 R /Count 1 /Kids [3 0 R 5 0 R] >>",
        "<< /Type /Pages /Parent 4 0 R /Count 5 /Kids [4 0 R 2 0 R 3 0 R] >>"},
       2},
      {"a node that is its only kid",
       {"<< /Type /Pages /Count 2 /Kids [3 0 R 4 0 R] >>", page,
        "<< /Type /Pages /Parent 2 0 R /Count 1 /Kids [4 0 R] >>"},
       1},
      {"/Pages names a page whose parents loop",
       {"<< /Type /Pages /Parent 3 0 R /Count 1 /Kids [3 0 R] >>", page},
       1,
       3},
  };
  for (const Case& c : cases) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages " + std::to_string(c.root) +
                                        " 0 R >>"};
    objects.insert(objects.end(), c.objects.begin(), c.objects.end());
    const std::string pdf = make_pdf(objects);
    const std::string expected = std::to_string(c.pages) + "\n";
    std::string dir = vtest::temp_dir();
    write_file(dir + "/in.pdf", pdf);
    {
      // Checks the count on opening, apart from any writing. The inner block destroys the document
      // before the file is used again below.
      std::unique_ptr<PDFDOC, DocumentDeleter> doc(
          open_document_file((dir + "/in.pdf").c_str(), "", 0));
      EXPECT_EQ(doc->page_count, c.pages) << c.what;
    }
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, std::vector<std::string>{"XRef", "CompressObjects"}}) {
      Rewrite r = rewrite(pdf, options);
      ASSERT_EQ(r.rc, 0) << c.what;
      auto check = vtest::run_command("qpdf --check " + shell_quote(r.out) + " 2>&1");
      EXPECT_EQ(check.exit_code, 0) << c.what << "\n" << check.out;
      // qpdf counts the pages of the written file independently, so the expected text holds the
      // number and the newline that it prints.
      EXPECT_EQ(qpdf("--show-npages " + shell_quote(r.out)), expected) << c.what;
    }
    ASSERT_EQ(vtest::linearize_pdf(dir + "/in.pdf", dir + "/lin.pdf", {}), 0) << c.what;
    EXPECT_EQ(
        vtest::run_command("qpdf --check-linearization " + shell_quote(dir + "/lin.pdf")).exit_code,
        0)
        << c.what;
    EXPECT_EQ(qpdf("--show-npages " + shell_quote(dir + "/lin.pdf")), expected) << c.what;
  }
}
