// MMR codec: round trips through libtiff in both directions over a table of images, the
// bit-level cases of the code, and damaged or hostile data.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "jbig2/err/vek_state.h"
#include "jbig2/g4/g4_codes.h"
#include "jbig2/g4/g4_compress.h"
#include "jbig2/g4/g4_expand.h"
#include "support/jbig2_support.h"
#include "support/support.h"

namespace {

using vtest::VekRecorder;

// A packed bilevel image: rows of (width + 31) / 32 words, 1 black.
struct PackedBitmap {
  int width = 0, height = 0, wpr = 0;
  std::vector<uint32_t> words;
  PackedBitmap(int w, int h) : width(w), height(h), wpr((w + 31) / 32), words(size_t(wpr) * h, 0) {}
  int get(int x, int y) const { return (words[size_t(y) * wpr + x / 32] >> (31 - x % 32)) & 1; }
  void set(int x, int y, int v) {
    uint32_t bit = 1u << (31 - x % 32);
    uint32_t& w = words[size_t(y) * wpr + x / 32];
    w = v ? (w | bit) : (w & ~bit);
  }
  bool operator==(const PackedBitmap& o) const {
    return width == o.width && height == o.height && words == o.words;
  }
};

// Row y as a string of 0 and 1, for readable failures.
std::string rowText(const PackedBitmap& b, int y) {
  std::string s;
  for (int x = 0; x < b.width && x < 200; ++x)
    s += char('0' + b.get(x, y));
  return s;
}

// First differing row, or -1.
int firstDiff(const PackedBitmap& a, const PackedBitmap& b) {
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      if (a.get(x, y) != b.get(x, y)) return y;
  return -1;
}

struct ImageCase {
  const char* name;
  int width, height;
  std::function<int(int x, int y)> pixel;
};

// Runs of every length 1 to 200, then every multiple of 64 up to 2,560 and a few beyond,
// alternating colours; row y starts with colour y % 2 and is shifted by y.
std::vector<int> ladderRuns() {
  std::vector<int> runs;
  for (int n = 1; n <= 200; ++n)
    runs.push_back(n);
  for (int n = 64; n <= 2560; n += 64)
    runs.push_back(n), runs.push_back(n + 1);
  runs.push_back(2561), runs.push_back(2623), runs.push_back(5119), runs.push_back(5120);
  return runs;
}

int ladderPixel(int x, int y) {
  static const std::vector<int> runs = ladderRuns();
  int pos = 0, colour = y % 2;
  x += y * 7;
  for (size_t i = 0;; i = (i + 1) % runs.size()) {
    if (x < pos + runs[i]) return colour;
    pos += runs[i];
    colour ^= 1;
  }
}

uint32_t hashPixel(int x, int y, uint32_t seed) {
  uint32_t h = uint32_t(x) * 0x9E3779B1u ^ uint32_t(y) * 0x85EBCA77u ^ seed;
  h ^= h >> 15, h *= 0x2C1B3C6Du, h ^= h >> 12, h *= 0x297A2D39u, h ^= h >> 15;
  return h;
}

const std::vector<ImageCase>& imageTable() {
  static const std::vector<ImageCase> cases = {
      {"white", 300, 20, [](int, int) { return 0; }},
      {"black", 300, 20, [](int, int) { return 1; }},
      {"checkerboard", 301, 17, [](int x, int y) { return (x + y) % 2; }},
      {"checker_blocks", 640, 40, [](int x, int y) { return (x / 8 + y / 8) % 2; }},
      {"hstripes", 200, 30, [](int, int y) { return (y / 3) % 2; }},
      {"vstripes", 203, 12, [](int x, int) { return (x / 5) % 2; }},
      {"noise", 517, 60, [](int x, int y) { return int(hashPixel(x, y, 1) & 1); }},
      {"sparse_noise", 999, 40, [](int x, int y) { return int(hashPixel(x, y, 2) % 23 == 0); }},
      {"run2560", 6000, 4, [](int x, int y) { return int(x >= 100 + y && x < 2660 + y); }},
      {"run2600", 6000, 4, [](int x, int y) { return int((x >= 2600) ^ (y % 2)); }},
      {"run5000", 5200, 4, [](int x, int y) { return int(x >= 3 + y && x < 5003 + y); }},
      {"ladder", 9000, 12, ladderPixel},
      {"diagonal", 257, 257, [](int x, int y) { return int(x == y || x == 256 - y); }},
      {"w1", 1, 9, [](int, int y) { return y % 3 == 0; }},
      {"w7", 7, 9, [](int x, int y) { return int(hashPixel(x, y, 3) & 1); }},
      {"w8", 8, 9, [](int x, int y) { return int((x ^ y) & 1); }},
      {"w31", 31, 9, [](int x, int y) { return int(hashPixel(x, y, 4) & 1); }},
      {"w32", 32, 9, [](int x, int y) { return int(x >= y * 3); }},
      {"w33", 33, 9, [](int x, int y) { return int(x == 32 || (x + y) % 4 == 0); }},
      {"w1728", 1728, 30, [](int x, int y) { return int(hashPixel(x / 4, y / 2, 5) % 3 == 0); }},
      {"w2550", 2550, 30, [](int x, int y) { return int((x / 100 + y) % 2 == 0 || x == 2549); }},
  };
  return cases;
}

PackedBitmap makeImage(const ImageCase& c) {
  PackedBitmap b(c.width, c.height);
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x)
      b.set(x, y, c.pixel(x, y));
  return b;
}

