// Stream decoders and the Flate encoder: edge-case tables per decoder, data made by outside
// encoders (ghostscript's PostScript filters, zlib, openssl), output caps and chain ownership.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/ascii85.h"
#include "core/asciihex.h"
#include "core/crypt_filters.h"
#include "core/endstream_cut.h"
#include "core/errors.h"
#include "core/file_io.h"
#include "core/file_stream.h"
#include "core/flate.h"
#include "core/lzw.h"
#include "core/memstream.h"
#include "core/predictor.h"
#include "core/runlength.h"
#include "support/support.h"

using namespace varnel;

namespace {

using Factory = std::function<FILTER*(FILTER*)>;

// A decoder may deliver bytes and then raise an error, so both are kept and a test can check each
// of them.
struct Decoded {
  std::string data;
  int code = 0; // return code raised while reading, 0 for none
};

// Reads everything the chain made by make over the bytes delivers, alternating getc and reads
// of odd sizes so that both paths and buffer boundaries are crossed.
Decoded decode(const std::string& in, const Factory& make) {
  Decoded r;
  // The chain takes the memory filter over, so releasing top at the end is the only cleanup, with
  // or without an error.
  FILTER* top = make(new_memory_filter(reinterpret_cast<const uint8_t*>(in.data()), in.size()));
  try {
    // The wanted size 1 + (turn * 37) % 700 runs from 1 to 700, so it fits this buffer. Turn 1
    // asks for 38 bytes, turn 3 for 112, and turn 19 wraps around to 4.
    uint8_t buf[700];
    for (int turn = 0;; ++turn) {
      if (turn % 2 == 0) {
        int c = top->getc();
        if (c < 0) break;
        r.data += char(c);
      } else {
        int want = 1 + (turn * 37) % 700;
        int n = top->read(buf, want);
        r.data.append(reinterpret_cast<char*>(buf), size_t(n));
        // A read that comes back short counts as the end of data. A read that throws adds nothing
        // of its own, so data then holds only the bytes of earlier turns.
        if (n < want) break;
      }
    }
  } catch (const VarnelError& e) {
    r.code = e.code;
  }
  filter_release(&top);
  return r;
}

// Bytes run from 0 to alphabet - 1. A small alphabet is a way to keep certain bytes out of the
// data, as the endstream tests need.
std::string random_bytes(size_t n, uint32_t seed, int alphabet = 256) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s)
    c = char(rng() % unsigned(alphabet));
  return s;
}

// Text with long repeats and some noise: compresses well and fills LZW tables.
std::string structured_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    if (rng() % 3 == 0)
      s += random_bytes(rng() % 40, rng());
    else
      s += std::string(rng() % 200, char('a' + rng() % 4)) + "stream object ";
  }
  // The last piece usually overshoots, so it is cut to give exactly n bytes.
  s.resize(n);
  return s;
}

std::string zlib_compress(const std::string& in, int level = 6) {
  return vtest::deflate_data(in, level);
}

// Packs codes most significant bit first, each with its own width.
std::string pack_codes(const std::vector<std::pair<int, int>>& codes) {
  std::string out;
  // At most 7 bits wait here between codes, so even a 12-bit code brings the live bits to 19.
  // Older bits stay above them and are dropped by the shift or the cast to char.
  uint32_t acc = 0;
  int bits = 0;
  for (auto [code, width] : codes) {
    acc = (acc << width) | uint32_t(code);
    bits += width;
    while (bits >= 8) {
      out += char(acc >> (bits - 8));
      bits -= 8;
    }
  }
  // The last byte is filled up with zero bits. Codes 256 and 65 at 9 bits each make 18 bits: 0x80,
  // 0x10, and the remaining 01 becomes 0x40.
  if (bits > 0) out += char(acc << (8 - bits));
  return out;
}

