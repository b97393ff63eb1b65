// The CCITT fax encoding filter: exact codes for hand-checked rows (terminating, make-up and
// extended make-up codes, vertical and horizontal modes, tag bits, alignment, the end-of-block
// codes); every bitmap of the table, coded in each mode, decoded by libtiff's fax2tiff to its
// pixels and by our decoder; set-up and target failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ccitt_fixture.h"
#include "core/dict.h"
#include "core/errors.h"
#include "core/memstream.h"
#include "core/names.h"
#include "image/ccitt_encode.h"
#include "support/support.h"

using namespace varnel;
using namespace ccitttest;

namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += s;
  return out;
}

TEST(CCITTFaxEncode, WritesTheCodesOfT4) {
  const PDFVALUE no = bool_value(false), yes = bool_value(true);
  struct Case {
    const char* name;
    Value parms;
    std::string rows; // filter rows: white 1
    std::string expect_bits;
  };
  const Case cases[] = {
      // V0 (a1 = b1 = 8), padded to 4 bits, then the end of facsimile block.
      {"Group 4 white row", parms({{"K", int_value(-1)}, {"Columns", int_value(8)}}), "\xFF",
       "1000" + kEol + kEol + "0000"},
      {"white 4 black 4", parms({{"Columns", int_value(8)}, {"EndOfBlock", no}}), "\xF0",
       "1011 011"},
      {"a black row starts with white 0", parms({{"Columns", int_value(8)}, {"EndOfBlock", no}}),
       std::string(1, '\0'), "00110101 000101"},
      {"return to control under K 0", parms({{"Columns", int_value(8)}}), "\xF0",
       "1011011 0" + repeat(kEol, 6)},
      // Every row: EOL and a tag bit; rows 0 and 4 one-dimensional (white 8), the others V0.
      {"K 4 with EndOfLine",
       parms({{"K", int_value(4)},
              {"Columns", int_value(8)},
              {"EndOfLine", yes},
              {"EndOfBlock", no}}),
       std::string(6, '\xFF'),
       kEol + "1 10011" + repeat(kEol + "0 1", 3) + kEol + "1 10011" + kEol + "0 1"},
      {"return to control under K 4",
       parms({{"K", int_value(4)}, {"Columns", int_value(8)}, {"EndOfLine", yes}}), "\xFF",
       kEol + "1 10011 00" + repeat(kEol + "1", 6)},
      {"3000 white", parms({{"Columns", int_value(3000)}, {"EndOfBlock", no}}),
       std::string(375, '\xFF'), "000000011111 00110111 01011001"},
      {"3000 black", parms({{"Columns", int_value(3000)}, {"EndOfBlock", no}}),
       std::string(375, '\0'), "00110101 000000011111 000000110100 000000101000"},
      {"rows start on bytes",
       parms({{"Columns", int_value(8)}, {"EncodedByteAlign", yes}, {"EndOfBlock", no}}),
       "\xF0\xF0", "1011011 0 1011011 0"},
      // With EndOfLine the codes end on bytes instead.
      {"EOLs end on bytes",
       parms({{"Columns", int_value(8)},
              {"EndOfLine", yes},
              {"EncodedByteAlign", yes},
              {"EndOfBlock", no}}),
       "\xF0\xF0", "0000" + kEol + "1011011 00000" + kEol + "1011011 00000 0000"},
      {"BlackIs1", parms({{"Columns", int_value(8)}, {"BlackIs1", yes}, {"EndOfBlock", no}}),
       "\x0F", "1011 011"},
      // Row 2 against row 1: VL3 to b1 = 4, then V0 to the change to white at 6.
      {"b1 is a changing element",
       parms({{"K", int_value(-1)}, {"Columns", int_value(8)}, {"EndOfBlock", no}}), "\xF3\x83",
       "001 1011 11 1"
       "0000010 1 1"},
      // Row 2 against row 1 (W B B W W B B W): two passes, then V0.
      {"passes then vertical",
       parms({{"K", int_value(-1)}, {"Columns", int_value(8)}, {"EndOfBlock", no}}), "\x99\xFF",
       "001 000111 11 0000010 010 1"
       "0001 0001 1"},
      // Row 1: horizontal pairs while b1 (the row end) is far, then VL3, VL2, VL1, V0. Row 2: eight
      // passes over the single black pixels become one horizontal mode.
      {"eight passes become horizontal",
       parms({{"K", int_value(-1)}, {"Columns", int_value(16)}, {"EndOfBlock", no}}),
       "\xAA\xAA\xFF\xFF",
       repeat("001 000111 010", 6) + "0000010 000010 010 1" + "001 101010 0000110111"},
      // Three passes, then a1 64 pixels or more from a0: the passes and V0 stay.
      {"three passes and a long run stay vertical",
       parms({{"K", int_value(-1)}, {"Columns", int_value(80)}, {"EndOfBlock", no}}),
       std::string("\xAB") + repeat("\xFF", 7) + "\xFC" + std::string(1, '\0') + repeat("\xFF", 8) +
           "\xFC" + std::string(1, '\0'),
       repeat("001 000111 010", 3) + "001 11011 00110101 0000100" + "0001 0001 0001 1 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vtest::to_hex(encode(c.rows, c.parms)), vtest::to_hex(bits(c.expect_bits)));
  }
}

} // namespace