class G4 : public ::testing::Test {
protected:
  void SetUp() override { state = vtest::make_vek_state(&rec); }
  void TearDown() override { Vek_FreeVekState(&state); }

  std::vector<uint8_t> encode(const PackedBitmap& b, bool eob = true) {
    std::vector<uint8_t> out(size_t(b.width) * b.height + 64); // 8 bits a pixel at most
    uint64_t length = out.size();
    EXPECT_EQ(0, g4Encode(b.words.data(), b.width, b.height, b.wpr, out.data(), &length,
                          eob ? 1 : 0, state));
    out.resize(length);
    return out;
  }
  int decode(const std::vector<uint8_t>& data, PackedBitmap* b, uint32_t* consumed = nullptr,
             bool eob = true) {
    return g4Decode(b->words.data(), b->width, b->height, b->wpr, 0, b->width - 1, b->height - 1,
                    data.data(), uint32_t(data.size()), eob ? 1 : 0, consumed, state);
  }
  VekRecorder rec;
  Vek_State* state = nullptr;
};

// --- Minimal TIFF files ---------------------------------------------------------------------

void put16(std::string& s, uint16_t v) { s += char(v & 0xFF), s += char(v >> 8); }
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    s += char((v >> (8 * i)) & 0xFF);
}

// A little-endian one-strip bilevel TIFF, white is zero; compression 4 (T.6) or 1 (none).
std::string makeTiff(int width, int height, int compression, const std::vector<uint8_t>& strip) {
  struct Entry {
    uint16_t tag, type;
    uint32_t value;
  };
  const uint32_t ifd = 8 + uint32_t(strip.size() + (strip.size() & 1));
  std::vector<Entry> entries = {{256, 4, uint32_t(width)},
                                {257, 4, uint32_t(height)},
                                {258, 3, 1},
                                {259, 3, uint32_t(compression)},
                                {262, 3, 0},
                                {273, 4, 8},
                                {277, 3, 1},
                                {278, 4, uint32_t(height)},
                                {279, 4, uint32_t(strip.size())}};
  if (compression == 4) entries.push_back({293, 4, 0});
  std::string s = "II";
  put16(s, 42);
  put32(s, ifd);
  s.append(reinterpret_cast<const char*>(strip.data()), strip.size());
  if (strip.size() & 1) s += '\0';
  put16(s, uint16_t(entries.size()));
  for (const Entry& e : entries) {
    put16(s, e.tag), put16(s, e.type), put32(s, 1);
    if (e.type == 3)
      put16(s, uint16_t(e.value)), put16(s, 0);
    else
      put32(s, e.value);
  }
  put32(s, 0);
  return s;
}

struct TiffStrip {
  int width = 0, height = 0, compression = 0, photometric = -1, fillOrder = 1, strips = 0;
  std::vector<uint8_t> data;
};