// Reference LZW encoder (table and width rules of the PDF standard), with a clear code every
// time the table is full.
std::string lzw_encode(const std::string& in, int early) {
  std::vector<std::pair<int, int>> codes;
  // A string is known by its code alone, so one row of 256 next bytes per code is enough. Codes
  // stay below 4096 and fit int16_t, which leaves -1 free to mean no entry.
  std::vector<int16_t> table(4096 * 256, -1); // (string code, next byte) -> code
  int width = 9, next = 258;
  codes.push_back({256, 9});
  auto emit = [&](int code) { codes.push_back({code, width}); };
  // The code of the longest string matched so far. It is -1 only before the first byte, so empty
  // input gives just the clear code and the end code.
  int w = -1;
  for (unsigned char c : in) {
    if (w < 0) {
      w = c;
      continue;
    }
    // This is a reference, so the assignment after emit fills the very entry that was found empty.
    int16_t& slot = table[size_t(w) * 256 + c];
    if (slot >= 0) {
      w = slot;
      continue;
    }
    emit(w);
    slot = int16_t(next++);
    // The encoder is one entry ahead of the decoder. With early 1 the width becomes 10 when next
    // reaches 512: entry 511 is in this table, while the decoder has entries up to 510. With early
    // 0 it happens one entry later.
    if (next + early > (1 << width) && width < 12) ++width;
    if (next == 4096 - early) { // keep the decoder's table from overflowing its width
      // The clear code still goes out in the old width. Only then is the width set back to 9,
      // because the decoder changes its own width after it has read the code.
      emit(256);
      std::fill(table.begin(), table.end(), int16_t(-1));
      width = 9;
      next = 258;
    }
    w = c;
  }
  // The matched string is still pending when the input ends, so it is written here. No entry is
  // added for it, since no next byte exists.
  if (w >= 0) emit(w);
  // The decoder adds one more entry after the last code: its width may have grown.
  if (w >= 0 && next + 1 + early > (1 << width) && width < 12) ++width;
  emit(257);
  return pack_codes(codes);
}

