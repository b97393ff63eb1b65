// The JPEG 2000 inspection: JP2 boxes made in code, judged in plain and strict mode, and a real
// JP2 file from an independent encoder drawn on a page.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check_fixture.h"
#include "content/colorspace_check.h"
#include "core/debug.h"
#include "core/document.h"
#include "pdfa/check_services.h"
#include "pdfa/jpx_inspect.h"
#include "support/pdf_files.h"
#include "support/support.h"
#include "support/value_builders.h"

using namespace varnel;
using checktest::Host;

namespace {

using namespace checktest::modes;

// JP2 files are put together box by box from big-endian numbers and strings, wrapped in a
// JPXDecode stream and given to check_jpx_stream. The helpers nest: be writes numbers, box and
// long_box add headers, the ihdr and colr builders make the header's content, and jp2 joins the
// parts in file order. inspect runs one such file against a new document and returns the message
// codes, CMYK usage and log, which the tests compare for intact, unusual and damaged data. The
// last test replaces the made-up boxes with the output of a real encoder.
std::string be(uint64_t v, int bytes) {
  std::string s;
  for (int i = bytes - 1; i >= 0; --i)
    s += char((v >> (8 * i)) & 0xFF);
  return s;
}
// The length counts its own four bytes and the four of the type, so a payload of 4 bytes gives a
// length of 12. The type must have exactly four characters, padded with spaces as in "jP  ".
std::string box(const char* type, const std::string& payload) {
  return be(8 + payload.size(), 4) + type + payload;
}
// The same box with an extended length whose high word is `high` (only the low word counts).
std::string long_box(const char* type, const std::string& payload, uint32_t high = 0) {
  // A length of 1 says that the real one follows the type as eight bytes. The header is then 4 + 4
  // + 8 = 16 bytes, which the length includes.
  return be(1, 4) + type + be(uint64_t(high) << 32 | (16 + payload.size()), 8) + payload;
}
// Twelve bytes in all: 8 of header and 4 of payload. The test of damaged data uses this size as
// its limit for code 269.
const std::string kSignature = box("jP  ", "\r\n\x87\n");
const std::string kFileType = box("ftyp", "jp2 " + be(0, 4) + "jp2 ");
// The payload opens with the JPEG 2000 markers SOC (FF4F) and SIZ (FF51); the zeros after them are
// no usable code stream, so these cases rest on the boxes.
const std::string kCodeStream = box("jp2c", "\xFF\x4F\xFF\x51" + std::string(8, '\0'));
// The image is 16 by 16. The depth is stored less one, so a bpc of 7 means 8 bits and 40 means 41;
// 0xFF says that the depths stand in a bpcc box instead.
std::string ihdr(int components, int bpc) {
  return box("ihdr", be(16, 4) + be(16, 4) + be(components, 2) + char(bpc) + "\x07\0\0");
}
// METH 1, a precedence of 0, the approximation, then the enumerated colour space. The string is
// given its length of 2, because the zero byte would otherwise end it.
std::string colr_enum(uint32_t space, int approx) {
  return box("colr", std::string("\x01\x00", 2) + char(approx) + be(space, 4));
}
// For methods other than enumeration: text stands where the profile would be, so the cases using
// it turn on METH and APPROX.
std::string colr_method(int meth, int approx) {
  return box("colr", std::string(1, char(meth)) + '\0' + char(approx) + "ICC-ish");
}
// Signature first, then file type, header and code stream; cases that need another order join the
// boxes themselves.
std::string jp2(const std::string& header_boxes) {
  return kSignature + kFileType + box("jp2h", header_boxes) + kCodeStream;
}

// Copies of what one inspection left behind, which stay valid when its document is gone and the
// next Host is made.
struct Inspection {
  std::vector<int32_t> codes; // sorted codes of the messages
  uint32_t cmyk_usage;
  std::string log;
};

// The codes are sorted so that the expected lists do not depend on the order of reporting, while a
// code reported twice still shows twice. The document is opened for PDF/A-2b whatever the
// strictness; only the last argument of check_jpx_stream changes.
Inspection inspect(const std::string& data, int32_t strict) {
  Host host;
  auto doc = checktest::open_text(checktest::page_file(""), kPdfA2b);
  Value image = vtest::memory_stream(*doc, "<< /Subtype /Image /Filter /JPXDecode >>", data);
  check_jpx_stream(*doc, image, strict);
  Inspection r{{}, doc->color.cmyk_usage, Host::log};
  for (const CHECKMSG& m : Host::messages)
    r.codes.push_back(m.code);
  std::sort(r.codes.begin(), r.codes.end());
  return r;
}

using Codes = std::vector<int32_t>;

TEST(JpxInspection, BoxesJudgedInBothModes) {
  const std::string rgb8 = ihdr(3, 7) + colr_enum(16, 0);
  // The box length is worked out before the cut, so the header box claims more bytes than are
  // there.
  const std::string truncated =
      kSignature + kFileType + box("jp2h", ihdr(3, 7) + colr_enum(16, 0)).substr(0, 40);
  const struct {
    const char* name;
    std::string data;
    // Strict mode differs in two places. With several colour specifications plain mode accepts
    // exactly one of APPROX 0, giving 274 for two and 273 for none, while strict mode gives 273
    // for all three. A depth of 12 bits passes in plain mode and is 271 in strict mode.
    Codes plain, strict;
  } cases[] = {
      {"raw code stream", "\xFF\x4F\xFF\x51" + std::string(40, '\0'), {}, {}},
      {"sRGB, 8 bits", jp2(rgb8), {}, {}},
      {"CMYK", jp2(ihdr(4, 7) + colr_enum(12, 0)), {}, {}},
      {"enumeration 19 not usable", jp2(ihdr(3, 7) + colr_enum(19, 0)), {270}, {270}},
      {"METH 4 not usable", jp2(ihdr(3, 7) + colr_method(4, 0)), {270}, {270}},
      {"METH 2 (ICC) usable", jp2(ihdr(3, 7) + colr_method(2, 0)), {}, {}},
      {"not a JP2 signature", box("jP  ", "\r\n\x87\x0B") + kFileType, {269}, {269}},
      {"first box not the signature", kFileType + kSignature, {269}, {269}},
      {"empty data", "", {269}, {269}},
      {"APPROX 1 and 0", jp2(ihdr(3, 7) + colr_enum(16, 1) + colr_enum(17, 0)), {}, {273}},
      {"APPROX 0 and 0", jp2(ihdr(3, 7) + colr_enum(16, 0) + colr_enum(17, 0)), {274}, {273}},
      {"APPROX 1 and 1", jp2(ihdr(3, 7) + colr_enum(16, 1) + colr_enum(17, 1)), {273}, {273}},
      {"bits per component box",
       jp2(ihdr(3, 0xFF) + box("bpcc", "\x07\x07\x0F") + colr_enum(16, 0)),
       {272},
       {272}},
      {"no image header", jp2(colr_enum(16, 0)), {271}, {271}},
      {"BPC 15: 16 bits", jp2(ihdr(1, 15) + colr_enum(17, 0)), {}, {}},
      {"BPC 11: 12 bits", jp2(ihdr(1, 11) + colr_enum(17, 0)), {}, {271}},
      {"BPC 40: 41 bits", jp2(ihdr(1, 40) + colr_enum(17, 0)), {271}, {271}},
      {"five components",
       jp2(ihdr(5, 7) + colr_enum(16, 0)),
       {kMsgJpxComponentCount},
       {kMsgJpxComponentCount}},
      {"two components",
       jp2(ihdr(2, 7) + colr_enum(17, 0)),
       {kMsgJpxComponentCount},
       {kMsgJpxComponentCount}},
      // The header box ends inside the colour specification: nothing usable was read.
      {"truncated box", truncated, {270}, {270}},
      // A box shorter than its content ends the walk: the colour box after it is not read.
      {"box too short", jp2(ihdr(3, 7).replace(3, 1, "\x0C") + colr_enum(16, 0)), {270}, {270}},
      {"64-bit lengths",
       long_box("jP  ", "\r\n\x87\n") + kFileType + long_box("jp2h", rgb8, 7) + kCodeStream,
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(inspect(c.data, 0).codes, c.plain);
    EXPECT_EQ(inspect(c.data, 1).codes, c.strict);
  }
}

TEST(JpxInspection, CmykChoiceAndTraces) {
  // The debug word is global state. It covers the four inspections whose logs are searched and
  // goes back to 0 right after them, before any expectation.
  set_debug_word(0x40);
  const Inspection raw = inspect("\xFF\x4F\xFF\x51" + std::string(40, '\0'), 0);
  const Inspection cmyk = inspect(jp2(ihdr(4, 7) + colr_enum(12, 0)), 0);
  // The colour specification with the lowest approximation decides: ICC over CMYK here.
  const Inspection icc = inspect(jp2(ihdr(4, 7) + colr_enum(12, 2) + colr_method(2, 1)), 0);
  const Inspection bad = inspect(jp2(ihdr(1, 40) + colr_enum(17, 0)), 0);
  set_debug_word(0);
  EXPECT_NE(raw.log.find("RAW JPEG2000 stream"), std::string::npos);
  EXPECT_TRUE(raw.codes.empty());
  // The usage is recorded on the document's colour state, so a JPX image in CMYK counts like any
  // other image that uses DeviceCMYK.
  EXPECT_NE(cmyk.cmyk_usage & CSROLE_IMAGE, 0u);
  EXPECT_NE(cmyk.log.find("JPX uses DeviceCMYK"), std::string::npos);
  // Height and width of 16, four components, and 8 bits from the stored depth of 7.
  EXPECT_NE(cmyk.log.find("JPX Image: 16*16*4*8"), std::string::npos);
  EXPECT_NE(cmyk.log.find("enumerated color: 12"), std::string::npos);
  // The ICC specification has APPROX 1 against 2 for CMYK, so it is chosen and the image bit stays
  // clear, although CMYK comes first in the file.
  EXPECT_EQ(icc.cmyk_usage & CSROLE_IMAGE, 0u);
  EXPECT_NE(bad.log.find("BAD PREC: 41"), std::string::npos);
  Host host;
  auto doc = checktest::open_text(checktest::page_file(""), kPdfA2b);
  Value image =
      vtest::memory_stream(*doc, "<< /Filter /JPXDecode >>", jp2(ihdr(5, 7) + colr_enum(16, 0)));
  check_jpx_stream(*doc, image, 0);
  // The message carries the number of components found as its text.
  EXPECT_EQ(Host::first_texts(kMsgJpxComponentCount), std::vector<std::string>{"5"});
  // What is no stream is not inspected.
  check_jpx_stream(*doc, vtest::parse_value(*doc, "<< /Filter /JPXDecode >>"), 0);
  check_jpx_stream(*doc, int_value(3), 1);
  // One Host serves all three calls: the single message is the component count from the first, and
  // the dictionary and the integer added none.
  EXPECT_EQ(Host::messages.size(), 1u);
}

// Every cut of a JP2 file, and every byte of its headers set to 0xFF, is judged without an
// exception; a cut inside the signature box is 269.
TEST(JpxInspection, DamagedDataGivesFindings) {
  const std::string good =
      jp2(ihdr(3, 7) + colr_enum(16, 1) + colr_method(2, 0) + box("bpcc", "\x07\x07\x07"));
  // From empty data up to one byte short of the whole file. Past the signature no particular code
  // is expected, only that the inspection returns.
  for (size_t n = 0; n < good.size(); ++n) {
    SCOPED_TRACE(n);
    const Codes codes = inspect(good.substr(0, n), 0).codes;
    if (n < kSignature.size()) EXPECT_EQ(codes, Codes{269});
  }
  // Only the bytes before the code stream box are changed, one at a time. Among them are length
  // bytes: 0xFF at index 0 makes the signature box claim 0xFF00000C bytes, far beyond the data.
  for (size_t i = 0; i < good.size() - kCodeStream.size(); ++i) {
    SCOPED_TRACE(i);
    std::string bad = good;
    bad[i] = '\xFF';
    EXPECT_NO_THROW(inspect(bad, 1));
  }
}

// A JP2 file written by an independent encoder, drawn on a page: the image rules inspect it and
// find nothing under PDF/A-2b, and the strict judgement agrees.
TEST(JpxInspection, IndependentEncoderFileOnAPage) {
  ASSERT_TRUE(vtest::require_tool("opj_compress"));
  const std::string dir = vtest::temp_dir();
  std::string ppm = "P6\n16 16\n255\n";
  // One round for each of the 16 * 16 pixels: red rises, green falls and blue stays at 90, so the
  // first pixel is 0, 255, 90. The braces build a string of three characters, which keeps the zero
  // bytes.
  for (int i = 0; i < 256; ++i)
    ppm += std::string{char(i), char(255 - i), char(90)};
  vtest::write_file(dir + "/in.ppm", ppm);
  const auto r = vtest::run_command("opj_compress -i " + vtest::shell_quote(dir + "/in.ppm") +
                                        " -o " + vtest::shell_quote(dir + "/in.jp2") + " -n 2",
                                    true);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string data = vtest::read_file(dir + "/in.jp2");
  // The dictionary has no /ColorSpace and no /BitsPerComponent, so both have to come from the JPEG
  // 2000 data.
  const std::string image = vtest::stream_object(
      "/Type /XObject /Subtype /Image /Width 16 /Height 16 /Filter /JPXDecode", data);
  Host host;
  auto checked =
      checktest::check_text(checktest::one_page_file("/Resources << /XObject << /Im 5 0 R >> >>",
                                                     "q 4 0 0 4 0 0 cm /Im Do Q", {image}),
                            kPdfA2b);
  // Only the codes of the JPEG 2000 inspection are ruled out here; other messages about the page
  // would not fail the test.
  for (int code : {269, 270, 271, 272, 273, 274, int(kMsgJpxComponentCount)})
    EXPECT_EQ(Host::code_count(code), 0) << code;
  EXPECT_EQ(inspect(data, 1).codes, Codes{});
}

} // namespace