namespace {

// Whether the rows of a bitmap from a row on are all white.
bool white_from(const PackedBitmap& b, int row) {
  return std::all_of(b.bits.begin() + long(size_t(row) * b.row_bytes()), b.bits.end(),
                     [](uint8_t v) { return v == 0; });
}

TEST(CCITTFaxEncode, LibtiffDecodesEveryMode) {
  for (const char* tool : {"fax2tiff", "tifftopnm", "pamtotiff", "tiffinfo"})
    if (!vtest::require_tool(tool)) return;
  struct Mode {
    int k;
    bool end_of_line, byte_align;
    const char* fax2tiff;  // null: libtiff has no such input
    const char* pamtotiff; // libtiff writes the same bytes (one-dimensional coding)
  };
  const Mode modes[] = {
      {-1, false, false, "-4", nullptr},        {0, true, false, "-3 -1", "-g3"},
      {0, true, true, "-3 -1 -A", "-g3 -fill"}, {4, true, false, "-3 -2", nullptr},
      {4, true, true, "-3 -2 -A", nullptr},     {0, false, true, nullptr, nullptr},
      {-1, false, true, nullptr, nullptr},      {0x7FFFFFFF, false, false, nullptr, nullptr},
  };
  int checked = 0, by_libtiff = 0, same_bytes = 0;
  for (const auto& [name, bitmap] : bitmap_table()) {
    for (const Mode& m : modes) {
      SCOPED_TRACE(name + " K " + std::to_string(m.k) + (m.end_of_line ? " EOL" : "") +
                   (m.byte_align ? " aligned" : ""));
      const bool black_is_1 = (checked & 1) != 0;
      Value p = parms({{"K", int_value(m.k)},
                       {"Columns", int_value(bitmap.width)},
                       {"EndOfLine", bool_value(m.end_of_line)},
                       {"EncodedByteAlign", bool_value(m.byte_align)},
                       {"BlackIs1", bool_value(black_is_1)}});
      const std::string rows = filter_rows(bitmap, black_is_1);
      const std::string data = encode(rows, p);
      Decoded d = decode(data, p);
      ASSERT_EQ(d.code, 0);
      // The end of facsimile block is read whole; of the return to control the decoder
      // reads what it needs to see the end.
      if (m.k < 0) {
        EXPECT_TRUE(d.rest.empty()) << d.rest.size() << " bytes left";
      }
      ASSERT_EQ(d.rows.size(), bitmap.bits.size());
      EXPECT_TRUE(bitmap_of_rows(d.rows, bitmap.width, bitmap.height, black_is_1) == bitmap);
      ++checked;
      // fax2tiff cannot read a 1728-pixel checkerboard, not even libtiff's own strips of it.
      if (m.fax2tiff && !(name == "checkerboard 1728")) {
        // It takes the end-of-block codes for white rows.
        PackedBitmap theirs = fax2tiff_decode(data, bitmap.width, m.fax2tiff);
        EXPECT_GE(theirs.height, bitmap.height);
        EXPECT_LE(theirs.height, bitmap.height + 6);
        EXPECT_TRUE(first_rows(theirs, bitmap.height) == bitmap);
        EXPECT_TRUE(theirs.height <= bitmap.height || white_from(theirs, bitmap.height));
        ++by_libtiff;
      }
      if (m.pamtotiff) {
        // Without the end-of-block codes; aligned end-of-line codes leave the last row's fill
        // (the 0 bits up to where the next code would start) as one more 0 byte.
        dict_put(p, intern_name("EndOfBlock"), bool_value(false));
        std::string ours = encode(rows, p);
        const std::string theirs = libtiff_strip(bitmap, m.pamtotiff);
        if (m.byte_align && ours.size() == theirs.size() + 1 && ours.back() == '\0')
          ours.pop_back();
        EXPECT_EQ(vtest::to_hex(ours), vtest::to_hex(theirs));
        ++same_bytes;
      }
    }
  }
  EXPECT_GE(checked, 24 * 8);
  EXPECT_GE(by_libtiff, 23 * 5);
  EXPECT_GE(same_bytes, 24 * 2);
}

// Our Group 4 data in a DeviceGray image XObject of a page as large as the image at 72 dpi:
// pdfimages, mutool extract and a Ghostscript render at the image's own resolution show its
// samples (under BlackIs1 the samples of black pixels are 1, which DeviceGray shows white).
TEST(CCITTFaxEncode, PopplerMuPdfAndGhostscriptReadTheGroup4Images) {
  for (const char* tool : {"pdfimages", "mutool", "pngtopnm", "gs"})
    if (!vtest::require_tool(tool)) return;
  std::vector<std::pair<std::string, PackedBitmap>> table = {
      {"noise 2550", pattern(Pattern::kNoise, 2550, 40)},
      {"checkerboard 1728", pattern(Pattern::kChecker, 1728, 20)},
      {"black 9", pattern(Pattern::kBlack, 9, 5)},
  };
  PackedBitmap page = page_042();
  if (page.width > 0) table.emplace_back("042.bmp", page);
  int n = 0;
  for (const auto& [name, bitmap] : table) {
    SCOPED_TRACE(name);
    const bool black_is_1 = (n++ & 1) != 0;
    Value p = parms({{"K", int_value(-1)},
                     {"Columns", int_value(bitmap.width)},
                     {"BlackIs1", bool_value(black_is_1)}});
    const std::string samples = filter_rows(bitmap, black_is_1);
    const std::string data = encode(samples, p);
    const PackedBitmap shown = bitmap_of_rows(samples, bitmap.width, bitmap.height, false);
    const std::string w = std::to_string(bitmap.width), h = std::to_string(bitmap.height);
    const std::string content = "q " + w + " 0 0 " + h + " 0 0 cm /Im Do Q";
    const std::string pdf = vtest::make_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h +
            "] /Resources << /XObject << /Im 5 0 R >> >> /Contents 4 0 R >>",
        vtest::stream_object("", content),
        vtest::stream_object("/Type /XObject /Subtype /Image /Width " + w + " /Height " + h +
                                 " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter "
                                 "/CCITTFaxDecode /DecodeParms << /K -1 /Columns " +
                                 w + (black_is_1 ? " /BlackIs1 true" : "") + " >>",
                             data),
    });
    const std::string dir = vtest::temp_dir();
    vtest::write_file(dir + "/g4.pdf", pdf);
    auto r = vtest::run_command("cd " + dir + " && pdfimages g4.pdf p && cat p-000.pbm", true);
    PackedBitmap poppler, mupdf, gs;
    ASSERT_TRUE(vtest::parse_pbm(r.out, &poppler)) << r.out.substr(0, 200);
    EXPECT_TRUE(without_pad(poppler) == shown);
    r = vtest::run_command("cd " + dir + " && mutool extract g4.pdf 5 >/dev/null 2>&1 && " +
                           "pngtopnm image-0005.png | ppmtopgm | pgmtopbm -threshold");
    ASSERT_TRUE(vtest::parse_pbm(r.out, &mupdf));
    EXPECT_TRUE(without_pad(mupdf) == shown);
    r = vtest::run_command("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pbmraw -r72 -o - " + dir +
                           "/g4.pdf");
    ASSERT_TRUE(vtest::parse_pbm(r.out, &gs));
    EXPECT_TRUE(without_pad(gs) == shown);
  }
}

