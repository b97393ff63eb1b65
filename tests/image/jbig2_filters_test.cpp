// The JBIG2 filters: the segments each quality writes and jbig2dec's decoding of them, the page
// information's resolution, rows past the width and height, failures that keep the image; the
// decoder's page composition (globals first, an end-of-file segment per input, stripes of a page
// of unknown height, segments of other pages), its errors and hostile streams; the UBC streams
// embedded by the JBIG2 reader.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/image_readers.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/memstream.h"
#include "core/names.h"
#include "core/streamrec.h"
#include "image/jbig2_decode.h"
#include "image/jbig2_encode.h"
#include "support/debug_capture.h"
#include "support/jbig2_fixtures.h"
#include "support/support.h"

using namespace varnel;
using vtest::Bytes;
using vtest::PackedBitmap;

namespace {

// Rows as the filters take and give them: 0 black, pad bits as given (pad: their value).
std::string filter_rows(const PackedBitmap& b, uint8_t pad = 0xFF) {
  std::string out;
  const size_t n = b.row_bytes();
  // The pad bits of a row's last byte. Width 10 uses 2 bits of it, so the mask is 0xFF >> 2 =
  // 0x3F; a width divisible by 8 has no pad bits and gives 0.
  const uint8_t mask = b.width % 8 ? uint8_t(0xFF >> (b.width % 8)) : 0;
  for (int y = 0; y < b.height; ++y)
    for (size_t i = 0; i < n; ++i) {
      // PackedBitmap stores black as 1 and the filters take it as 0, hence the inversion.
      uint8_t v = uint8_t(~b.bits[y * n + i]);
      // Inverting has also changed the pad bits, so they are replaced by those of pad. This lets a
      // test hand the encoder black padding on purpose.
      if (i == n - 1) v = uint8_t((v & ~mask) | (pad & mask));
      out.push_back(char(v));
    }
  return out;
}

// The reverse of filter_rows. Rows that are too short leave the remaining bits as make_bitmap set
// them and surplus bytes are dropped, so a wrong amount of data must be caught by the caller.
PackedBitmap bitmap_of_rows(const std::string& rows, int width, int height) {
  PackedBitmap b = vtest::make_bitmap(width, height);
  const size_t n = b.row_bytes();
  // Here the mask keeps the pixels instead: width 10 gives 0xC0. Clearing the pad bits means that
  // the decoder's padding cannot make two equal pictures differ.
  const uint8_t mask = width % 8 ? uint8_t(0xFF << (8 - width % 8)) : 0xFF;
  for (size_t i = 0; i < b.bits.size() && i < rows.size(); ++i)
    b.bits[i] = uint8_t(~rows[i]) & ((i % n == n - 1) ? mask : 0xFF);
  return b;
}

// A page of repeated glyph-like shapes (boxes, bars and rings), so that symbol coding finds
// classes with several instances.
PackedBitmap glyph_page(int width, int height) {
  PackedBitmap b = vtest::make_bitmap(width, height);
  for (int top = 4; top + 12 < height; top += 16)
    for (int left = 3; left + 10 < width; left += 13) {
      // left runs 3, 16, 29 and top 4, 20, 36, so the divisions give the column and row of the
      // cell. Their sum modulo 3 cycles through the shapes and shifts the cycle by one on each
      // row.
      const int kind = (left / 13 + top / 16) % 3;
      for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 9; ++x) {
          const bool ring = x == 0 || x == 8 || y == 0 || y == 11;
          if ((kind == 0 && ring) || (kind == 1 && (x == 4 || y == 6)) ||
              (kind == 2 && (x + y) % 5 < 2))
            b.set(left + x, top + y);
        }
    }
  return b;
}