// The first directory of a TIFF with a single strip.
bool readTiffStrip(const std::string& f, TiffStrip* t) {
  if (f.size() < 8) return false;
  const bool le = f[0] == 'I';
  auto u16 = [&](size_t o) -> uint32_t {
    auto a = uint8_t(f.at(o)), b = uint8_t(f.at(o + 1));
    return le ? a | (b << 8) : (a << 8) | b;
  };
  auto u32 = [&](size_t o) -> uint32_t {
    return le ? u16(o) | (u16(o + 2) << 16) : (u16(o) << 16) | u16(o + 2);
  };
  const uint32_t ifd = u32(4);
  const uint32_t n = u16(ifd);
  uint32_t offset = 0, bytes = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const size_t e = ifd + 2 + 12 * i;
    const uint32_t tag = u16(e), type = u16(e + 2), count = u32(e + 4);
    const uint32_t value = type == 3 ? u16(e + 8) : u32(e + 8);
    switch (tag) {
    case 256:
      t->width = int(value);
      break;
    case 257:
      t->height = int(value);
      break;
    case 259:
      t->compression = int(value);
      break;
    case 262:
      t->photometric = int(value);
      break;
    case 266:
      t->fillOrder = int(value);
      break;
    case 273:
      offset = value, t->strips = int(count);
      break;
    case 279:
      bytes = value;
      break;
    }
  }
  if (t->strips != 1 || size_t(offset) + bytes > f.size()) return false;
  t->data.assign(f.begin() + offset, f.begin() + offset + bytes);
  return true;
}

// Raw PBM (P4) of a bitmap and back.
std::string toPbm(const PackedBitmap& b) {
  std::string s = "P4\n" + std::to_string(b.width) + " " + std::to_string(b.height) + "\n";
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; x += 8) {
      int byte = 0;
      for (int k = 0; k < 8; ++k)
        if (x + k < b.width && b.get(x + k, y)) byte |= 0x80 >> k;
      s += char(byte);
    }
  return s;
}

bool fromPbm(const std::string& s, PackedBitmap* out) {
  int w = 0, h = 0, consumed = 0;
  if (std::sscanf(s.c_str(), "P4 %d %d%n", &w, &h, &consumed) != 2) return false;
  size_t pos = size_t(consumed) + 1; // one white-space character after the height
  *out = PackedBitmap(w, h);
  const size_t rowBytes = size_t(w + 7) / 8;
  if (s.size() < pos + rowBytes * h) return false;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      out->set(x, y, (uint8_t(s[pos + y * rowBytes + x / 8]) >> (7 - x % 8)) & 1);
  return true;
}

// --- Round trips with libtiff ---------------------------------------------------------------

TEST_F(G4, EncodedImagesDecodeWithLibtiff) {
  if (!vtest::require_tool("tiffcp") || !vtest::require_tool("tifftopnm")) return;
  const std::string dir = vtest::temp_dir();
  for (const ImageCase& c : imageTable()) {
    SCOPED_TRACE(c.name);
    const PackedBitmap image = makeImage(c);
    const std::vector<uint8_t> code = encode(image);
    const std::string g4 = dir + "/" + c.name + ".g4.tif", raw = dir + "/" + c.name + ".tif";
    vtest::write_file(g4, makeTiff(c.width, c.height, 4, code));
    auto r = vtest::run_command(
        "tiffcp -c none " + vtest::shell_quote(g4) + " " + vtest::shell_quote(raw), true);
    ASSERT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ("", r.out); // libtiff warns about damaged data
    r = vtest::run_command("tifftopnm " + vtest::shell_quote(raw) + " 2>/dev/null");
    ASSERT_EQ(0, r.exit_code);
    PackedBitmap back(0, 0);
    ASSERT_TRUE(fromPbm(r.out, &back));
    const int diff = firstDiff(image, back);
    EXPECT_EQ(-1, diff) << "row " << diff << "\n"
                        << rowText(image, diff) << "\n"
                        << rowText(back, diff);
  }
}