TEST(CCITTFaxEncode, SetUpAndTargetFailures) {
  for (PDFVALUE columns : {int_value(0), int_value(-8), int_value(0x7FFFFFFF)}) {
    PDFOSTREAM out;
    EXPECT_THROW(CCITTFaxEncode(&out, parms({{"Columns", columns}})), VarnelError);
  }
  // A last incomplete row is dropped: 1.5 rows code as the first row alone.
  Value p = parms({{"K", int_value(-1)}, {"Columns", int_value(16)}});
  EXPECT_EQ(vtest::to_hex(encode("\xF0\x0F\xAA", p)), vtest::to_hex(encode("\xF0\x0F", p)));
  {
    PDFOSTREAM out;
    CCITTFaxEncode enc(&out, p);
    enc.write("\xF0\x0F", 2);
    enc.close();
    const size_t size = out.size();
    enc.close(); // nothing more
    EXPECT_EQ(out.size(), size);
    EXPECT_THROW(enc.write("\xF0\x0F", 2), VarnelError);
  }
  {
    PDFOSTREAM out;
    CCITTFaxEncode enc(&out, p);
    enc.write("\xF0\x0F", 2);
    out.eod = true; // the target's error state
    try {
      enc.close();
      ADD_FAILURE() << "no error";
    } catch (const VarnelError& e) {
      EXPECT_EQ(e.code, IOERROR);
    }
  }
}

} // namespace