std::string encode(const std::string& rows, int width, int height, int quality, double dpi = 72) {
  // The encoder holds a pointer to out, so it lives in an inner block: it is closed and destroyed
  // before the bytes are copied and before out goes away.
  PDFOSTREAM out;
  {
    JBIG2Encode enc(&out, width, height, quality, dpi);
    // Odd pieces: rows cross the writes.
    for (size_t at = 0; at < rows.size(); at += 7) {
      const size_t n = std::min<size_t>(7, rows.size() - at);
      enc.write(rows.data() + at, unsigned(n));
    }
    enc.close();
  }
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

// A stream value over bytes held in memory.
Value memory_stream(const std::string& data) {
  Value v;
  new_dict_value(v, 2);
  dict_put(v, N_Length, int_value(int64_t(data.size())));
  // Neither this buffer nor the record below is deleted here; the record keeps the buffer and the
  // dictionary keeps the record.
  auto* out = new PDFOSTREAM();
  out->write(data.data(), unsigned(data.size()));
  auto* rec = new STREAMREC();
  rec->source = out;
  v->u.dict->stream = rec;
  return v;
}

// What one decoding gave. Rows read before an error stay in rows, so a non-zero code does not mean
// that rows is empty.
struct Decoded {
  int code = 0; // the return code raised, 0 for none
  bool info = false;
  IMAGEINFO image{};
  std::string rows;
  std::string debug;
};

// Runs the whole decoder over data and turns a VarnelError into d.code, so callers can test
// failures like any other result. A null globals leaves the parameters unset, which differs from
// passing an empty string.
Decoded decode(const std::string& data, const std::string* globals = nullptr) {
  Decoded d;
  // Set up before the decoder is built, because the constructor can already fail and write debug
  // text.
  vtest::DebugCapture capture;
  Value params;
  if (globals) {
    new_dict_value(params, 1);
    dict_put(params, N_JBIG2Globals, memory_stream(*globals));
  }
  // The memory stream needs a writable pointer. The copy is declared before dec, so it is
  // destroyed after it and outlives every read.
  std::string copy = data;
  auto* source = new MEMSTREAM(reinterpret_cast<uint8_t*>(copy.data()), copy.size());
  std::unique_ptr<JBIG2Decode> dec;
  try {
    // Once the constructor succeeds the decoder owns source; if it throws, dec stays null and the
    // handler has to delete the stream.
    dec.reset(new JBIG2Decode(source, params));
  } catch (const VarnelError& e) {
    d.code = e.code;
    delete source; // the caller's again
  }
  if (dec) {
    try {
      d.info = dec->image_info(d.image);
      for (int c; (c = dec->getc()) >= 0;)
        d.rows.push_back(char(c));
      // Closing is inside the try as well, so an error raised there also ends up in d.code.
      dec->close();
    } catch (const VarnelError& e) {
      d.code = e.code;
    }
  }
  d.debug = capture.text();
  return d;
}

// One segment of an embedded stream: its type and where its data lies.
struct Segment {
  int type;
  size_t data;
  uint32_t length;
};

// The segments of an embedded stream (short referred lists, one-byte page associations, as our
// encoder writes them).
std::vector<Segment> segments(const std::string& s) {
  std::vector<Segment> out;
  // Reads four bytes, highest first, as JBIG2 stores its integers.
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
      v = v << 8 | uint8_t(s[at + i]);
    return v;
  };
  size_t at = 0;
  // The smallest header takes 11 bytes: 4 for the number, 1 for the flags, 1 for the referred
  // count, 1 for the page and 4 for the length.
  while (at + 11 <= s.size()) {
    // The type is in the low six bits; the two bits above it are flags.
    const int type = uint8_t(s[at + 4]) & 0x3F;
    // Skips the number, flags and count byte (6), one byte for each referred segment, whose count
    // is in the top three bits, and the page byte. A text region that refers to one dictionary
    // thus moves on by 8.
    at += 6 + (uint8_t(s[at + 5]) >> 5) + 1;
    if (at + 4 > s.size()) break;
    const uint32_t length = u32(at);
    at += 4;
    // Compared by subtraction, so that a huge length cannot wrap around. A segment that does not
    // fit ends the list and is not included.
    if (length > s.size() - at) break;
    out.push_back({type, at, length});
    at += length;
  }
  return out;
}

std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A segment header and its data, with a one-byte page association.
std::string segment(uint32_t number, uint8_t type, uint8_t page, const Bytes& data,
                    uint32_t length) {
  // The length field is written as given and is not tied to the size of data, which lets a test
  // claim more bytes than follow.
  Bytes b;
  vtest::put_u32(b, number);
  b.push_back(type);
  // Zero here means that the segment refers to no others, so no list of numbers follows.
  b.push_back(0);
  b.push_back(page);
  vtest::put_u32(b, length);
  b.insert(b.end(), data.begin(), data.end());
  return str(b);
}
std::string segment(uint32_t number, uint8_t type, uint8_t page, const Bytes& data) {
  return segment(number, type, page, data, uint32_t(data.size()));
}