TEST_F(G4, LibtiffStripsDecode) {
  if (!vtest::require_tool("ppm2tiff") || !vtest::require_tool("tiffcp")) return;
  const std::string dir = vtest::temp_dir();
  for (const ImageCase& c : imageTable()) {
    SCOPED_TRACE(c.name);
    const PackedBitmap image = makeImage(c);
    const std::string pbm = dir + "/" + c.name + ".pbm", tif = dir + "/" + c.name + ".tif";
    vtest::write_file(pbm, toPbm(image));
    // One strip, coded by ppm2tiff directly or by tiffcp from an uncompressed file.
    const std::string rows = std::to_string(c.height);
    const bool viaTiffcp = (&c - imageTable().data()) % 2 == 1;
    const std::string command =
        viaTiffcp ? "ppm2tiff -c none " + vtest::shell_quote(pbm) + " " +
                        vtest::shell_quote(tif + ".raw") + " && tiffcp -c g4 -r " + rows + " " +
                        vtest::shell_quote(tif + ".raw") + " " + vtest::shell_quote(tif)
                  : "ppm2tiff -c g4 -r " + rows + " " + vtest::shell_quote(pbm) + " " +
                        vtest::shell_quote(tif);
    auto r = vtest::run_command(command, true);
    ASSERT_EQ(0, r.exit_code) << r.out;
    TiffStrip t;
    ASSERT_TRUE(readTiffStrip(vtest::read_file(tif), &t));
    ASSERT_EQ(4, t.compression);
    ASSERT_EQ(0, t.photometric);
    ASSERT_EQ(1, t.fillOrder);
    PackedBitmap back(c.width, c.height);
    uint32_t consumed = 0;
    ASSERT_EQ(0, decode(t.data, &back, &consumed));
    EXPECT_EQ(t.data.size(), consumed);
    const int diff = firstDiff(image, back);
    EXPECT_EQ(-1, diff) << "row " << diff << "\n"
                        << rowText(image, diff) << "\n"
                        << rowText(back, diff);
    // Our own code of the image decodes the same way.
    PackedBitmap own(c.width, c.height);
    ASSERT_EQ(0, decode(encode(image), &own));
    EXPECT_TRUE(own == image);
  }
  EXPECT_TRUE(rec.reports.empty());
}

// The data of the first immediate generic region segment of a JBIG2 file (either
// organisation); just enough segment-header parsing to find it.
bool firstGenericRegion(const std::string& d, std::string* data) {
  auto u8 = [&](size_t o) { return uint32_t(uint8_t(d.at(o))); };
  auto u32 = [&](size_t o) { return u8(o) << 24 | u8(o + 1) << 16 | u8(o + 2) << 8 | u8(o + 3); };
  size_t p = 8;
  const uint32_t flags = u8(p++);
  if (!(flags & 2)) p += 4;
  const bool sequential = flags & 1;
  std::vector<std::pair<int, uint32_t>> headers;
  while (p < d.size()) {
    const uint32_t number = u32(p);
    const uint32_t segFlags = u8(p + 4);
    p += 5;
    uint32_t refs = u8(p) >> 5;
    if (refs == 7) {
      refs = u32(p) & 0x1FFFFFFF;
      p += 4 + (refs + 8) / 8;
    } else {
      p += 1;
    }
    p += refs * (number <= 256 ? 1 : number <= 65536 ? 2 : 4) + ((segFlags & 64) ? 4 : 1);
    const uint32_t length = u32(p);
    p += 4;
    const int type = int(segFlags & 63);
    if (sequential) {
      if (type == 38) return *data = d.substr(p, length), true;
      p += length;
    } else {
      headers.push_back({type, length});
      if (type == 51) break;
    }
  }
  for (const auto& [type, length] : headers) {
    if (type == 38) return *data = d.substr(p, length), true;
    p += length;
  }
  return false;
}

// A real MMR-coded page region: the region's data decodes to the expected page image and the
// whole of it is consumed.
TEST_F(G4, CorpusMmrRegionDecodesToThePage) {
  const std::string corpus = vtest::corpus_dir();
  ASSERT_FALSE(corpus.empty()) << "corpus not found";
  if (!vtest::require_tool("convert")) return;
  std::string region;
  ASSERT_TRUE(firstGenericRegion(vtest::read_file(corpus + "/jbig2/042_3.jb2"), &region));
  // Region information (width, height, x, y, combination) and the flags byte: MMR, no AT pixels.
  ASSERT_GT(region.size(), 18u);
  ASSERT_EQ(1, region[17] & 1);
  const auto be32 = [&](size_t o) {
    return int(uint8_t(region[o]) << 24 | uint8_t(region[o + 1]) << 16 |
               uint8_t(region[o + 2]) << 8 | uint8_t(region[o + 3]));
  };
  const std::vector<uint8_t> code(region.begin() + 18, region.end());
  PackedBitmap page(be32(0), be32(4));
  uint32_t consumed = 0;
  ASSERT_EQ(0, decode(code, &page, &consumed));
  EXPECT_EQ(code.size(), consumed);
  auto r =
      vtest::run_command("convert " + vtest::shell_quote(corpus + "/jbig2/042.bmp") + " pbm:-");
  ASSERT_EQ(0, r.exit_code);
  PackedBitmap expect(0, 0);
  ASSERT_TRUE(fromPbm(r.out, &expect));
  const int diff = firstDiff(expect, page);
  EXPECT_EQ(-1, diff) << "row " << diff;
  EXPECT_TRUE(expect == page);
}