// Applies the PNG row filters, the inverse of what PredictorDecode undoes. The tags are used in
// turn, one per row, and are written before the row. Only whole rows are encoded, so raw should be
// a multiple of row_bytes.
std::string png_filter(const std::string& raw, int row_bytes, int bpp,
                       const std::vector<int>& tags) {
  std::string out;
  // Zeros stand for the row above the first one, as the decoder must assume too.
  std::vector<int> prev(size_t(row_bytes), 0);
  size_t rows = raw.size() / size_t(row_bytes);
  for (size_t r = 0; r < rows; ++r) {
    int tag = tags[r % tags.size()];
    out += char(tag);
    const unsigned char* cur = reinterpret_cast<const unsigned char*>(raw.data()) + r * row_bytes;
    for (int i = 0; i < row_bytes; ++i) {
      // a is the byte one pixel to the left, b the one above, c the one above and to the left.
      // Whatever lies outside the image counts as 0.
      int a = i >= bpp ? cur[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
      int p = 0;
      if (tag == 1) p = a;
      if (tag == 2) p = b;
      // The sum is taken in int, so it is not cut to 8 bits before it is halved.
      if (tag == 3) p = (a + b) / 2;
      if (tag == 4) {
        int q = a + b - c, pa = abs(q - a), pb = abs(q - b), pc = abs(q - c);
        // The order of the comparisons settles ties: left first, then above, then upper left. With
        // a = 10, b = 20, c = 15 the estimate q is 15, the distances are 5, 5 and 0, and c is
        // chosen.
        p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      // The difference wraps modulo 256 in the cast, and the decoder's addition wraps it back.
      out += char(cur[i] - p);
    }
    // The unfiltered bytes are kept, because the decoder predicts from rows it has already
    // restored.
    for (int i = 0; i < row_bytes; ++i)
      prev[i] = cur[i];
  }
  return out;
}

// Fills in the derived sizes as well, both rounded up to whole bytes. One colour of 1 bit and 20
// columns gives 1 byte per pixel and (20 + 7) / 8 = 3 bytes per row.
PREDICTORPARAMS params(int predictor, int colors, int columns, int bpc = 8) {
  PREDICTORPARAMS p;
  p.predictor = predictor;
  p.colors = colors;
  p.columns = columns;
  p.bits_per_component = bpc;
  p.bytes_per_pixel = (bpc * colors + 7) / 8;
  p.row_bytes = (bpc * colors * columns + 7) / 8;
  return p;
}

// Each factory builds one filter on top of the source it is given. They are named objects because
// the tables below store pointers to them.
Factory a85 = [](FILTER* s) -> FILTER* { return new ASCII85Decode(s); };
Factory ahx = [](FILTER* s) -> FILTER* { return new ASCIIHexDecode(s); };
Factory rle = [](FILTER* s) -> FILTER* { return new RunLengthDecode(s); };
Factory lzw1 = [](FILTER* s) -> FILTER* { return new LZWDecode(s, 1); };
Factory lzw0 = [](FILTER* s) -> FILTER* { return new LZWDecode(s, 0); };
Factory flate = [](FILTER* s) -> FILTER* { return new FlateDecode(s); };
// The cut sits between the source and the inflater, so the inflater gets only what the cut lets
// through.
Factory cut_flate = [](FILTER* s) -> FILTER* { return new FlateDecode(new endstreamcut(s)); };
Factory cut = [](FILTER* s) -> FILTER* { return new endstreamcut(s); };

struct Case {
  const char* what;
  Factory* make;
  std::string in;
  std::string out;
  int code; // expected return code (0: none); out is what came before it
};

// Takes ints so that values above 127 and zero bytes can be listed directly; a string literal
// passed as a C string would end at the first zero.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b)
    s += char(x);
  return s;
}

// Some results need arithmetic. A run length byte n below 128 copies n + 1 bytes and one above 128
// repeats the next byte 257 - n times: 254 gives 3, 129 gives 128. A lone last hex digit is
// followed by an implied 0, so 414 gives 0x41 0x40. In LZW, code 258 right after 65 is not in the
// table yet and means the previous string plus its first byte, AA.
TEST(Decoders, EdgeCaseTable) {
  const std::string A = "A";
  // In the false start case the second LF breaks the match begun by the first and does not begin a
  // new one, so the endstream after it stays in the data and the next one cuts.
  std::vector<Case> cases = {
      // ASCII85
      {"a85 full groups", &a85, "87cURD]i,\"Ebo80~>", "Hello World!", 0},
      {"a85 final group of 3 digits", &a85, "87cURD]i,\"Ebo7~>", "Hello World", 0},
      {"a85 final group of 2 digits", &a85, "8,~>", "H", 0},
      {"a85 z", &a85, "z", std::string(4, '\0'), 0},
      {"a85 z between groups, white space", &a85, " 87cUR\nz\t~>", "Hell" + std::string(4, '\0'),
       0},
      {"a85 z inside a group", &a85, "87z", "", IOERROR},
      {"a85 ~ without >", &a85, "87cUR~x", "", IOERROR},
      {"a85 final group of one digit", &a85, "87cURD~>", "", IOERROR},
      {"a85 character outside the alphabet", &a85, "87cUv", "", IOERROR},
      {"a85 end of source ends", &a85, "87cURDZ", "Hello", 0},
      // ASCIIHex
      {"hex 4 1 4 >", &ahx, "414>", "\x41\x40", 0},
      {"hex 4 G", &ahx, "4G", "", IOERROR},
      {"hex white space and case", &ahx,
       " 4a 4B\r\n\x0c"
       "4c\t>ignored",
       "JKL", 0},
      {"hex end of source, odd digit", &ahx, "7", "\x70", 0},
      // RunLength
      {"rle literal", &rle, bytes({2, 'a', 'b', 'c'}), "abc", 0},
      {"rle repeat 3", &rle, bytes({254, 'x'}), "xxx", 0},
      {"rle repeat 128", &rle, bytes({129, 'y'}), std::string(128, 'y'), 0},
      {"rle 128 ends", &rle, bytes({0, 'q', 128, 1, 'r', 's'}), "q", 0},
      {"rle literal cut short", &rle, bytes({3, 'a'}), "a\xff\xff\xff", 0},
      {"rle literal 128", &rle, bytes({127}) + std::string(128, 'L'), std::string(128, 'L'), 0},
      // LZW
      {"lzw standard example", &lzw1, bytes({0x80, 0x0B, 0x60, 0x50, 0x22, 0x0C, 0x0C, 0x85, 0x01}),
       "-----A---B", 0},
      {"lzw code equal to next", &lzw1, pack_codes({{256, 9}, {65, 9}, {258, 9}, {257, 9}}), "AAA",
       0},
      {"lzw code beyond next ends", &lzw1, pack_codes({{65, 9}, {66, 9}, {300, 9}, {67, 9}}), "AB",
       0},
      {"lzw clear then clear ends", &lzw1, pack_codes({{65, 9}, {256, 9}, {256, 9}, {66, 9}}), "A",
       0},
      {"lzw end of source", &lzw1, pack_codes({{65, 9}, {66, 9}}), "AB", 0},
      // endstream cut
      {"cut LF endstream CR", &cut, "data\nendstream\rmore", "data", 0},
      {"cut LF endstream LF", &cut, "data\nendstream\n", "data", 0},
      {"cut LF endstream space stays", &cut, "a\nendstream b", "a\nendstream b", 0},
      {"cut partial match at the end stays", &cut, "x\nendstr", "x\nendstr", 0},
      {"cut after a false start", &cut, "\n\nendstream\r1\nendstream\r2", "\n\nendstream\r1", 0},
  };
  // Results are compared as hex so that a failure prints control bytes readably.
  for (const auto& c : cases) {
    Decoded d = decode(c.in, *c.make);
    EXPECT_EQ(vtest::to_hex(d.data), vtest::to_hex(c.out)) << c.what;
    EXPECT_EQ(d.code, c.code) << c.what;
  }
}

TEST(Decoders, EndstreamCutAcrossBufferBoundaries) {
  // The end text straddles fills at every offset.
  for (int lead = 240; lead < 270; ++lead) {
    // With alphabet 10 the bytes are 0 to 9, so neither LF (10) nor CR (13) can occur, and the
    // only end text is the one appended.
    std::string data = random_bytes(size_t(lead), uint32_t(lead), 10);
    Decoded d = decode(data + "\nendstream\r\nendobj", cut);
    EXPECT_EQ(d.data, data) << lead;
  }
}

TEST(Decoders, EndstreamCutKeepsFalseStartsOverManyFills) {
  // Lines that begin like the end text but do not end it, across many fills.
  std::string data;
  // Three pieces make 33 bytes, so the loop stops after 606 rounds (19998 bytes) and one more
  // "\nendstrea", at 20007. The LF of that last piece is used up in breaking the match begun by
  // the LF before it, so the real end text starts on a fresh LF.
  for (int i = 0; data.size() < 20000; ++i)
    data += i % 3 == 0 ? "\nendstrea" : i % 3 == 1 ? "\nendstream x" : "\n\nendstream\n";
  Decoded d = decode(data + "\nendstream\nendobj", cut);
  EXPECT_TRUE(d.data == data) << d.data.size() << " of " << data.size();
}

TEST(Decoders, LzwCodeWidthGrowsByEarlyChange) {
  // 254 codes add the entries up to 510; 255 codes up to 511. The next code is then read 10
  // bits wide under early change 1 after 254 codes, under early change 0 after 255.
  struct {
    int early, codes9;
  } rows[] = {{1, 254}, {0, 255}};
  // The first code adds no entry, so 254 codes add 253 of them, 258 to 510. All codes are plain
  // letters, so the table matters only for its size.
  for (auto r : rows) {
    std::vector<std::pair<int, int>> codes;
    std::string expect;
    for (int i = 0; i < r.codes9; ++i) {
      codes.push_back({'a' + i % 26, 9});
      expect += char('a' + i % 26);
    }
    codes.push_back({'Z', 10});
    codes.push_back({257, 10});
    expect += 'Z';
    std::string in = pack_codes(codes);
    EXPECT_EQ(decode(in, r.early ? lzw1 : lzw0).data, expect) << "early " << r.early;
    // The other setting must fail on the same bytes: it reads Z at the wrong width, which pins the
    // change to exactly this code.
    EXPECT_NE(decode(in, r.early ? lzw0 : lzw1).data, expect) << "early " << r.early;
  }
}

TEST(Decoders, LzwRoundTripThroughTwelveBitsAndClears) {
  for (int early : {0, 1}) {
    // The repeats build long strings. The random tail rarely matches any, so it adds an entry for
    // nearly every byte and fills the table several times; under early change 1 one filling takes
    // 3837 entries, 258 to 4094.
    std::string data = structured_bytes(150000, 7) + random_bytes(30000, 8);
    Decoded d = decode(lzw_encode(data, early), early ? lzw1 : lzw0);
    EXPECT_EQ(d.code, 0);
    EXPECT_TRUE(d.data == data) << "early " << early << ": " << d.data.size();
  }
}

TEST(Decoders, DataFromGhostscriptEncoders) {
  if (!vtest::require_tool("gs")) return;
  // The filter text is PostScript placed before the encoder is created. RunLengthEncode takes a
  // record size operand first, and 0 means the data is not split into records.
  struct {
    const char* filter;
    Factory* make;
  } rows[] = {{"/LZWEncode", &lzw1},
              {"0 /RunLengthEncode", &rle},
              {"/ASCII85Encode", &a85},
              {"/ASCIIHexEncode", &ahx}};
  // The sizes reach different endings: 9001 bytes leave one byte for the last ASCII85 group, and
  // 5000 zeros are 39 runs of 128 and one of 8.
  const std::string inputs[] = {std::string(), "x", structured_bytes(120000, 3),
                                random_bytes(9001, 4), std::string(5000, '\0')};
  for (const auto& r : rows) {
    for (const auto& in : inputs) {
      std::string enc = vtest::postscript_encode(r.filter, in);
      Decoded d = decode(enc, *r.make);
      EXPECT_EQ(d.code, 0) << r.filter << " " << in.size();
      EXPECT_TRUE(d.data == in) << r.filter << " " << in.size() << " gave " << d.data.size();
    }
  }
}

TEST(Decoders, FlateDecodesZlibDataAndStopsQuietlyOnDamage) {
  std::string data = structured_bytes(200000, 11);
  // Level 0 writes stored blocks, the other levels compressed ones, so both kinds of block are
  // decoded.
  for (int level : {0, 1, 9}) {
    Decoded d = decode(zlib_compress(data, level), flate);
    EXPECT_EQ(d.code, 0);
    EXPECT_TRUE(d.data == data) << level;
  }
  std::string z = zlib_compress(data);
  // Truncated: the bytes inflated so far, no error.
  Decoded t = decode(z.substr(0, z.size() / 2), flate);
  EXPECT_EQ(t.code, 0);
  EXPECT_GT(t.data.size(), 1000u);
  // Whatever was delivered must be a true prefix of the data; how much comes out is left open
  // apart from the lower bound above.
  EXPECT_EQ(t.data, data.substr(0, t.data.size()));
  // Garbage and empty input: nothing, no error.
  EXPECT_EQ(decode(random_bytes(5000, 2), flate).code, 0);
  EXPECT_EQ(decode("", flate).data, "");
  // Bytes after the compressed data are never read as data.
  EXPECT_TRUE(decode(z + "trailing junk", flate).data == data);
}

TEST(Decoders, FlateBehindTheCutNeverSeesTheEndKeyword) {
  std::string data = "BT /F1 12 Tf (hello) Tj ET\n";
  std::string z = zlib_compress(data);
  // Data cut short before its end: the inflater must stop at the keyword, not read past it.
  std::string cut_short = z.substr(0, z.size() - 4);
  Decoded d = decode(cut_short + "\nendstream\rendobj\n", cut_flate);
  EXPECT_EQ(d.code, 0);
  // The 4 bytes removed are zlib's closing Adler-32 checksum. The check accepts any prefix of the
  // data, but a byte made from the keyword would break it.
  EXPECT_EQ(d.data, data.substr(0, d.data.size()));
  EXPECT_TRUE(decode(z + "\nendstream\r", cut_flate).data == data);
}

TEST(Decoders, PngPredictorsPerRowAndTiff) {
  const int colors = 3, columns = 37, bpp = 3, row = colors * columns;
  std::string raw = structured_bytes(size_t(row) * 40, 5);
  // The last list has 7 tags, so over the 40 rows the filters follow one another in changing
  // pairs, and each must predict from a row that another one restored.
  for (auto tags : std::vector<std::vector<int>>{{0}, {1}, {2}, {3}, {4}, {0, 1, 2, 3, 4, 4, 2}}) {
    std::string enc = png_filter(raw, row, bpp, tags);
    Factory f = [&](FILTER* s) -> FILTER* {
      // The predictor comes from the first tag only, 10 to 14. The mixed list thus runs under
      // predictor 10, which shows that the tag of each row decides and not the number in the
      // parameters.
      return new PredictorDecode(s, params(10 + tags[0] % 6, colors, columns));
    };
    Decoded d = decode(enc, f);
    EXPECT_EQ(d.code, 0);
    EXPECT_TRUE(d.data == raw) << "tags from " << tags[0] << " size " << tags.size();
  }
  // Up on a first row: unchanged.
  Factory up = [](FILTER* s) -> FILTER* { return new PredictorDecode(s, params(12, 1, 4)); };
  EXPECT_EQ(decode(bytes({2, 9, 8, 7, 6}), up).data, bytes({9, 8, 7, 6}));
  // A row tag of 5: IOERROR.
  EXPECT_EQ(decode(bytes({0, 1, 2, 3, 4, 5, 1, 1, 1, 1}), up).code, IOERROR);
  // A row cut short comes as far as it came.
  EXPECT_EQ(decode(bytes({1, 1, 1, 1, 1, 1, 5, 5}), up).data, bytes({1, 2, 3, 4, 5, 10}));
  // TIFF predictor 2 with 3 colours: each sample adds the one of the pixel to its left.
  Factory tiff = [](FILTER* s) -> FILTER* { return new PredictorDecode(s, params(2, 3, 3)); };
  // Rows are 9 bytes with no tag byte. In the first, 10 + 1 = 11 and 11 + 1 = 12 for the first
  // colour. The second row starts afresh from 5 and takes nothing from the row above.
  EXPECT_EQ(decode(bytes({10, 20, 30, 1, 2, 3, 1, 2, 3, 5, 5, 5, 0, 0, 0, 1, 1, 1}), tiff).data,
            bytes({10, 20, 30, 11, 22, 33, 12, 24, 36, 5, 5, 5, 5, 5, 5, 6, 6, 6}));
}

TEST(Decoders, PngPredictorWithSubByteSamples) {
  // 1-bit samples, 20 columns: rows of 3 bytes, one byte per pixel for the predictor.
  std::string raw = random_bytes(3 * 16, 9);
  for (int tag = 0; tag <= 4; ++tag) {
    Factory f = [](FILTER* s) -> FILTER* { return new PredictorDecode(s, params(15, 1, 20, 1)); };
    EXPECT_TRUE(decode(png_filter(raw, 3, 1, {tag}), f).data == raw) << tag;
  }
}

std::string openssl_aes_cbc(const std::string& plain, const std::string& key_hex,
                            const std::string& iv_hex) {
  std::string dir = vtest::temp_dir();
  vtest::write_file(dir + "/p", plain);
  // The cipher name follows from the key: 32 hex digits are 128 bits, 64 are 256. openssl adds
  // PKCS#7 padding by default, so even a plain text of whole blocks grows by 16 bytes.
  auto r =
      vtest::run_command("openssl enc -aes-" + std::to_string(key_hex.size() * 4) + "-cbc -K " +
                         key_hex + " -iv " + iv_hex + " -in " + dir + "/p -out " + dir + "/c");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // openssl does not store the IV when it is given on the command line, so it is put in front,
  // where AESDecode reads it.
  return vtest::from_hex(iv_hex) + vtest::read_file(dir + "/c");
}

TEST(Decoders, AesUnderCountedRemovesPaddingAndNeverDecryptsAPartialBlock) {
  if (!vtest::require_tool("openssl")) return;
  const std::string key16 = "000102030405060708090a0b0c0d0e0f";
  const std::string key32 = key16 + "f0e0d0c0b0a090807060504030201000";
  const std::string iv = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";
  for (const std::string& key : {key16, key32}) {
    std::string kb = vtest::from_hex(key);
    auto aes_counted = [&](int64_t count) -> Factory {
      // Captures by copy, because the factory runs after aes_counted has returned and its count
      // parameter is gone.
      return [=](FILTER* s) -> FILTER* {
        return new CountedDecode(
            new AESDecode(s, reinterpret_cast<const uint8_t*>(kb.data()), int(kb.size())), count,
            true);
      };
    };
    // The sizes lie on both sides of one block, two blocks and 256 bytes. Size 0 still gives one
    // block, made of padding alone.
    for (size_t n : {0, 1, 15, 16, 17, 31, 240, 241, 255, 256, 257, 1000}) {
      std::string plain = random_bytes(n, uint32_t(n));
      std::string file = openssl_aes_cbc(plain, key, iv);
      // The count leaves out the IV but includes the padding. For 17 bytes it is 32, and the 15
      // bytes of padding must be removed on top of the count.
      Decoded d = decode(file, aes_counted(int64_t(file.size()) - 16));
      EXPECT_EQ(d.code, 0);
      EXPECT_TRUE(d.data == plain) << key.size() << " " << n << " gave " << d.data.size();
    }
    // 48 bytes (IV and two blocks) with a count of 32: 32 less the padding.
    std::string file = openssl_aes_cbc(std::string(20, 'p'), key, iv);
    ASSERT_EQ(file.size(), 48u);
    EXPECT_EQ(decode(file, aes_counted(32)).data, std::string(20, 'p'));
    // A trailing partial block is dropped, the whole blocks before it decrypt.
    Factory plain_aes = [&](FILTER* s) -> FILTER* {
      return new AESDecode(s, reinterpret_cast<const uint8_t*>(kb.data()), int(kb.size()));
    };
    Decoded part = decode(file + "12345", plain_aes);
    EXPECT_EQ(part.data.substr(0, 20), std::string(20, 'p'));
    // AESDecode alone keeps the padding: 20 bytes of text and 12 of padding. Removing it is the
    // work of CountedDecode.
    EXPECT_EQ(part.data.size(), 32u);
    // Shorter than the IV, or a count below zero: nothing.
    EXPECT_EQ(decode(file.substr(0, 10), plain_aes).data, "");
    EXPECT_EQ(decode(file, aes_counted(-6)).data, "");
  }
}

TEST(Decoders, Rc4AndCountedWindow) {
  const uint8_t key[5] = {1, 2, 3, 4, 5};
  std::string plain = structured_bytes(3000, 1);
  std::string enc = plain;
  RC4STATE st;
  rc4_setup(st, key, 5);
  // RC4 is its own inverse, so the same call that decrypts also makes the test data. The decoder
  // sets up its own state from the key, as st has already moved on.
  rc4_crypt(st, reinterpret_cast<uint8_t*>(enc.data()), enc.size());
  Factory f = [&](FILTER* s) -> FILTER* { return new ARC4Decode(s, key, 5); };
  EXPECT_TRUE(decode(enc, f).data == plain);
  Factory counted = [](FILTER* s) -> FILTER* { return new CountedDecode(s, 1234, false); };
  EXPECT_TRUE(decode(plain, counted).data == plain.substr(0, 1234));
  // A count larger than the source is no error; the data ends where the source ends.
  Factory over = [](FILTER* s) -> FILTER* { return new CountedDecode(s, 1 << 30, false); };
  EXPECT_TRUE(decode(plain, over).data == plain);
}

TEST(Decoders, TellCountsDecodedBytes) {
  std::string data = structured_bytes(50000, 3);
  std::string z = zlib_compress(data);
  FILTER* top =
      new FlateDecode(new_memory_filter(reinterpret_cast<const uint8_t*>(z.data()), z.size()));
  uint8_t buf[1000];
  EXPECT_EQ(top->tell(), 0);
  top->read(buf, 3);
  EXPECT_EQ(top->tell(), 3);
  top->read(buf, 700);
  EXPECT_EQ(top->tell(), 703);
  // The byte given back is the last one read, so the position falls from 703 to 702.
  top->unget(buf[699]);
  EXPECT_EQ(top->tell(), 702);
  // Seeking back inside the current buffer works; elsewhere there is no descriptor.
  int64_t here = top->tell();
  top->seek(here - 1);
  // Reading this byte brings the position back to here, which is why the long read below ends at
  // here + 30000.
  EXPECT_EQ(top->getc(), uint8_t(data[size_t(here - 1)]));
  std::vector<uint8_t> rest(30000);
  top->read(rest.data(), int(rest.size())); // past the first buffer (Flate's: 16 KiB)
  EXPECT_EQ(top->tell(), here + 30000);
  EXPECT_THROW(top->seek(0), VarnelError);
  filter_release(&top);
}

TEST(Decoders, DecompressionBombEndsWithLimitcheck) {
  // 64 MiB of zeros in about 64 KB of Flate data; zeros again through LZW and RunLength.
  z_stream zs{};
  ASSERT_EQ(deflateInit(&zs, 9), Z_OK);
  // The output buffer of 1 MiB is far more than the zeros need once compressed, so deflate is not
  // stopped by a full buffer and the codes checked below hold.
  std::string zeros(1 << 20, '\0'), z(1 << 20, '\0');
  zs.next_out = reinterpret_cast<Bytef*>(z.data());
  zs.avail_out = uInt(z.size());
  for (int i = 0; i < 64; ++i) {
    zs.next_in = reinterpret_cast<Bytef*>(zeros.data());
    zs.avail_in = uInt(zeros.size());
    ASSERT_EQ(deflate(&zs, i == 63 ? Z_FINISH : Z_NO_FLUSH), i == 63 ? Z_STREAM_END : Z_OK);
  }
  z.resize(z.size() - zs.avail_out);
  deflateEnd(&zs);
  std::string rl;
  // 40000 pairs of 128 zeros each are 5120000 bytes, well over the lowered limit; the LZW row
  // expands to 2 MiB.
  for (int i = 0; i < 40000; ++i)
    rl += bytes({129, 0});
  const struct {
    const char* what;
    std::string in;
    Factory make;
  } rows[] = {{"flate", z, flate},
              {"lzw", lzw_encode(std::string(2 << 20, '\0'), 1), lzw1},
              {"runlength", rl, rle}};
  for (const auto& r : rows) {
    FILTER* top =
        r.make(new_memory_filter(reinterpret_cast<const uint8_t*>(r.in.data()), r.in.size()));
    // The cast is not checked at run time, so only filters derived from DECODINGFILTER may be
    // listed in rows.
    auto* dec = static_cast<DECODINGFILTER*>(top);
    EXPECT_EQ(dec->output_limit, limits::kMaxDecodedStreamBytes);
    // The limit must be lowered before the first read. It keeps the test small, as the default has
    // just been checked.
    dec->output_limit = 1 << 20;
    std::vector<uint8_t> buf(65536);
    int code = 0;
    try {
      // A short read also ends the loop. Then code stays 0 and the check below fails, so a stream
      // that merely stops at the limit does not pass.
      while (top->read(buf.data(), int(buf.size())) == int(buf.size())) {
      }
    } catch (const VarnelError& e) {
      code = e.code;
    }
    EXPECT_EQ(code, LIMITCHECK) << r.what;
    // The limit is 16 full buffers, and the position shows that nothing beyond it was handed out.
    EXPECT_LE(top->tell(), 1 << 20) << r.what;
    filter_release(&top);
  }
}

TEST(FlateEncode, RoundTripsAndLeavesTheTargetOpen) {
  // Sizes around 256 test the edges of a small buffer, 70000 takes many writes of 1000 bytes, and
  // 0 must still give a complete zlib stream.
  for (size_t n : {0, 1, 255, 256, 257, 70000}) {
    std::string data = n == 70000 ? structured_bytes(n, 2) : random_bytes(n, uint32_t(n));
    PDFOSTREAM target;
    target.write("head", 4);
    FILTER* enc = new FlateEncode(&target);
    for (size_t off = 0; off < n; off += 1000)
      enc->write(data.data() + off, unsigned(std::min<size_t>(1000, n - off)));
    // The release finishes the compressed stream, so the target may be examined only after it.
    filter_release(&enc);
    std::string out(reinterpret_cast<const char*>(target.data()), target.size());
    ASSERT_EQ(out.substr(0, 4), "head");
    out = out.substr(4);
    // zlib itself reads it back, and so does the decoder.
    std::string back(n + 1, '\0');
    uLongf len = uLongf(back.size());
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &len,
                         reinterpret_cast<const Bytef*>(out.data()), uLong(out.size())),
              Z_OK);
    back.resize(len);
    EXPECT_TRUE(back == data) << n;
    EXPECT_TRUE(decode(out, flate).data == data) << n;
    // The target is still usable.
    target.write("!", 1);
    // out no longer contains the 4 bytes of "head", hence 4 + 1 on top of its size.
    EXPECT_EQ(target.size(), out.size() + 5);
  }
}