// Page information data: flags byte and striping field as the segment holds them.
Bytes page_info(uint32_t width, uint32_t height, uint8_t flags, uint16_t striping = 0) {
  // Four 32-bit fields, the flags byte and the 16-bit striping field add up to 19 bytes. The two
  // resolution fields are zero, meaning unknown.
  Bytes d;
  vtest::put_u32(d, width);
  vtest::put_u32(d, height);
  vtest::put_u32(d, 0);
  vtest::put_u32(d, 0);
  d.push_back(flags);
  vtest::put_u16(d, striping);
  return d;
}

// The row is the last one of the stripe counted from 0, so 99 ends a stripe after 100 rows.
Bytes end_of_stripe(uint32_t row) {
  Bytes d;
  vtest::put_u32(d, row);
  return d;
}

TEST(JBIG2Encode, SegmentsByQualityDecodeWithJbig2dec) {
  if (!vtest::require_tool("jbig2dec")) return;
  // 203 is no multiple of 8, so each row of 26 bytes ends with 5 pad bits.
  const PackedBitmap page = glyph_page(203, 90);
  const PackedBitmap blank = vtest::make_bitmap(64, 20);
  struct Case {
    const char* name;
    const PackedBitmap* bitmap;
    int quality;
    std::vector<int> types;
    double max_wrong; // share of pixels jbig2dec may see otherwise
  };
  // The types are 48 page information, 39 immediate lossless generic region, 0 symbol dictionary,
  // 6 and 7 immediate text region (7 the lossless one) and 49 end of page. A blank page has no
  // symbols, so below 100 both dictionary and text region drop out, while 100 still writes its
  // generic region.
  const Case cases[] = {
      {"100: one lossless generic region", &page, 100, {48, 39, 49}, 0},
      {"99: exact symbols, lossless text region", &page, 99, {48, 0, 7, 49}, 0},
      {"98", &page, 98, {48, 0, 7, 49}, 0},
      {"80: tolerant symbols, immediate text region", &page, 80, {48, 0, 6, 49}, 0.01},
      {"50: thin strokes matched strictly", &page, 50, {48, 0, 6, 49}, 0.01},
      {"49", &page, 49, {48, 0, 6, 49}, 0.01},
      {"99 on a page without black", &blank, 99, {48, 49}, 0},
      {"80 on a page without black", &blank, 80, {48, 49}, 0},
      {"100 on a page without black", &blank, 100, {48, 39, 49}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PackedBitmap& b = *c.bitmap;
    const std::string data = encode(filter_rows(b), b.width, b.height, c.quality, 300);
    const auto segs = segments(data);
    std::vector<int> types;
    for (const auto& s : segs)
      types.push_back(s.type);
    EXPECT_EQ(types, c.types);
    ASSERT_FALSE(segs.empty());
    // Page information: 300 dpi in pixels per metre, eventually lossless when exact.
    const std::string info = data.substr(segs[0].data, segs[0].length);
    ASSERT_EQ(info.size(), 19u);
    // Bytes 8 to 15 hold the horizontal and vertical resolution. 300 dpi is about 11811.02 pixels
    // per metre, and the expected 0x2e24 is 11812, the next whole number.
    EXPECT_EQ(vtest::to_hex(info.substr(8, 8)), "00002e2400002e24");
    // Bit 0 of the flags byte at offset 16 says that the page is eventually lossless.
    EXPECT_EQ((uint8_t(info[16]) & 1) != 0, c.quality >= 98);
    const PackedBitmap shown = vtest::jbig2dec_page(data, "q" + std::to_string(c.quality), true);
    ASSERT_EQ(shown.width, b.width);
    ASSERT_EQ(shown.height, b.height);
    int64_t wrong = 0;
    for (int y = 0; y < b.height; ++y)
      for (int x = 0; x < b.width; ++x)
        wrong += shown.get(x, y) != b.get(x, y);
    // With a share of 0.01 the 203 by 90 page may differ in at most 182 of its 18270 pixels; a
    // share of 0 allows none.
    EXPECT_LE(double(wrong), c.max_wrong * b.width * b.height) << wrong << " pixels";
    if (c.max_wrong == 0) {
      EXPECT_TRUE(shown == b);
    }
    // Our decoder gives jbig2dec's picture.
    const Decoded d = decode(data);
    EXPECT_EQ(d.code, 0);
    // Compared with jbig2dec's picture and not with the source, so the two decoders must agree
    // even on pixels that the tolerant qualities have changed.
    EXPECT_TRUE(bitmap_of_rows(d.rows, b.width, b.height) == shown);
  }
}

TEST(JBIG2Encode, PadBitsRowsPastTheHeightAndMissingRows) {
  if (!vtest::require_tool("jbig2dec")) return;
  // Width 10: the six pad bits of each row's last byte come black and must not be coded.
  PackedBitmap b = vtest::make_bitmap(10, 6);
  // Besides the diagonal, column 9 is black: it is the last real pixel of each row and lies right
  // beside the padding.
  for (int y = 0; y < 6; ++y)
    b.set(y, y), b.set(9, y);
  for (int quality : {100, 99}) {
    SCOPED_TRACE(quality);
    // A row takes 2 bytes, so the 4 zero bytes are two more rows, all black, which would show if
    // they were coded.
    const std::string rows = filter_rows(b, 0x00) + std::string(4, '\0'); // two rows too many
    const std::string data = encode(rows, 10, 6, quality);
    EXPECT_TRUE(vtest::jbig2dec_page(data, "pad" + std::to_string(quality), true) == b);
  }
  // Rows never written stay white.
  PackedBitmap top = vtest::make_bitmap(10, 6);
  for (int x = 0; x < 10; ++x)
    top.set(x, 0);
  // Keeps the 2 bytes of the first row only; the other five rows are never given to the encoder.
  const std::string data = encode(filter_rows(top).substr(0, 2), 10, 6, 100);
  EXPECT_TRUE(vtest::jbig2dec_page(data, "short", true) == top);
}

TEST(JBIG2Encode, SetUpAndTargetFailures) {
  // Zero and negative sizes, qualities on both sides of 1 to 100, and a width at the limit of int,
  // where rounding up to whole bytes could overflow.
  for (auto [w, h, q] : {std::tuple{0, 5, 100},
                         {5, 0, 100},
                         {-3, 5, 100},
                         {5, 5, 0},
                         {5, 5, 101},
                         {0x7FFFFFFF, 5, 100}}) {
    PDFOSTREAM out;
    EXPECT_THROW(JBIG2Encode(&out, w, h, q, 72), VarnelError) << w << " " << h << " " << q;
  }
  {
    PDFOSTREAM out;
    // Each side is modest alone, but 2^20 by 2^20 pixels need 2^37 bytes, so the product has to be
    // checked as well.
    EXPECT_THROW(JBIG2Encode(&out, 1 << 20, 1 << 20, 100, 72), VarnelError);
  }
  // A target that has ended gets nothing and the close raises IOERROR.
  PDFOSTREAM out;
  JBIG2Encode enc(&out, 16, 2, 100, 72);
  // These 4 bytes are the full two rows of 16 pixels, so the failure can only come from the
  // target. The length is passed explicitly because the text begins with zero bytes.
  enc.write("\x00\x00\xFF\xFF", 4);
  out.eod = true;
  try {
    enc.close();
    ADD_FAILURE() << "no error";
  } catch (const VarnelError& e) {
    EXPECT_EQ(e.code, IOERROR);
  }
  EXPECT_EQ(out.size(), 0u);
  enc.close(); // once only
}

TEST(JBIG2Decode, PageComposition) {
  const PackedBitmap page = glyph_page(120, 40);
  const std::string lossless = encode(filter_rows(page), 120, 40, 100);
  const std::string symbols = encode(filter_rows(page), 120, 40, 99);
  const auto segs = segments(symbols);
  ASSERT_EQ(segs.size(), 4u);
  // The symbol dictionary (segment 1, page association 0) moves to the globals.
  const size_t dict_start = segs[0].data + segs[0].length;
  const size_t dict_end = segs[1].data + segs[1].length;
  std::string dict = symbols.substr(dict_start, dict_end - dict_start);
  // Byte 6 follows the number (4 bytes), the flags and the referred count, and is the page
  // association because the dictionary refers to nothing. Zero makes it belong to no single page,
  // as globals must.
  dict[6] = 0;
  // The text region still names the dictionary by its number, so it can decode only if the globals
  // have been read first.
  const std::string image = symbols.substr(0, dict_start) + symbols.substr(dict_end);
  const std::string eof = segment(90, 51, 0, {});
  const std::string white = std::string(15 * 40, '\xFF');

  struct Case {
    const char* name;
    std::string data;
    std::string globals; // "-": none
    int width, height;
    std::string rows; // "=": the glyph page
  };
  // Flag value 4 sets the default pixel to black, which comes out as zero bytes: 12 pixels take 2
  // bytes, so 3 rows give 6. Striping 0x8064 means striped, with stripes of at most 100 rows. With
  // height 0xFFFFFFFF the real height comes from the last end of stripe, so row 199 gives 200
  // rows.
  const Case cases[] = {
      {"lossless page", lossless, "-", 120, 40, "="},
      {"symbol dictionary in the globals", image, dict, 120, 40, "="},
      {"end of file in the globals ends only them", lossless, eof + dict, 120, 40, "="},
      {"end of file mid-stream ends the data",
       segment(0, 48, 1, page_info(8, 2, 0)) + eof + "junk that never decodes", "-", 8, 2,
       "\xFF\xFF"},
      {"default pixel 1 without regions", segment(0, 48, 1, page_info(12, 3, 4)), "-", 12, 3,
       std::string(6, '\0')},
      {"unknown height, stripes ending at rows 99 and 199",
       segment(0, 48, 1, page_info(8, 0xFFFFFFFF, 0, 0x8064)) +
           segment(1, 50, 1, end_of_stripe(99)) + segment(2, 50, 1, end_of_stripe(199)) +
           segment(3, 49, 1, {}),
       "-", 8, 200, std::string(200, '\xFF')},
      {"later page information and other pages pass",
       lossless.substr(0, segs[0].data + segs[0].length) + segment(7, 48, 2, page_info(9, 9, 4)) +
           segment(8, 48, 1, page_info(9, 9, 4)) + lossless.substr(segs[0].data + segs[0].length),
       "-", 120, 40, "="},
      {"no page information", "", "-", 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = c.globals == "-" ? decode(c.data) : decode(c.data, &c.globals);
    ASSERT_EQ(d.code, 0) << d.debug;
    // Empty input raises no error; image_info just reports that there is no page.
    EXPECT_EQ(d.info, c.width > 0);
    if (c.width > 0) {
      EXPECT_EQ(d.image.width, c.width);
      EXPECT_EQ(d.image.height, c.height);
      EXPECT_EQ(d.image.bits_per_component, 1);
      EXPECT_EQ(d.image.components, 1);
    }
    if (c.rows == "=") {
      EXPECT_TRUE(bitmap_of_rows(d.rows, c.width, c.height) == page);
    } else {
      // The hexadecimal comparison also covers the number of rows and the pad bits, which the
      // bitmap comparison above ignores.
      EXPECT_EQ(vtest::to_hex(d.rows), vtest::to_hex(c.rows));
    }
    // Picks the case by a piece of its name, so renaming that case would silently drop this check.
    if (std::string(c.name).find("other pages") != std::string::npos) {
      EXPECT_NE(d.debug.find("segment has pagenum 2 > 1"), std::string::npos) << d.debug;
    }
  }
}

TEST(JBIG2Decode, DamagedAndHostileStreamsRaiseIoerror) {
  const PackedBitmap page = glyph_page(64, 20);
  const std::string lossless = encode(filter_rows(page), 64, 20, 100);
  // One byte more than the 19 that page information uses, with a segment length that honestly says
  // 20.
  Bytes long_info = page_info(8, 2, 0);
  long_info.push_back(0);
  std::string many;
  // Every segment belongs to page 2 and announces 2^30 by 2^30 pixels, so the decoder must pass
  // over them without reserving any memory for such a page.
  for (uint32_t i = 0; i < 100000; ++i)
    many += segment(i + 1, 48, 2, page_info(1u << 30, 1u << 30, 0));
  struct Case {
    const char* name;
    std::string data;
    std::string globals; // "-": none
    const char* debug;   // a line the debug text holds, or null
  };
  // The last case ends with a segment that claims 99 bytes and has 2, so the error has to come
  // after the long run of skipped segments. Cases with a null debug text check only the return
  // code.
  const Case cases[] = {
      {"claimed one byte more than used", segment(0, 48, 1, long_info), "-",
       "segment claimed 20 bytes but consumed 19"},
      {"segment type 1", segment(0, 48, 1, page_info(8, 2, 0)) + segment(1, 1, 1, {}), "-",
       "bad segment type 1"},
      {"2^31 x 2^31 page", segment(0, 48, 1, page_info(0x80000000u, 0x80000000u, 0)), "-", nullptr},
      {"page beyond the image limit", segment(0, 48, 1, page_info(0x7FFFFFFF, 0x7FFFFFFF, 0)), "-",
       nullptr},
      {"length past the end", lossless.substr(0, lossless.size() - 30), "-", nullptr},
      {"segment header cut off", lossless.substr(0, 5), "-", nullptr},
      {"truncated globals", lossless, lossless.substr(0, 40), nullptr},
      {"10^5 segments of another page, then no room", many + segment(0, 48, 3, {1, 2}, 99), "-",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = c.globals == "-" ? decode(c.data) : decode(c.data, &c.globals);
    // The error may come from the constructor, as damaged globals can cause, or from reading;
    // decode gives both the same way.
    EXPECT_EQ(d.code, IOERROR);
    if (c.debug) {
      EXPECT_NE(d.debug.find(std::string("JB2Error at ")), std::string::npos) << d.debug;
      EXPECT_NE(d.debug.find(c.debug), std::string::npos) << d.debug;
    }
  }
  // 10^5 segments of another page are passed over.
  const Decoded d = decode(lossless.substr(0, 30) + many + lossless.substr(30));
  EXPECT_EQ(d.code, 0);
  // The foreign segments were put in after byte 30, which is the 11-byte header and 19 data bytes
  // of the page information. The page is thus already set up and must come out unchanged.
  EXPECT_TRUE(bitmap_of_rows(d.rows, 64, 20) == page);
}

// The UBC streams as the JBIG2 reader embeds them decode to their page images.
TEST(JBIG2Decode, UbcStreamsEmbeddedByTheReader) {
  const std::string dir = vtest::corpus_dir();
  if (dir.empty()) GTEST_SKIP() << "no corpus";
  PackedBitmap b042, amb;
  ASSERT_TRUE(vtest::load_with_imagemagick(dir + "/jbig2/042.bmp", &b042));
  ASSERT_TRUE(vtest::load_with_imagemagick(dir + "/jbig2/amb.bmp", &amb));
  std::unique_ptr<PDFDOC, DocumentDeleter> doc(document_create());
  int checked = 0;
  for (int i = 1; i <= 27; ++i) {
    // Numbers 1 to 25 are the variants of the first picture; 26 and 27 become amb_1 and amb_2.
    const std::string name = i <= 25 ? "042_" + std::to_string(i) : "amb_" + std::to_string(i - 25);
    SCOPED_TRACE(name);
    Value s = memory_stream(vtest::read_file(dir + "/jbig2/" + name + ".jb2"));
    IMAGEINFO info{};
    ASSERT_EQ(read_image_file(*doc, s, info), 0);
    // Taken after read_image_file has run, so these are the bytes the reader left as the stream's
    // source and not necessarily those of the .jb2 file.
    const FILTER* src = s->u.dict->stream->source;
    const std::string embedded(reinterpret_cast<const char*>(src->buf_start),
                               size_t(src->dend - src->buf_start));
    // Decoded without globals, so the embedded stream must hold every segment that it needs.
    const Decoded d = decode(embedded);
    ASSERT_EQ(d.code, 0) << d.debug;
    const PackedBitmap& want = i <= 25 ? b042 : amb;
    EXPECT_TRUE(bitmap_of_rows(d.rows, want.width, want.height) == want);
    ++checked;
  }
  EXPECT_EQ(checked, 27);
}

} // namespace