// A JBIG2 file (sequential organisation, one page) whose page is one immediate generic
// region coded with MMR by the given data.
std::string mmrRegionFile(int width, int height, const std::vector<uint8_t>& code) {
  std::string f = "\x97JB2\r\n\x1A\n";
  f += '\x01'; // sequential, page count known
  auto be32 = [&](uint32_t v) {
    for (int i = 3; i >= 0; --i)
      f += char((v >> (8 * i)) & 0xFF);
  };
  be32(1);
  auto header = [&](uint32_t number, int type, uint32_t length) {
    be32(number);
    f += char(type);
    f += '\0';   // no referred-to segments
    f += '\x01'; // page 1
    be32(length);
  };
  header(0, 48, 19); // page information
  be32(uint32_t(width)), be32(uint32_t(height)), be32(0), be32(0);
  f += '\0', f += '\0', f += '\0';
  header(1, 38, uint32_t(18 + code.size())); // immediate generic region
  be32(uint32_t(width)), be32(uint32_t(height)), be32(0), be32(0);
  f += '\0';   // combination operator OR
  f += '\x01'; // MMR
  f.append(reinterpret_cast<const char*>(code.data()), code.size());
  header(2, 49, 0); // end of page
  header(3, 51, 0); // end of file
  return f;
}

TEST_F(G4, EncodedRegionsDecodeWithJbig2dec) {
  if (!vtest::require_tool("jbig2dec")) return;
  const std::string dir = vtest::temp_dir();
  for (const ImageCase& c : imageTable()) {
    SCOPED_TRACE(c.name);
    const PackedBitmap image = makeImage(c);
    for (const bool eob : {true, false}) {
      const std::string jb2 = dir + "/" + c.name + (eob ? ".eob" : "") + ".jb2";
      vtest::write_file(jb2, mmrRegionFile(c.width, c.height, encode(image, eob)));
      auto r = vtest::run_command("jbig2dec -q -t pbm -o - " + vtest::shell_quote(jb2));
      ASSERT_EQ(0, r.exit_code);
      PackedBitmap back(0, 0);
      ASSERT_TRUE(fromPbm(r.out, &back));
      const int diff = firstDiff(image, back);
      EXPECT_EQ(-1, diff) << "row " << diff << "\n"
                          << rowText(image, diff) << "\n"
                          << rowText(back, diff);
    }
  }
}

// --- The code itself ------------------------------------------------------------------------

// Bits given as text, packed into bytes.
std::vector<uint8_t> bits(const std::string& text) {
  std::vector<uint8_t> out((text.size() + 7) / 8, 0);
  size_t n = 0;
  for (char ch : text) {
    if (ch != '0' && ch != '1') continue;
    if (ch == '1') out[n / 8] |= uint8_t(0x80 >> (n % 8));
    ++n;
  }
  out.resize((n + 7) / 8);
  return out;
}

// The bits of a byte string as text.
std::string bitText(const std::vector<uint8_t>& data, size_t n) {
  std::string s;
  for (size_t i = 0; i < n && i / 8 < data.size(); ++i)
    s += char('0' + ((data[i / 8] >> (7 - i % 8)) & 1));
  return s;
}

TEST_F(G4, EightWhiteRowsAndEndOfBlock) {
  PackedBitmap b(100, 8);
  EXPECT_EQ((std::vector<uint8_t>{0xFF, 0x00, 0x10, 0x01}), encode(b));
  EXPECT_EQ((std::vector<uint8_t>{0xFF}), encode(b, false));
}

