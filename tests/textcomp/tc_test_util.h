// Helpers of the text compressor's tests: a state, pages made from bitmaps, scanned components
// and pages painted back from symbols and instances.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/bilevel_support.h"
#include "support/support.h"
#include "textcomp/bit_words.h"
#include "textcomp/components.h"
#include "textcomp/exact_page.h"
#include "textcomp/ipw_state.h"
#include "textcomp/pixr.h"

namespace tctest {

struct State {
  IPWState* s = nullptr;
  std::vector<std::string> messages;
  State() {
    EXPECT_EQ(0,
              IPW_InitState(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, &State::on_error, this, 0, nullptr, nullptr, &s));
  }
  ~State() { IPW_FreeState(&s); }
  static void on_error(void* user, const char* text) {
    static_cast<State*>(user)->messages.emplace_back(text);
  }
};

struct Page {
  IPWState* state;
  PIXR* image = nullptr;
  Page(IPWState* s, const vtest::Bitmap& bm) : state(s) {
    EXPECT_EQ(0, PIXR_Create(s, bm.width, bm.height, 300, 300, &image));
    uint8_t* data = nullptr;
    int32_t bpl = 0;
    EXPECT_EQ(0, PIXR_GetImageData(s, image, &data));
    EXPECT_EQ(0, PIXR_GetBytesPerLine(s, image, &bpl));
    for (int y = 0; y < bm.height; ++y) {
      uint8_t* row = data + static_cast<size_t>(y) * bpl;
      int x = 0;
      while (x < bm.width) {
        if (!bm.get(x, y)) {
          ++x;
          continue;
        }
        int e = x;
        while (e + 1 < bm.width && bm.get(e + 1, y))
          ++e;
        tc_set_bits(row, x, e);
        x = e + 1;
      }
    }
  }
  ~Page() { PIXR_Free(state, &image); }
};

// Components of a page in image coordinates, sorted.
inline std::vector<vtest::ComponentBox> scan_boxes(IPWState* s, PIXR* image) {
  std::vector<vtest::ComponentBox> boxes;
  auto collect = [](IPWState*, void* user, const TcComponent& c) {
    static_cast<std::vector<vtest::ComponentBox>*>(user)->emplace_back(c.left - 32, c.top - 32,
                                                                       c.width, c.height, c.pixels);
    return 0;
  };
  int cb = 0;
  EXPECT_EQ(0, TC_ScanComponents(s, image->origin, image->width + 64, image->height + 64,
                                 image->bytes_per_line, collect, &boxes, &cb));
  std::sort(boxes.begin(), boxes.end());
  return boxes;
}

// The page that the symbols placed at their instances draw.
inline vtest::Bitmap paint(const TC_ExactPage& page) {
  vtest::Bitmap out(page.width, page.height);
  for (uint32_t i = 0; i < page.instance_count; ++i) {
    const TC_Instance& in = page.instances[i];
    const auto* sym = static_cast<const TC_SymbolBitmap*>(in.symbol);
    for (int y = 0; y < sym->height; ++y)
      for (int x = 0; x < sym->width; ++x) {
        const uint8_t* row = sym->bits + static_cast<size_t>(y) * sym->words_per_row * 4;
        if (tc_load_word(row + 4 * (x / 32)) & (0x80000000u >> (x % 32))) {
          const int px = in.left + x, py = in.top + y;
          if (px < 0 || py < 0 || px >= page.width || py >= page.height) {
            ADD_FAILURE() << "symbol pixel outside the page at " << px << "," << py;
            continue;
          }
          out.set(px, py);
        }
      }
  }
  return out;
}

// One segment of an embedded JBIG2 stream: its type and where its data lies.
struct Segment {
  int type;
  size_t data; // offset of the data in the stream
  uint32_t length;
};

// The segments of an embedded stream (short-form referred lists, as our encoders write them);
// an empty list when the headers do not parse.
inline std::vector<Segment> segments(const std::string& s) {
  std::vector<Segment> out;
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3]));
  };
  size_t at = 0;
  while (at + 6 <= s.size()) {
    const uint32_t number = u32(at);
    const int flags = static_cast<uint8_t>(s[at + 4]);
    const int referred = static_cast<uint8_t>(s[at + 5]) >> 5;
    if (referred > 4) return {};
    at += 6 + referred * (number <= 256 ? 1 : number <= 65536 ? 2 : 4) + (flags & 0x40 ? 4 : 1);
    if (at + 4 > s.size()) return {};
    const uint32_t length = u32(at);
    at += 4;
    if (length > s.size() - at) return {};
    out.push_back({flags & 0x3F, at, length});
    at += length;
  }
  return out;
}

} // namespace tctest

