// Symbol dictionaries and text regions end to end: synthetic pages of random glyphs, coded by
// the jbig2 tool in the MQ and the Huffman forms, decode with jbig2dec to the page that drawing
// the instances gives; and the region decisions on small cases.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "jbig2/err/vek_state.h"
#include "jbig2/image/vek_image.h"
#include "jbig2/jbig2/jb2_textpage.h"
#include "jbig2/jbig2/jb2_textreg_enc.h"
#include "support/jbig2_support.h"
#include "support/support.h"

namespace {

using vtest::Bitmap;

struct Glyph {
  int w, h;
  std::vector<uint8_t> px; // row-major, 1 black
};

struct Placed {
  int symbol, x, y;
};

struct TextPage {
  int width, height;
  std::vector<Glyph> glyphs;
  std::vector<Placed> instances;
};

// Glyphs of several heights: smooth filled shapes (whose collective bitmaps MMR codes well)
// and noise (stored uncompressed).
Glyph randomGlyph(std::mt19937& rng, int h) {
  Glyph g{3 + static_cast<int>(rng() % 18), h, {}};
  g.px.assign(static_cast<size_t>(g.w) * g.h, 0);
  const bool noise = rng() % 3 == 0;
  for (int y = 0; y < g.h; ++y)
    for (int x = 0; x < g.w; ++x) {
      const double dx = (x + 0.5) / g.w - 0.5, dy = (y + 0.5) / g.h - 0.5;
      g.px[static_cast<size_t>(y) * g.w + x] =
          noise ? rng() % 2 : (dx * dx + dy * dy < 0.25 && (x + y) % 5 != 0);
    }
  g.px[0] = 1; // never an empty glyph
  return g;
}

TextPage linesPage(uint32_t seed) {
  std::mt19937 rng(seed);
  TextPage p{400, 300, {}, {}};
  for (int h : {5, 9, 9, 14, 14, 14, 22, 31})
    for (int k = 0; k < 3; ++k)
      p.glyphs.push_back(randomGlyph(rng, h));
  // Lines of text along baselines, glyphs aligned at their bottoms.
  for (int baseline = 20; baseline < 300; baseline += 36) {
    int x = -4; // the first glyph of each line starts off the region
    while (x < 410) {
      const int s = static_cast<int>(rng() % p.glyphs.size());
      p.instances.push_back({s, x, baseline - p.glyphs[s].h + 1});
      x += p.glyphs[s].w + static_cast<int>(rng() % 4) - 1;
    }
  }
  // Instances partly above, below and right of the region.
  p.instances.push_back({23, 100, -10});
  p.instances.push_back({22, 200, 290});
  p.instances.push_back({5, 395, 150});
  return p;
}

// Columns of glyphs stacked at shared left edges: coded transposed.
TextPage columnPage(uint32_t seed) {
  std::mt19937 rng(seed);
  TextPage p{120, 400, {}, {}};
  for (int h : {6, 11, 17})
    for (int k = 0; k < 4; ++k)
      p.glyphs.push_back(randomGlyph(rng, h));
  for (int column : {-3, 40, 80}) {
    int y = -5;
    while (y < 405) {
      const int s = static_cast<int>(rng() % p.glyphs.size());
      p.instances.push_back({s, column, y});
      y += p.glyphs[s].h + static_cast<int>(rng() % 3);
    }
  }
  return p;
}

Bitmap render(const TextPage& p) {
  Bitmap b = vtest::make_bitmap(p.width, p.height);
  for (const Placed& in : p.instances) {
    const Glyph& g = p.glyphs[in.symbol];
    for (int y = 0; y < g.h; ++y)
      for (int x = 0; x < g.w; ++x) {
        const int px = in.x + x, py = in.y + y;
        if (g.px[static_cast<size_t>(y) * g.w + x] && px >= 0 && py >= 0 && px < p.width &&
            py < p.height)
          b.set(px, py);
      }
  }
  return b;
}

std::string describe(const TextPage& p) {
  std::ostringstream out;
  out << "page " << p.width << " " << p.height << "\n";
  for (const Glyph& g : p.glyphs) {
    out << "symbol " << g.w << " " << g.h << "\n";
    for (int y = 0; y < g.h; ++y) {
      for (int x = 0; x < g.w; ++x)
        out << (g.px[static_cast<size_t>(y) * g.w + x] ? 'X' : '.');
      out << "\n";
    }
  }
  for (const Placed& in : p.instances)
    out << "instance " << in.symbol << " " << in.x << " " << in.y << "\n";
  return out.str();
}

TEST(TextRegion, SyntheticPagesDecodeInJbig2decInEveryForm) {
  if (!vtest::require_tool("jbig2dec")) return;
  const std::string dir = vtest::temp_dir();
  struct Form {
    const char* name;
    const char* options;
  } forms[] = {{"mq", ""},
               {"mq_t0", "--template 0"},
               {"mq_upright", "--never-transpose"},
               {"huff_default", "--huffman --default-tables"},
               {"huff_standard", "--huffman"},
               {"huff_tuned", "--huffman --tuned"}};
  const TextPage pages[] = {linesPage(1), linesPage(2), columnPage(3)};
  for (size_t k = 0; k < std::size(pages); ++k) {
    const std::string txt = dir + "/page" + std::to_string(k) + ".txt";
    vtest::write_file(txt, describe(pages[k]));
    const Bitmap expected = render(pages[k]);
    for (const Form& f : forms) {
      SCOPED_TRACE(std::string(f.name) + " page " + std::to_string(k));
      const std::string name = std::string(f.name) + "_" + std::to_string(k);
      const std::string out = dir + "/" + name + ".jb2";
      const vtest::CommandResult r = vtest::run_command(
          vtest::shell_quote(vtest::jbig2_tool()) + " text --standalone " + f.options + " " +
              vtest::shell_quote(txt) + " " + vtest::shell_quote(out),
          true);
      ASSERT_EQ(0, r.exit_code) << r.out;
      EXPECT_TRUE(expected == vtest::jbig2dec_page(vtest::read_file(out), name + "_dec", false));
    }
  }
}

TEST(TextRegion, ToolRefusesBadInput) {
  const std::string dir = vtest::temp_dir();
  const std::string txt = dir + "/bad.txt", out = dir + "/bad.jb2";
  for (const char* text : {"symbol 2 1 XX\n", "page 10 10\ninstance 0 1 1\n",
                           "page 10 10\nsymbol 2 2 XX X\n", "page 10 10\nfoo\n"}) {
    vtest::write_file(txt, text);
    EXPECT_NE(0, vtest::run_command(vtest::shell_quote(vtest::jbig2_tool()) + " text " +
                                        vtest::shell_quote(txt) + " " + vtest::shell_quote(out),
                                    true)
                     .exit_code)
        << text;
  }
}

// --- Decisions ------------------------------------------------------------------------------

struct Region {
  std::vector<uint32_t> bits;
  std::vector<Jb2Symbol> symbols;
  std::vector<Jb2Instance> instances;
  Jb2Segment segment{};
  Region(int w, int h, std::initializer_list<std::pair<int, int>> at, int sw, int sh) {
    bits.assign(static_cast<size_t>(sh), 0x80000000u);
    symbols.push_back({sw, sh, bits.data(), 1, 0, 0});
    for (auto [x, y] : at)
      instances.push_back({x, y, &symbols[0], nullptr, 0});
    segment.region = {w, h, 0, 0, 0};
    segment.part.text_region = {static_cast<int32_t>(instances.size()), instances.data()};
  }
};

TEST(TextRegion, Decisions) {
  vtest::VekRecorder recorder;
  Vek_State* state = vtest::make_vek_state(&recorder);
  const Jb2EncodeParams params = jb2DefaultTextParams();
  Jb2TextDecision d{};
  Jb2Instance** order = nullptr;
  {
    // One instance with bottom row T = 10 and S = 5: strips of 8 are cheapest.
    Region r(64, 64, {{5, 8}}, 4, 3);
    ASSERT_EQ(0, decideSREncodingBasic(&params, &r.segment, 0, &d, &order, state));
    EXPECT_EQ(0, d.transposed);
    EXPECT_EQ(0, d.ref_corner);
    EXPECT_EQ(3, d.log_strips);
    EXPECT_EQ(-16, d.ds_offset);
    EXPECT_EQ(-1, d.s0);
    state->free_fn(order);
  }
  {
    // A column of instances sharing their left edge, each on its own rows.
    Region r(64, 64, {{7, 0}, {7, 5}, {7, 10}, {7, 15}, {20, 30}}, 4, 4);
    ASSERT_EQ(0, decideSREncodingBasic(&params, &r.segment, 0, &d, &order, state));
    EXPECT_EQ(1, d.transposed);
    EXPECT_EQ(1, d.ref_corner);
    state->free_fn(order);
  }
  {
    // A row with gaps of 1 between 4-pixel symbols: SBDSOFFSET 2; instances above the region
    // give a negative first strip (floor division).
    Jb2EncodeParams upright = params;
    upright.never_transpose = 1;
    Region r(64, 64, {{0, -7}, {5, -7}, {10, -7}, {15, -7}}, 4, 4);
    ASSERT_EQ(0, decideSREncodingBasic(&upright, &r.segment, 0, &d, &order, state));
    EXPECT_EQ(0, d.transposed);
    EXPECT_EQ(2, d.ds_offset);
    EXPECT_EQ((-4 >> d.log_strips) - 1, d.s0);
    EXPECT_EQ(-4 >> d.log_strips, jb2FloorShift(-4, d.log_strips));
    state->free_fn(order);
  }
  {
    Jb2EncodeParams refusing = params;
    refusing.refuse_caller_order = 1;
    Region r(8, 8, {{0, 0}}, 1, 1);
    EXPECT_EQ(2, decideSREncodingBasic(&refusing, &r.segment, 1, &d, &order, state));
  }
  Vek_FreeVekState(&state);
}

TEST(TextRegion, EmptyRegionAndSymbolsOutsideTheDictionary) {
  if (!vtest::require_tool("jbig2dec")) return;
  vtest::VekRecorder recorder;
  Vek_State* state = vtest::make_vek_state(&recorder);
  uint32_t bits[2] = {0xC0000000u, 0x80000000u};
  Jb2Symbol symbols[1] = {{2, 2, bits, 1, 0, 0}};
  Jb2TextPageOptions options{};
  options.params = jb2DefaultTextParams();
  options.standalone = 1;
  for (uint8_t mq : {0, 1}) {
    options.params.sd_mq = options.params.tr_mq = mq;
    uint8_t* out = nullptr;
    uint64_t length = 0;
    ASSERT_EQ(0, jb2EncodeTextPage(state, 16, 8, symbols, 1, nullptr, 0, &options, &out, &length));
    EXPECT_TRUE(vtest::make_bitmap(16, 8) == vtest::jbig2dec_page(std::string(out, out + length),
                                                                  "empty" + std::to_string(mq),
                                                                  false));
    state->free_fn(out);
  }
  Jb2Symbol stranger = symbols[0];
  Jb2Instance in{1, 1, &stranger, nullptr, 0};
  uint8_t* out = nullptr;
  uint64_t length = 0;
  EXPECT_EQ(2, jb2EncodeTextPage(state, 16, 8, symbols, 1, &in, 1, &options, &out, &length));
  EXPECT_EQ(nullptr, out);
  Vek_FreeVekState(&state);
}

} // namespace