TEST_F(G4, ModeAndRunCodes) {
  // First pixel black: horizontal mode with a white run of 0, then black 3, against the
  // blank reference row (b1 is the width, too far for a vertical mode).
  PackedBitmap b(100, 1);
  b.set(0, 0, 1), b.set(1, 0, 1), b.set(2, 0, 1);
  EXPECT_EQ("001"
            "00110101"
            "10",
            bitText(encode(b, false), 13));
  // A white run of 2,600: makeup 2,560 then the terminating code of 40; black 1 follows.
  PackedBitmap w(3000, 1);
  w.set(2600, 0, 1);
  EXPECT_EQ("001"
            "000000011111"
            "00101001"
            "010",
            bitText(encode(w, false), 26));
}

TEST_F(G4, CodeTablesArePrefixFree) {
  // Every run-length code of a colour is unique and no code is the prefix of another, so the
  // table look-ups are unambiguous; mode codes likewise.
  for (int colour = 0; colour < 2; ++colour) {
    std::vector<std::string> codes;
    for (int kind = 0; kind < 2; ++kind) {
      const G4Code* t = CodeTable(colour, kind);
      for (int i = 0; i < (kind == 0 ? G4_TERMINATING_CODES : G4_MAKEUP_CODES); ++i) {
        std::string s;
        for (int k = t[i].length - 1; k >= 0; --k)
          s += char('0' + ((t[i].code >> k) & 1));
        codes.push_back(s);
      }
    }
    codes.push_back("000000000001"); // EOL
    for (size_t i = 0; i < codes.size(); ++i)
      for (size_t j = 0; j < codes.size(); ++j)
        if (i != j) {
          EXPECT_NE(0u, codes[j].rfind(codes[i], 0)) << codes[i] << " " << codes[j];
        }
  }
}

TEST_F(G4, OutputCapacity) {
  const PackedBitmap image = makeImage(imageTable()[6]);
  const std::vector<uint8_t> code = encode(image);
  std::vector<uint8_t> out(code.size());
  uint64_t length = code.size() - 1;
  EXPECT_EQ(7, g4Encode(image.words.data(), image.width, image.height, image.wpr, out.data(),
                        &length, 1, state));
  EXPECT_EQ(0u, length);
  EXPECT_TRUE(rec.reports.empty()); // a full output is not reported
  // Only the low 32 bits of the capacity count.
  length = (uint64_t{1} << 32) | code.size();
  EXPECT_EQ(0, g4Encode(image.words.data(), image.width, image.height, image.wpr, out.data(),
                        &length, 1, state));
  EXPECT_EQ(code.size(), length);
  EXPECT_EQ(code, out);
}

TEST_F(G4, SpareBitsOfTheRowAreIgnored) {
  PackedBitmap b(20, 3);
  for (int y = 0; y < 3; ++y)
    b.set(y, y, 1);
  PackedBitmap dirty = b;
  for (int y = 0; y < 3; ++y)
    dirty.words[y] |= 0xFFFu; // bits after column 19
  EXPECT_EQ(encode(b), encode(dirty));
}

TEST_F(G4, ShortDataAndEndOfBlockLeaveRowsWhite) {
  const PackedBitmap image = makeImage(imageTable()[2]); // checkerboard
  std::vector<uint8_t> code = encode(image, false);
  // Data that ends early: the rows after it are white (a row cut short keeps its last colour).
  std::vector<uint8_t> half(code.begin(), code.begin() + code.size() / 2);
  PackedBitmap b(image.width, image.height);
  uint32_t consumed = 0;
  EXPECT_EQ(0, decode(half, &b, &consumed));
  EXPECT_EQ(half.size(), consumed);
  EXPECT_EQ(0u, b.words.back());
  EXPECT_EQ(image.words[0], b.words[0]);
  // An end-of-block code after 5 rows: the other rows decode white.
  PackedBitmap top(image.width, 5);
  std::copy(image.words.begin(), image.words.begin() + 5 * image.wpr, top.words.begin());
  std::vector<uint8_t> five = encode(top);
  five.push_back(0xAA); // bytes after the end of block are not read
  PackedBitmap c(image.width, image.height);
  ASSERT_EQ(0, decode(five, &c, &consumed));
  EXPECT_EQ(five.size() - 1, consumed);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      ASSERT_EQ(y < 5 ? image.get(x, y) : 0, c.get(x, y)) << x << "," << y;
}