namespace tctest {

// The pages the end-to-end checks run on.
enum class TestPage { Ubc042, TextPage, NoisyScan, WidePage };

inline const char* page_name(TestPage p) {
  switch (p) {
  case TestPage::Ubc042:
    return "ubc042";
  case TestPage::TextPage:
    return "text300dpi";
  case TestPage::NoisyScan:
    return "noisy";
  case TestPage::WidePage:
    return "wide";
  }
  return "";
}

// A 300 dpi US-letter text page rendered by Ghostscript: headings, justified-looking body text
// in a serif face and a block of monospaced text, all from the built-in fonts.
inline vtest::Bitmap render_text_page(const std::string& dir) {
  static const char* const words[] = {
      "the",        "symbol", "page",    "of",    "image", "text",     "and",    "component",
      "class",      "stream", "encoder", "a",     "with",  "lossless", "region", "bilevel",
      "dictionary", "pixels", "is",      "every", "shape", "exactly",  "for",    "row"};
  std::string ps = "%!PS\n/T { moveto show } def\n";
  ps += "/Helvetica-Bold findfont 16 scalefont setfont (1. Symbol coding of bilevel pages) 72 740 "
        "T\n";
  ps += "/Times-Roman findfont 10 scalefont setfont\n";
  uint64_t seed = 11;
  int y = 716;
  for (int line = 0; line < 42; ++line, y -= 12) {
    std::string text;
    while (text.size() < 95) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      text += words[(seed >> 33) % (sizeof words / sizeof *words)];
      text += ' ';
    }
    ps += "(" + text + ") 72 " + std::to_string(y) + " T\n";
    if (line == 20) {
      y -= 14;
      ps += "/Helvetica-Bold findfont 12 scalefont setfont (2. Exact matching) 72 " +
            std::to_string(y) + " T /Times-Roman findfont 10 scalefont setfont\n";
    }
  }
  ps += "/Courier findfont 9 scalefont setfont\n";
  for (int line = 0; line < 8; ++line, y -= 11)
    ps += "(    x = left + width - 1;  y = top + height - 1;  /* " + std::to_string(line) +
          " */) 72 " + std::to_string(y) + " T\n";
  ps += "showpage\n";
  const std::string src = dir + "/text.ps", pbm = dir + "/text.pbm";
  vtest::write_file(src, ps);
  auto r = vtest::run_command("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r300 "
                              "-dTextAlphaBits=1 -sPAPERSIZE=letter -o " +
                              vtest::shell_quote(pbm) + " " + vtest::shell_quote(src));
  EXPECT_EQ(0, r.exit_code) << r.out;
  return vtest::read_pbm(pbm);
}

// Deterministic pseudo-random numbers (the same pages on every run).
struct Lcg {
  uint64_t x;
  explicit Lcg(uint64_t seed) : x(seed) {}
  uint32_t next() {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(x >> 33);
  }
  int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
};

// Writes the page as a PBM in `dir` and returns it; *pbm_path receives the file name.
inline vtest::Bitmap make_test_page(TestPage which, const std::string& dir, std::string* pbm_path) {
  vtest::Bitmap page;
  *pbm_path = dir + "/" + page_name(which) + ".pbm";
  switch (which) {
  case TestPage::Ubc042: {
    auto r = vtest::run_command("/usr/bin/convert " +
                                vtest::shell_quote(vtest::corpus_dir() + "/jbig2/042.bmp") + " " +
                                vtest::shell_quote(*pbm_path));
    EXPECT_EQ(0, r.exit_code) << r.out;
    return vtest::read_pbm(*pbm_path);
  }
  case TestPage::TextPage:
    page = render_text_page(dir);
    break;
  case TestPage::NoisyScan: {
    // A text page with speckle, flipped pixels and dark blotches, as a poor scan gives.
    page = render_text_page(dir);
    Lcg rng(42);
    const size_t flips = page.pixels.size() / 200;
    for (size_t i = 0; i < flips; ++i) {
      const int x = rng.below(page.width), y = rng.below(page.height);
      page.set(x, y, page.get(x, y) ^ 1);
    }
    for (int i = 0; i < 400; ++i) {
      const int cx = rng.below(page.width), cy = rng.below(page.height), r = 1 + rng.below(6);
      for (int y = cy - r; y <= cy + r; ++y)
        for (int x = cx - r; x <= cx + r; ++x)
          if (x >= 0 && y >= 0 && x < page.width && y < page.height && rng.below(3) != 0)
            page.set(x, y);
    }
    break;
  }
  case TestPage::WidePage: {
    // 20,600 pixels wide: glyph-like strokes and boxes, a rule across the whole width and a
    // band of pixels in the last row and column.
    page = vtest::Bitmap(20600, 160);
    Lcg rng(7);
    for (int x = 3; x < page.width - 3; ++x)
      page.set(x, 150);
    for (int i = 0; i < 1500; ++i) {
      const int x0 = rng.below(page.width - 40), y0 = rng.below(120);
      const int w = 1 + rng.below(30), h = 1 + rng.below(25);
      switch (rng.below(3)) {
      case 0: // filled box
        for (int y = y0; y < y0 + h; ++y)
          for (int x = x0; x < x0 + w; ++x)
            page.set(x, y);
        break;
      case 1: // diagonal stroke: corner-connected pixels
        for (int k = 0; k < h; ++k)
          page.set(x0 + k, y0 + k);
        break;
      default: // outline
        for (int x = x0; x < x0 + w; ++x)
          page.set(x, y0), page.set(x, y0 + h - 1);
        for (int y = y0; y < y0 + h; ++y)
          page.set(x0, y), page.set(x0 + w - 1, y);
      }
    }
    for (int x = page.width - 50; x < page.width; ++x)
      page.set(x, page.height - 1);
    for (int y = 100; y < page.height; ++y)
      page.set(page.width - 1, y);
    break;
  }
  }
  vtest::write_pbm(*pbm_path, page);
  return page;
}

inline const TestPage kAllPages[] = {TestPage::Ubc042, TestPage::TextPage, TestPage::NoisyScan,
                                     TestPage::WidePage};

} // namespace tctest