TEST(FlateEncode, LevelNineOutputAndWriteAfterClose) {
  std::string data = structured_bytes(50000, 4);
  PDFOSTREAM target;
  flate_compress_bytes(reinterpret_cast<const uint8_t*>(data.data()), data.size(), target);
  std::string ours(reinterpret_cast<const char*>(target.data()), target.size());
  // zlib's own level 9 with the same settings makes the same bytes (same zlib in both).
  EXPECT_TRUE(ours == zlib_compress(data, 9));
  FlateEncode enc(&target);
  enc.close();
  EXPECT_THROW(enc.write("x", 1), VarnelError);
}

TEST(Decoders, ClosingTheChainLeavesASharedDescriptorOpen) {
  std::string path = vtest::temp_dir() + "/d.bin";
  vtest::write_file(path, "4142>");
  FILTER* file = filter_open_read(path.c_str());
  ASSERT_NE(file, nullptr);
  // Noted now, because file belongs to top from the next line on and may not be used after the
  // release.
  int fd = file->fd;
  FILTER* top = new ASCIIHexDecode(file);
  EXPECT_EQ(top->getc(), 'A');
  filter_release(&top);
  // F_GETFD fails with -1 on a closed descriptor, so this asks whether fd is still open without
  // reading from it.
  EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the decoder closed its source's descriptor";
  fd_close(fd); // as the descriptor's owner closes it
}

TEST(Decoders, FailedConstructionLeavesTheSourceToTheCaller) {
  FILTER* src = new_memory_filter(nullptr, 0);
  PREDICTORPARAMS p = params(12, 1, 1);
  // Only this one value is out of range, one above the limit, so the refusal can come from nothing
  // else.
  p.row_bytes = limits::kMaxPredictorRowBytes + 1;
  EXPECT_THROW(PredictorDecode(src, p), VarnelError);
  const uint8_t key[5] = {};
  // An AES key has 16, 24 or 32 bytes, so 5 must be refused, as must the empty RC4 key below.
  EXPECT_THROW(AESDecode(src, key, 5), VarnelError);
  EXPECT_THROW(ARC4Decode(src, key, 0), VarnelError);
  // All three constructors threw while holding src. The -1 is the normal end of an empty source,
  // and the release that follows must be the first one.
  EXPECT_EQ(src->getc(), -1); // still alive
  filter_release(&src);
}

} // namespace