TEST_F(G4, SingleEolBeforeARowIsSkipped) {
  // Row 0: V0 on a blank reference (white); then an EOL; then row 1 black: horizontal mode,
  // white 0 (00110101), black 8 (000101).
  const std::vector<uint8_t> data = bits("1 000000000001 001 00110101 000101");
  PackedBitmap b(8, 2);
  ASSERT_EQ(0, decode(data, &b, nullptr, false));
  EXPECT_EQ(0u, b.words[0]);
  EXPECT_EQ(0xFF000000u, b.words[1]);
}

TEST_F(G4, ColumnWindowIsOredIntoTheRow) {
  PackedBitmap image(12, 2);
  for (int x = 0; x < 12; ++x)
    image.set(x, 0, 1), image.set(x, 1, x % 2);
  const std::vector<uint8_t> code = encode(image);
  PackedBitmap dest(40, 2);
  dest.words = {0x00000001u, 0x00000001u, 0x80000000u, 0x80000000u}; // two rows of two words
  // Columns 5 to 9 take decoded pixels 0 to 4; the rest of the row stays as it was.
  ASSERT_EQ(0, g4Decode(dest.words.data(), 12, 2, 2, 5, 9, 1, code.data(), uint32_t(code.size()), 1,
                        nullptr, state));
  EXPECT_EQ((std::vector<uint32_t>{0x07C00001u, 0x00000001u, 0x82800000u, 0x80000000u}),
            dest.words);
  // lastRow limits the rows decoded.
  PackedBitmap one(12, 2);
  ASSERT_EQ(0, g4Decode(one.words.data(), 12, 2, 1, 0, 11, 0, code.data(), uint32_t(code.size()), 1,
                        nullptr, state));
  EXPECT_EQ(0xFFF00000u, one.words[0]);
  EXPECT_EQ(0u, one.words[1]);
}

// The compressor's steps with uncompressed mode allowed: rows that code to more than 5 bits
// per pixel are written in uncompressed mode, which the expander reads back.
TEST_F(G4, UncompressedModeRoundTrip) {
  for (const int index : {2, 6, 14, 15}) { // checkerboard, noise, w7, w8
    const PackedBitmap image = makeImage(imageTable()[index]);
    SCOPED_TRACE(imageTable()[index].name);
    G4CompressState* s = nullptr;
    ASSERT_EQ(0, EncodeCreate(&s, state));
    ASSERT_EQ(0, EncodeInit(s, uint32_t(image.width)));
    std::vector<uint8_t> code;
    auto flush = [&] {
      code.insert(code.end(), s->output, s->output + s->outputLength);
      s->outputLength = 0;
    };
    for (int y = 0; y < image.height; ++y) {
      ASSERT_EQ(0, LineToTrans(s, image.words.data() + size_t(y) * image.wpr));
      ASSERT_EQ(0, TransToG4Code(s, 1));
      flush();
    }
    ASSERT_EQ(0, Terminate(s, -1));
    flush();
    for (int i = 0; i < (s->pendingBits + 7) / 8; ++i)
      code.push_back(uint8_t(s->pendingWord >> (24 - 8 * i)));
    EncodeFree(&s);
    if (index == 2) {
      EXPECT_EQ("0000001111", bitText(code, 10)); // entry code on row 0
    }
    PackedBitmap back(image.width, image.height);
    uint32_t consumed = 0;
    ASSERT_EQ(0, decode(code, &back, &consumed));
    EXPECT_EQ(code.size(), consumed);
    const int diff = firstDiff(image, back);
    EXPECT_EQ(-1, diff) << "row " << diff << "\n"
                        << rowText(image, diff) << "\n"
                        << rowText(back, diff);
  }
}

// --- Damaged and hostile data ---------------------------------------------------------------

