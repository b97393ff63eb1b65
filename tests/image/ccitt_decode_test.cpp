// The CCITT fax decoding filter: libtiff's Group 4 and Group 3 strips of a table of bitmaps
// decode to exactly their pixels with every matching parameter set; the edge cases of the
// format (end-of-block codes, row limits, the push back, damaged rows and their allowance,
// BlackIs1, the defaults); hostile data that must end quickly with IOERROR or the end of the
// data; and the CCITT images of real files against what poppler extracts from them.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ccitt_fixture.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/limits.h"
#include "core/names.h"
#include "core/open_document.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "core/value_access.h"
#include "image/ccitt_decode.h"
#include "support/debug_capture.h"
#include "support/support.h"

using namespace varnel;
using namespace ccitttest;

namespace {

struct Coding {
  const char* options; // pamtotiff
  int k;
  bool end_of_line;
  bool byte_align;
};
const Coding kCodings[] = {
    {"-g4", -1, false, false},   {"-g3", 0, true, false},          {"-g3 -fill", 0, true, true},
    {"-g3 -2d", 4, true, false}, {"-g3 -2d -fill", 4, true, true},
};

TEST(CCITTFaxDecode, LibtiffStripsDecodeToTheirPixels) {
  for (const char* tool : {"pamtotiff", "tiffinfo"})
    if (!vtest::require_tool(tool)) return;
  int decoded = 0;
  for (const auto& [name, bitmap] : bitmap_table()) {
    for (const Coding& c : kCodings) {
      SCOPED_TRACE(name + " " + c.options);
      const std::string strip = libtiff_strip(bitmap, c.options);
      ASSERT_FALSE(strip.empty());
      // With and without /Rows, BlackIs1 both ways; Group 3 also without EndOfLine (the code
      // before each row, fill included, is then read at the row's start).
      for (int variant = 0; variant < (c.k >= 0 ? 3 : 2); ++variant) {
        const bool black_is_1 = variant == 1;
        const bool end_of_line = variant == 2 ? false : c.end_of_line;
        Value p = parms({{"K", int_value(c.k)},
                         {"Columns", int_value(bitmap.width)},
                         {"EndOfLine", bool_value(end_of_line)},
                         {"EncodedByteAlign", bool_value(c.byte_align && end_of_line)},
                         {"BlackIs1", bool_value(black_is_1)}});
        if (variant == 0) dict_put(p, intern_name("Rows"), int_value(bitmap.height));
        Decoded d = decode(strip, p);
        ASSERT_EQ(d.code, 0) << "variant " << variant;
        ASSERT_EQ(d.rows.size(), bitmap.bits.size()) << "variant " << variant;
        EXPECT_TRUE(bitmap_of_rows(d.rows, bitmap.width, bitmap.height, black_is_1) == bitmap)
            << "variant " << variant;
        ++decoded;
      }
    }
  }
  EXPECT_GE(decoded, 24 * 13);
}

std::string rows_of(std::initializer_list<uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(CCITTFaxDecode, EdgeCases) {
  const PDFVALUE yes = bool_value(true);
  struct Case {
    const char* name;
    Value parms;
    std::string data;
    std::string rows; // expected output
    int code;
  };
  const Case cases[] = {
      {"two end-of-line codes and no row", parms({{"K", int_value(-1)}, {"Columns", int_value(8)}}),
       "\x00\x10\x01", "", 0},
      {"BlackIs1: a white row is 0 bits",
       parms({{"K", int_value(-1)}, {"Columns", int_value(8)}, {"BlackIs1", yes}}),
       bits("1 1" + kEol + kEol), rows_of({0x00, 0x00}), 0},
      {"white rows are 1 bits", parms({{"K", int_value(-1)}, {"Columns", int_value(8)}}),
       bits("1 1" + kEol + kEol), rows_of({0xFF, 0xFF}), 0},
      // White 4 black 4 with EOLs that do not end on bytes: EncodedByteAlign is ignored.
      {"EndOfLine turns EncodedByteAlign off",
       parms({{"Columns", int_value(8)}, {"EndOfLine", yes}, {"EncodedByteAlign", yes}}),
       bits(kEol + "1011 011" + kEol + "1011 011" + kEol + kEol), rows_of({0xF0, 0xF0}), 0},
      {"garbage before the first end-of-line code is skipped",
       parms({{"Columns", int_value(8)}, {"EndOfLine", yes}}),
       bits("1101 0111 0100 1" + kEol + "1011 011" + kEol + kEol), rows_of({0xF0}), 0},
      {"a single end-of-line code before a row is read",
       parms({{"K", int_value(-1)}, {"Columns", int_value(8)}}), bits(kEol + "1 1" + kEol + kEol),
       rows_of({0xFF, 0xFF}), 0},
      // Row 2 (W B B B B B W W) against row 1 (W W W W B B W W): VL3, then V0 to the change
      // to white at 6, the first after a0 = 1 whose left neighbour is black (not pixel 1).
      {"b1 is a changing element", parms({{"K", int_value(-1)}, {"Columns", int_value(8)}}),
       bits("001 1011 11 1"
            "0000010 1 1" +
            kEol + kEol),
       rows_of({0xF3, 0x83}), 0},
      {"Columns 1728 by default", parms({{"K", int_value(-1)}}), bits("1" + kEol + kEol),
       std::string(216, '\xFF'), 0},
      {"the end of the data ends the rows",
       parms({{"K", int_value(-1)}, {"Columns", int_value(8)}}), bits("1 1 1"),
       rows_of({0xFF, 0xFF, 0xFF}), 0},
      // Row 1: horizontal white 0 black 8; row 2 then VL3 from b1 = 0.
      {"VL3 at column 0", parms({{"K", int_value(-1)}, {"Columns", int_value(8)}}),
       bits("001 00110101 000101 0000010" + kEol + kEol), "", IOERROR},
      {"VR3 past the row's end", parms({{"K", int_value(-1)}, {"Columns", int_value(8)}}),
       bits("0000011" + kEol + kEol), "", IOERROR},
      {"a horizontal run past the row's end",
       parms({{"K", int_value(-1)}, {"Columns", int_value(8)}}),
       bits("001 10011 000101" + kEol + kEol), "", IOERROR},
      {"a damaged row within the allowance is kept",
       parms({{"K", int_value(-1)},
              {"Columns", int_value(8)},
              {"DamagedRowsBeforeError", int_value(1)}}),
       bits("1 0000011" + kEol + kEol), rows_of({0xFF, 0xFF}), 0},
      {"a short row is damaged", parms({{"Columns", int_value(8)}, {"EndOfLine", yes}}),
       bits(kEol + "1011" + kEol + "1011 011" + kEol + kEol), "", IOERROR},
      {"an uncompressed-mode extension is damage",
       parms({{"K", int_value(-1)}, {"Columns", int_value(8)}}), bits("0000001111" + kEol + kEol),
       "", IOERROR},
      {"a one-dimensional code that is none", parms({{"Columns", int_value(8)}}),
       bits("00000001 0" + kEol), "", IOERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = decode(c.data, c.parms);
    EXPECT_EQ(d.code, c.code);
    if (c.code == 0) {
      EXPECT_EQ(vtest::to_hex(d.rows), vtest::to_hex(c.rows));
    }
  }
}

// Rows 2 of data holding three rows: two rows come out and the source stands right after the
// last byte from which the second row used a bit, in every mode; with the end-of-block codes
// after the last row and bytes after them, the decoder stops right after the codes. Bytes the
// decoder appends after the source's end never go back to it.
TEST(CCITTFaxDecode, PushBackLeavesTheRestUnread) {
  const PackedBitmap three = pattern(Pattern::kNoise, 61, 3);
  const PackedBitmap two = first_rows(three, 2);
  struct Mode {
    int k;
    bool end_of_line, byte_align;
  };
  for (const Mode m : {Mode{-1, false, false}, Mode{0, false, true}, Mode{4, true, false}}) {
    SCOPED_TRACE("K " + std::to_string(m.k));
    auto p = [&](int rows, bool end_of_block) {
      Value v = parms({{"K", int_value(m.k)},
                       {"Columns", int_value(61)},
                       {"EndOfLine", bool_value(m.end_of_line)},
                       {"EncodedByteAlign", bool_value(m.byte_align)},
                       {"EndOfBlock", bool_value(end_of_block)}});
      if (rows > 0) dict_put(v, intern_name("Rows"), int_value(rows));
      return v;
    };
    const std::string data = encode(filter_rows(three, false), p(0, true));
    const std::string head = encode(filter_rows(two, false), p(0, false));
    Decoded d = decode(data, p(2, true));
    ASSERT_EQ(d.code, 0);
    EXPECT_TRUE(bitmap_of_rows(d.rows, 61, 2, false) == two);
    EXPECT_EQ(d.rows.size(), two.bits.size());
    EXPECT_EQ(vtest::to_hex(d.rest), vtest::to_hex(data.substr(head.size())));
    if (m.k < 0) {
      Decoded all = decode(data + "EI", p(0, true));
      EXPECT_EQ(all.rows.size(), three.bits.size());
      EXPECT_EQ(all.rest, "EI");
      Decoded cut = decode(encode(filter_rows(three, false), p(0, false)), p(0, false));
      EXPECT_EQ(cut.rows.size(), three.bits.size());
      EXPECT_EQ(cut.rest, "");
    }
  }
}

// Group 4 data cut in the middle of its tenth row: IOERROR without an allowance; with one the
// nine rows before come out exactly, then the damaged row, then the end.
TEST(CCITTFaxDecode, TruncatedData) {
  const PackedBitmap page = pattern(Pattern::kNoise, 203, 20);
  Value full = parms({{"K", int_value(-1)}, {"Columns", int_value(203)}});
  Value head =
      parms({{"K", int_value(-1)}, {"Columns", int_value(203)}, {"EndOfBlock", bool_value(false)}});
  const std::string data = encode(filter_rows(page, false), full);
  const std::string ten = encode(filter_rows(first_rows(page, 10), false), head);
  const std::string cut = data.substr(0, ten.size() - 1);
  EXPECT_EQ(decode(cut, full).code, IOERROR);
  Value allowed = parms({{"K", int_value(-1)},
                         {"Columns", int_value(203)},
                         {"DamagedRowsBeforeError", int_value(3)}});
  Decoded d = decode(cut, allowed);
  ASSERT_EQ(d.code, 0);
  ASSERT_EQ(d.rows.size(), 10 * page.row_bytes());
  EXPECT_TRUE(bitmap_of_rows(d.rows.substr(0, 9 * page.row_bytes()), 203, 9, false) ==
              first_rows(page, 9));
}

TEST(CCITTFaxDecode, ImageInformation) {
  struct Case {
    Value parms;
    int width, height;
  };
  const Case cases[] = {
      {Value(), 1728, -1},
      {parms({{"Columns", int_value(5)}}), 5, -1},
      {parms({{"Columns", real_value(9.5)}, {"Rows", int_value(7)}}), 10, 7},
      {parms({{"Rows", int_value(0)}}), 1728, -1},
      {parms({{"Rows", int_value(-4)}, {"Columns", bool_value(true)}}), 1728, -1},
  };
  for (const Case& c : cases) {
    Decoded d = decode("", c.parms);
    EXPECT_EQ(d.code, 0);
    EXPECT_EQ(d.info.width, c.width);
    EXPECT_EQ(d.info.height, c.height);
    EXPECT_EQ(d.info.bits_per_component, 1);
    EXPECT_EQ(d.info.components, 1);
    EXPECT_EQ(d.info.x_resolution, 96);
    EXPECT_EQ(d.info.y_resolution, 96);
  }
}

// Hostile parameters and data: refused at set-up, or ended quickly with IOERROR or the end of
// the data, without a sanitizer report.
TEST(CCITTFaxDecode, HostileInput) {
  for (PDFVALUE columns : {int_value(0), int_value(-8), int_value(0x7FFFFFFF),
                           int_value(limits::kMaxFaxColumns + 1), real_value(1e12)})
    EXPECT_EQ(decode("\x80", parms({{"Columns", columns}})).code, RANGECHECK);
  EXPECT_EQ(decode("\x80", parms({{"Columns", int_value(limits::kMaxFaxColumns)},
                                  {"K", int_value(-1)},
                                  {"Rows", int_value(1)}}))
                .rows.size(),
            size_t(limits::kMaxFaxColumns / 8));

  // A million make-up codes of 2,560 in one run: damaged once it passes Columns.
  const std::string two = bits("000000011111 000000011111");
  std::string makeups;
  for (int i = 0; i < 1000000 / 2; ++i)
    makeups += two;
  for (int allowance : {0, 1}) {
    Decoded d = decode(makeups, parms({{"Columns", int_value(limits::kMaxFaxColumns)},
                                       {"DamagedRowsBeforeError", int_value(allowance)}}));
    EXPECT_EQ(d.code, allowance == 0 ? IOERROR : 0);
    EXPECT_LE(d.rows.size(), size_t(limits::kMaxFaxColumns / 8));
  }

  // K 2^31 - 1 reads a tag bit before every row as any K above 0 does.
  const PackedBitmap page = pattern(Pattern::kNoise, 77, 9);
  Decoded mixed = decode(
      encode(filter_rows(page, false), parms({{"K", int_value(4)}, {"Columns", int_value(77)}})),
      parms({{"K", int_value(0x7FFFFFFF)}, {"Columns", int_value(77)}}));
  EXPECT_EQ(mixed.code, 0);
  EXPECT_TRUE(bitmap_of_rows(mixed.rows, 77, 9, false) == page);

  // Noise, runs of 0 and of 1 bits in every mode, with and without a (huge) allowance.
  std::string noise(1 << 16, '\0');
  uint32_t seed = 7;
  for (char& c : noise) {
    seed = seed * 1103515245u + 12345u;
    c = char(seed >> 24);
  }
  // (All 1 bits are V0 codes: a row per bit.)
  const std::string inputs[] = {noise, std::string(1 << 20, '\0'), std::string(1 << 12, '\xFF'),
                                noise.substr(0, 3)};
  int runs = 0;
  for (const std::string& data : inputs)
    for (int k : {-1, 0, 3})
      for (int eol = 0; eol < 2; ++eol)
        for (int allowance : {0, 0x7FFFFFFF}) {
          Decoded d = decode(data, parms({{"K", int_value(k)},
                                          {"Columns", int_value(1000)},
                                          {"EndOfLine", bool_value(eol)},
                                          {"EncodedByteAlign", bool_value(k == 0)},
                                          {"DamagedRowsBeforeError", int_value(allowance)}}));
          EXPECT_TRUE(d.code == 0 || d.code == IOERROR) << d.code;
          EXPECT_LE(d.rows.size(), data.size() * 8 * 125 + 125);
          ++runs;
        }
  EXPECT_EQ(runs, 48);
}

// The CCITT image XObjects of real files: the general decoders of open_stream, this decoder
// on top with the image's parameters, and the samples against those pdfimages (poppler) and
// mutool (MuPDF) extract.
struct Listed {
  int index;  // the image's number in pdfimages' output
  int object; // the image's object (for a /Mask, the image it masks)
  std::string type;
  int width, height;
};

std::vector<Listed> ccitt_images(const std::string& path) {
  std::vector<Listed> out;
  auto r = vtest::run_command("pdfimages -list " + vtest::shell_quote(path) + " 2>/dev/null");
  std::istringstream in(r.out);
  std::string line;
  int index = -1;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    int page, num, w, h;
    std::string type, color, comp, bpc, enc, interp, object;
    if (!(f >> page >> num >> type >> w >> h >> color >> comp >> bpc >> enc >> interp >> object))
      continue;
    ++index;
    if (enc != "ccitt" || object == "[inline]") continue;
    out.push_back({index, std::stoi(object), type, w, h});
  }
  return out;
}

// The samples of a CCITT image as open_stream and this decoder give them (empty when they
// raise: code then holds the return code).
std::string our_samples(const PDFVALUE& image, int width, int height, int& code) {
  code = 0;
  try {
    Value filter = dict_get(image, N_Filter);
    resolve_ref(filter);
    Value parms_value = dict_get(image, N_DecodeParms);
    resolve_ref(parms_value);
    if (filter.type() == PDF_ARRAY) {
      // The parameters of the CCITT entry.
      for (int32_t i = 0; i < value_length(filter); ++i)
        if (name_id(array_get(filter, i)) == N_CCITTFaxDecode) {
          if (parms_value.type() == PDF_ARRAY) parms_value = array_get(parms_value, i);
          break;
        }
    }
    Value copy(image);
    FILTER* chain = open_stream(copy, 1);
    FilterPtr<CCITTFaxDecode> f(nullptr);
    try {
      f.reset(new CCITTFaxDecode(chain, parms_value));
    } catch (...) {
      filter_release(&chain);
      throw;
    }
    std::string out(size_t(width + 7) / 8 * size_t(height), '\0');
    out.resize(size_t(f->read(reinterpret_cast<uint8_t*>(out.data()), int(out.size()))));
    return out;
  } catch (const VarnelError& e) {
    code = e.code;
    return {};
  }
}

// Whether the image's /Decode is [1 0].
bool decode_inverted(const PDFVALUE& image) {
  Value d = dict_get(image, N_Decode);
  resolve_ref(d);
  if (d.type() != PDF_ARRAY || value_length(d) < 1) return false;
  Value first = array_get(d, 0);
  int32_t v = 0;
  return value_as_int(first, v) && v == 1;
}

TEST(CCITTFaxDecode, CorpusImagesDecodeAsPopplerAndMuPdfExtract) {
  for (const char* tool : {"pdfimages", "mutool", "pngtopnm"})
    if (!vtest::require_tool(tool)) return;
  if (vtest::corpus_dir().empty()) GTEST_SKIP() << "no corpus";
  const char* const kFiles[] = {"pdfjs/bug1815476.pdf",
                                "pdfjs/bug1795263.pdf",
                                "pdfjs/ccitt_EndOfBlock_false.pdf",
                                "pdfjs/freeculture.pdf",
                                "pdfjs/issue1985.pdf",
                                "pdfjs/issue4379.pdf",
                                "pdfjs/issue5747.pdf",
                                "pdfjs/issue13372.pdf",
                                "pdfjs/issue13561_reduced.pdf",
                                "qpdf/fax-decode-parms.pdf",
                                "qpdf/numeric-and-string-1.pdf",
                                "qpdf/numeric-and-string-2.pdf"};
  int compared = 0;
  for (const char* name : kFiles) {
    const std::string path = vtest::corpus_dir() + "/" + name;
    std::unique_ptr<PDFDOC, DocumentDeleter> doc(open_document_file(path.c_str(), nullptr, 0));
    ASSERT_NE(doc, nullptr) << name;
    const std::string dir = vtest::temp_dir();
    vtest::run_command("pdfimages " + vtest::shell_quote(path) + " " + dir + "/p 2>/dev/null");
    std::set<int> seen;
    for (const Listed& l : ccitt_images(path)) {
      if (!seen.insert(l.object).second) continue; // drawn again
      Value image(ref_value(l.object, 0, doc.get()));
      resolve_ref(image);
      int object = l.object;
      if (l.type == "mask") {
        Value mask = dict_get(image, N_Mask);
        object = mask.type() == PDF_REF ? int(mask->u.ref.num) : 0;
        resolve_ref(mask);
        image = mask;
      }
      SCOPED_TRACE(std::string(name) + " object " + std::to_string(object));
      int code;
      std::string ours = our_samples(image, l.width, l.height, code);
      EXPECT_EQ(code, 0);
      char file[32];
      std::snprintf(file, sizeof file, "/p-%03d.pbm", l.index);
      PackedBitmap poppler;
      ASSERT_TRUE(vtest::parse_pbm(vtest::read_file(dir + file), &poppler));
      auto m = vtest::run_command("cd " + dir + " && mutool extract " + vtest::shell_quote(path) +
                                  " " + std::to_string(object) +
                                  " >/dev/null 2>&1 && pngtopnm image-*" + std::to_string(object) +
                                  ".png 2>/dev/null | ppmtopgm | pgmtopbm -threshold");
      PackedBitmap mupdf;
      bool have_mupdf = vtest::parse_pbm(m.out, &mupdf);
      vtest::run_command("rm -f " + dir + "/image-*");
      ASSERT_TRUE(have_mupdf);
      EXPECT_EQ(ours.size(), size_t(l.width + 7) / 8 * size_t(l.height));
      // Both write an image's samples as they show (black 1) and poppler a stencil mask's
      // samples as they are; MuPDF a mask's samples through its /Decode.
      const bool mask = l.type != "image";
      EXPECT_TRUE(without_pad(poppler) == bitmap_of_rows(ours, l.width, l.height, mask));
      EXPECT_TRUE(without_pad(mupdf) ==
                  bitmap_of_rows(ours, l.width, l.height, mask && !decode_inverted(image)));
      ++compared;
    }
  }
  EXPECT_EQ(compared, 27);
}

} // namespace