TEST_F(G4, HostileStreamsFailCleanly) {
  // H: white 0, black 1 at the row start, then H with two empty runs: no progress.
  const std::string noProgress = "001 00110101 010 001 00110101 0000110111";
  std::string zeroSteps = "001 00110101 010";
  for (int i = 0; i < 40; ++i)
    zeroSteps += " 001 00110101 010"; // white 0 after a0 > 0: a change on a change
  std::string makeups = "001";
  for (int i = 0; i < 30; ++i)
    makeups += " 000000011111"; // 30 x 2,560 white pixels in one run
  makeups += " 0111 010";
  struct Case {
    const char* name;
    std::string data;
    int width;
  } cases[] = {
      {"horizontal with no progress", noProgress, 64},
      {"repeated zero-length runs overflow the coding line", zeroSteps, 16},
      {"makeup sum beyond the row", makeups, 100},
      // Row 0 has changes at 2 and 4; row 1 starts with VL3 from b1 = 2: column -1.
      {"vertical left of a0", "001 0111 11 1 0000010", 8},
      {"unknown extension code", "0000001000 1111", 8},
      {"bad run code", "001 0111 000000001 1111", 8}, // black: 8 zeros and a 1
      {"bad uncompressed pattern", "0000001111 000000000001 1", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec.reports.clear();
    PackedBitmap b(c.width, 4);
    const std::vector<uint8_t> data = bits(c.data);
    EXPECT_EQ(107, decode(data, &b, nullptr, false));
    if (c.width == 16) {
      EXPECT_TRUE(rec.has_message("error in line transitions"));
    }
    EXPECT_TRUE(rec.has_message("failed expanding line 0 of image") ||
                rec.has_message("failed expanding line 1 of image"))
        << (rec.reports.empty() ? "" : rec.reports.back().message);
  }
}

TEST_F(G4, RandomAndMutatedDataNeverFaults) {
  std::mt19937 rng(4242);
  const PackedBitmap image = makeImage(imageTable()[6]); // noise
  const std::vector<uint8_t> code = encode(image);
  for (int n = 0; n < 3000; ++n) {
    std::vector<uint8_t> data;
    int width;
    if (n % 2 == 0) {
      data = code;
      for (int k = 0; k < 1 + n % 5; ++k)
        data[rng() % data.size()] ^= uint8_t(1 << (rng() % 8));
      width = image.width;
    } else {
      data.resize(1 + rng() % 200);
      for (uint8_t& byte : data)
        byte = uint8_t(rng());
      width = 1 + int(rng() % 300);
    }
    PackedBitmap b(width, 1 + int(rng() % 70));
    uint32_t consumed = 0;
    const int rc = decode(data, &b, &consumed);
    ASSERT_TRUE(rc == 0 || rc == 107) << rc;
    if (rc == 0) {
      ASSERT_LE(consumed, data.size());
    }
  }
}

TEST_F(G4, BadArguments) {
  PackedBitmap b(10, 1);
  uint8_t out[16];
  uint64_t length = sizeof out;
  EXPECT_EQ(2, g4Encode(b.words.data(), 0, 1, 1, out, &length, 1, state));
  EXPECT_EQ(2, g4Encode(b.words.data(), G4_MAX_WIDTH + 1, 1, 1 << 20, out, &length, 1, state));
  EXPECT_EQ(2, g4Encode(b.words.data(), 40, 1, 1, out, &length, 1, state)); // row too short
  EXPECT_EQ(118, g4Encode(nullptr, 10, 1, 1, out, &length, 1, state));
  EXPECT_EQ(2, g4Encode(b.words.data(), 10, 1, 1, out, &length, 1, nullptr));
  EXPECT_EQ(2, g4Decode(b.words.data(), 0, 1, 1, 0, 9, 0, out, 1, 1, nullptr, state));
  EXPECT_EQ(2, g4Decode(b.words.data(), 10, 1, 1, -1, 9, 0, out, 1, 1, nullptr, state));
  EXPECT_EQ(118, g4Decode(nullptr, 10, 1, 1, 0, 9, 0, out, 1, 1, nullptr, state));
  // A column window wider than the destination row is clipped to it.
  const std::vector<uint8_t> black = encode([] {
    PackedBitmap k(64, 1);
    k.words = {~0u, ~0u};
    return k;
  }());
  uint32_t row = 0;
  EXPECT_EQ(0, g4Decode(&row, 64, 1, 1, 8, 63, 0, black.data(), uint32_t(black.size()), 1, nullptr,
                        state));
  EXPECT_EQ(0x00FFFFFFu, row);
}

} // namespace
