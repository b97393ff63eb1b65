// Symbol dictionaries and text regions end to end: synthetic pages of random glyphs, coded by
// the jbig2 tool in the MQ and the Huffman forms, decode with jbig2dec to the page that drawing
// the instances gives; and the region decisions on small cases.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "jbig2/adt/vek_adt_list.h"
#include "jbig2/encode/jb2_bitfile.h"
#include "jbig2/encode/jb2_memsink.h"
#include "jbig2/err/vek_state.h"
#include "jbig2/image/vek_image.h"
#include "jbig2/jbig2/jb2_file.h"
#include "jbig2/jbig2/jb2_huffman.h"
#include "jbig2/jbig2/jb2_intcoder.h"
#include "jbig2/jbig2/jb2_page.h"
#include "jbig2/jbig2/jb2_symdict_enc.h"
#include "jbig2/jbig2/jb2_textpage.h"
#include "jbig2/jbig2/jb2_textreg_enc.h"
#include "support/jbig2_support.h"
#include "support/support.h"

namespace {

using vtest::PackedBitmap;

// px holds w * h entries, and pixel (x, y) is at y * w + x.
struct Glyph {
  int w, h;
  std::vector<uint8_t> px; // row-major, 1 black
};

// symbol is an index into the page's glyphs, and x, y give the top left corner, which may lie
// outside the page.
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
  // Widths run from 3 to 20. All choices come from the seeded generator in a fixed order, so
  // adding or moving a draw changes every glyph after it.
  Glyph g{3 + static_cast<int>(rng() % 18), h, {}};
  g.px.assign(static_cast<size_t>(g.w) * g.h, 0);
  const bool noise = rng() % 3 == 0;
  for (int y = 0; y < g.h; ++y)
    for (int x = 0; x < g.w; ++x) {
      // Maps the pixel centre to the range -0.5 to 0.5 in both directions, so the limit 0.25, the
      // square of 0.5, draws an ellipse that fills the box. The test on (x + y) % 5 cuts diagonal
      // gaps into it.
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
    // Runs past the width of 400, so a line can end with a glyph cut by the right edge or wholly
    // outside.
    while (x < 410) {
      const int s = static_cast<int>(rng() % p.glyphs.size());
      // Puts the bottom row on the baseline: a glyph of 5 rows on baseline 20 starts at 16 and
      // covers rows 16 to 20.
      p.instances.push_back({s, x, baseline - p.glyphs[s].h + 1});
      // The gap ranges from -1 to 2 pixels, so neighbours may overlap by one column.
      x += p.glyphs[s].w + static_cast<int>(rng() % 4) - 1;
    }
  }
  // Instances partly above, below and right of the region.
  p.instances.push_back({23, 100, -10});
  // Glyphs 21 to 23 are the ones with 31 rows, so number 23 at y -10 shows only its rows from 0 to
  // 20 and number 22 at y 290 loses the rows from 300 on.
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
  // The column at -3 is cut by the left edge, and each column starts above the page and runs on
  // until it passes the bottom.
  for (int column : {-3, 40, 80}) {
    int y = -5;
    while (y < 405) {
      const int s = static_cast<int>(rng() % p.glyphs.size());
      p.instances.push_back({s, column, y});
      // Gaps of 0 to 2 rows, so glyphs in a column can touch but do not overlap.
      y += p.glyphs[s].h + static_cast<int>(rng() % 3);
    }
  }
  return p;
}

// Many glyphs of few heights whose widths step evenly, set in lines with equal gaps: tuned
// tables pay for themselves in the dictionary and in the region.
TextPage manyGlyphsPage(uint32_t seed) {
  std::mt19937 rng(seed);
  TextPage p{1500, 760, {}, {}};
  for (int k = 0; k < 400; ++k) {
    Glyph g = randomGlyph(rng, 8 + 4 * (k % 3));
    // Three glyphs in a row share a width and differ in height (8, 12, 16). Within one height the
    // widths therefore go 3, 5, 7 and so on, up to 269 for k = 399.
    const int w = 3 + 2 * (k / 3);
    Glyph wide{w, g.h, std::vector<uint8_t>(static_cast<size_t>(w) * g.h, 0)};
    // Fills the new width by repeating the columns of the small glyph from left to right.
    for (int y = 0; y < g.h; ++y)
      for (int x = 0; x < w; ++x)
        wide.px[static_cast<size_t>(y) * w + x] = g.px[static_cast<size_t>(y) * g.w + x % g.w];
    p.glyphs.push_back(wide);
  }
  int x = 0, baseline = 17;
  for (int k = 0; k < 400; ++k) {
    // Starts a new line before a glyph would cross the right edge. Lines are 20 rows apart and
    // glyphs at most 16 high, so lines do not overlap.
    if (x + p.glyphs[k].w > 1500) {
      x = 0;
      baseline += 20;
    }
    p.instances.push_back({k, x, baseline - p.glyphs[k].h + 1});
    x += p.glyphs[k].w + 2;
  }
  return p;
}

// One instance per strip, each `step` rows below the last: strip deltas of 1 row (step 1) and of
// one strip of 4 rows (step 8) make the first and the second strip delta tables the cheapest.
TextPage staircasePage(int step) {
  TextPage p{400, 900, {{3, 3, {1, 1, 1, 1, 0, 1, 1, 1, 1}}}, {}};
  // x moves by 7 and wraps at 390, and y stays below 890, so the 3 by 3 glyph is always wholly on
  // the page.
  for (int y = 0, x = 0; y < 890; y += step, x = (x + 7) % 390)
    p.instances.push_back({0, x, y});
  return p;
}

// (type, referred numbers) of each segment of a stand-alone sequential file.
std::vector<std::pair<int, std::vector<int>>> segmentsOf(const std::string& d) {
  std::vector<std::pair<int, std::vector<int>>> out;
  // Skips the file header: 8 bytes of signature, one of flags and four of page count.
  size_t p = 13;
  while (p + 11 <= d.size()) {
    const uint32_t number = (uint8_t(d[p]) << 24) | (uint8_t(d[p + 1]) << 16) |
                            (uint8_t(d[p + 2]) << 8) | uint8_t(d[p + 3]);
    const int flags = uint8_t(d[p + 4]);
    // Takes the short count form only, so a segment in the file may refer to at most four others.
    const int count = uint8_t(d[p + 5]) >> 5;
    p += 6;
    std::vector<int> refs;
    // The width of a referred number follows from the segment's own number, with limits at 256 and
    // 65536.
    const size_t size = number <= 256 ? 1 : number <= 65536 ? 2 : 4;
    for (int i = 0; i < count; ++i, p += size) {
      int r = 0;
      for (size_t k = 0; k < size; ++k)
        r = (r << 8) | uint8_t(d[p + k]);
      refs.push_back(r);
    }
    // Bit 64 of the flags selects a four-byte page number instead of one byte.
    p += flags & 64 ? 4 : 1;
    const uint32_t length = (uint8_t(d[p]) << 24) | (uint8_t(d[p + 1]) << 16) |
                            (uint8_t(d[p + 2]) << 8) | uint8_t(d[p + 3]);
    // Steps over the data by its declared length, which must therefore be a real length and not
    // the marker for an unknown one.
    p += 4 + length;
    out.emplace_back(flags & 63, refs);
  }
  return out;
}

// Draws the expected page without any coder. Pixels are only ever set, so overlapping glyphs add
// up and the order of the instances does not matter, while pixels off the page are dropped.
PackedBitmap render(const TextPage& p) {
  PackedBitmap b = vtest::make_bitmap(p.width, p.height);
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

// Writes the page in the tool's input format. Symbols have no names there: an instance refers to
// them by their position, so they must be written in the order of glyphs.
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
    // Extra options for the tool. Each form codes the same pages differently, yet must decode to
    // the same pixels.
    const char* options;
  } forms[] = {{"mq", ""},
               {"mq_t0", "--template 0"},
               {"mq_upright", "--never-transpose"},
               {"huff_default", "--huffman --default-tables"},
               {"huff_standard", "--huffman"},
               {"huff_tuned", "--huffman --tuned"},
               {"mq_order", "--keep-order"},
               {"huff_order", "--huffman --keep-order"}};
  const TextPage pages[] = {linesPage(1),      linesPage(2),     columnPage(3),
                            manyGlyphsPage(4), staircasePage(1), staircasePage(8)};
  for (size_t k = 0; k < std::size(pages); ++k) {
    const std::string txt = dir + "/page" + std::to_string(k) + ".txt";
    vtest::write_file(txt, describe(pages[k]));
    const PackedBitmap expected = render(pages[k]);
    for (const Form& f : forms) {
      SCOPED_TRACE(std::string(f.name) + " page " + std::to_string(k));
      const std::string name = std::string(f.name) + "_" + std::to_string(k);
      const std::string out = dir + "/" + name + ".jb2";
      const vtest::CommandResult r = vtest::run_command(
          vtest::shell_quote(vtest::jbig2_tool()) + " text --standalone " + f.options + " " +
              vtest::shell_quote(txt) + " " + vtest::shell_quote(out),
          true);
      // Stops the whole test, because the steps below would otherwise read a missing or old output
      // file.
      ASSERT_EQ(0, r.exit_code) << r.out;
      const std::string bytes = vtest::read_file(out);
      // jbig2dec shares no code with the encoder, so an error made alike by our encoder and
      // decoder still shows.
      EXPECT_TRUE(expected == vtest::jbig2dec_page(bytes, name + "_dec", false));
      // Page 3 is the one with 400 glyphs, made so that tuned tables are worth their own size.
      if (std::string(f.name) == "huff_tuned" && k == 3) {
        // Tuned tables for both the dictionary and the region, each referred to.
        int tables = 0;
        bool dict_refers = false, region_refers = false;
        for (const auto& [type, refs] : segmentsOf(bytes)) {
          if (type == 53) ++tables;
          if (type == 0) dict_refers = !refs.empty();
          // A text region refers to its symbol dictionary in any case, so only a second reference
          // shows that it uses a table.
          if (type == 7) region_refers = refs.size() > 1;
        }
        EXPECT_GE(tables, 2);
        EXPECT_TRUE(dict_refers);
        EXPECT_TRUE(region_refers);
      }
      // Our decoders give the same page.
      vtest::VekRecorder recorder;
      Vek_State* state = vtest::make_vek_state(&recorder);
      VekImage* page = nullptr;
      // The checks from here on do not stop the test, so the page and the state are released even
      // after a failure.
      EXPECT_EQ(0, jb2DecodePage(state, reinterpret_cast<const uint8_t*>(bytes.data()),
                                 bytes.size(), &page));
      if (page != nullptr) {
        EXPECT_TRUE(expected == vtest::bitmap_of(page));
        VekImage_free(page);
      }
      // A correct picture is not enough: anything reported while decoding counts as a failure.
      for (const auto& rep : recorder.reports)
        ADD_FAILURE() << rep.func << ": " << rep.message;
      Vek_FreeVekState(&state);
    }
  }
}

// A height class of noise is stored uncompressed (BMSIZE 0), one of smooth shapes as MMR.
TEST(TextRegion, CollectiveBitmapsMmrOrUncompressed) {
  vtest::VekRecorder recorder;
  Vek_State* state = vtest::make_vek_state(&recorder);
  std::mt19937 rng(9);
  for (bool noise : {true, false}) {
    SCOPED_TRACE(noise);
    std::vector<std::vector<uint32_t>> bits;
    std::vector<Jb2Symbol> symbols;
    for (int k = 0; k < 4; ++k) {
      // Widths 40 to 43 add up to 166 pixels, so a row of the collective bitmap takes 21 bytes.
      const int w = 40 + k, h = 30;
      // Two 32-bit words per row hold up to 64 pixels, with the leftmost pixel in the highest bit.
      bits.emplace_back(static_cast<size_t>(2 * h), 0);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          if (noise ? rng() % 2 : (x > 5 && x < 30 && y > 3 && y < 25))
            bits.back()[static_cast<size_t>(2 * y) + x / 32] |= 0x80000000u >> (x % 32);
    }
    // The symbols point into bits, so they are made only after all the bitmaps are in place.
    for (int k = 0; k < 4; ++k)
      symbols.push_back({40 + k, 30, bits[k].data(), 2, 0, 0});
    std::vector<Jb2Symbol*> ptrs;
    // Addresses are taken after the last push_back, since growing the vector would move the
    // symbols.
    for (Jb2Symbol& sym : symbols)
      ptrs.push_back(&sym);
    Jb2DataSink* sink = nullptr;
    ASSERT_EQ(0, jb2NewMemoryDataSink(state, &sink));
    Jb2File* file = nullptr;
    ASSERT_EQ(0, jb2CreateFile(sink, sink, state, &file));
    Jb2BitFile* bf = nullptr;
    ASSERT_EQ(0, jbfOpenFromDataSink(sink, &bf));
    EiEncoder* size = nullptr;
    // Codes the bitmap size with standard table 1. The decoder further down has to use the same
    // table.
    ASSERT_EQ(0, eiNewEncoder(jhtStandard(1), bf, state, &size));
    ASSERT_EQ(0, writeMMRCollectiveBitmap(file, sink, bf, size, ptrs.data(), 4));
    eiFreeEncoder(size);
    ASSERT_EQ(0, jbfCloseFromDataSink(bf));
    jb2FreeFile(file);
    VekAdt_List* chunks = nullptr;
    ASSERT_EQ(0, jb2CloseMemoryDataSink(sink, &chunks));
    std::vector<uint8_t> bytes;
    for (VekAdt_ListNode* n = chunks->head; n != nullptr; n = n->next) {
      auto* c = static_cast<Jb2MemoryChunk*>(n->element);
      bytes.insert(bytes.end(), c->buffer, c->buffer + c->used);
    }
    jb2FreeMemoryChunks(chunks);
    // One spare byte after the coded data, which is why the size checks below subtract 1.
    bytes.push_back(0);
    ASSERT_EQ(0, jbfOpen(bytes.data(), bytes.size(), nullptr, nullptr, 0, state, &bf));
    DiDecoder* d = nullptr;
    ASSERT_EQ(0, diNewDecoder(jhtStandard(1), bf, state, &d));
    uint8_t oob = 0;
    // Starts at a value that no check accepts, so a decoder that stores nothing cannot pass.
    int32_t bmsize = -1;
    ASSERT_EQ(0, diDecode(d, &oob, &bmsize));
    diFreeDecoder(d);
    state->free_fn(bf);
    // The bitmap follows at the next byte: BMSIZE bytes, or 30 rows of 21 bytes.
    const size_t head = bmsize < 16 ? 1 : 2;
    // Standard table 1 takes 5 bits for a size below 16 and 10 bits for 16 to 271, so the size
    // fills one or two bytes before the bitmap begins on a byte boundary.
    if (noise) {
      EXPECT_EQ(0, bmsize);
      EXPECT_EQ(head + 30 * 21, bytes.size() - 1);
    } else {
      EXPECT_GT(bmsize, 0);
      // 630 bytes is the uncompressed size, and MMR is worth choosing only below it.
      EXPECT_LT(bmsize, 30 * 21);
      EXPECT_EQ(head + static_cast<size_t>(bmsize), bytes.size() - 1);
    }
  }
  Vek_FreeVekState(&state);
}

TEST(TextRegion, ToolRefusesBadInput) {
  const std::string dir = vtest::temp_dir();
  const std::string txt = dir + "/bad.txt", out = dir + "/bad.jb2";
  // In turn: a symbol with no page line, an instance of a symbol that was not defined, a second
  // row that is too short, and an unknown keyword.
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
  // The symbol points into bits, the instances into symbols and the segment into instances, so a
  // Region must stay where it was built and its vectors must not grow.
  std::vector<uint32_t> bits;
  std::vector<Jb2Symbol> symbols;
  std::vector<Jb2Instance> instances;
  Jb2Segment segment{};
  Region(int w, int h, std::initializer_list<std::pair<int, int>> at, int sw, int sh) {
    // One word per row with only the leftmost pixel set. The decisions under test depend on sizes
    // and positions, so the picture can be this simple.
    bits.assign(static_cast<size_t>(sh), 0x80000000u);
    symbols.push_back({sw, sh, bits.data(), 1, 0, 0});
    for (auto [x, y] : at)
      instances.push_back({x, y, &symbols[0], nullptr, 0});
    segment.region = {w, h, 0, 0, 0};
    // Taken after the last instance was added, since growing the vector would leave the pointer
    // stale.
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
    // On success order receives a new array that the caller frees, which each block does before
    // the next call overwrites the pointer.
    ASSERT_EQ(0, decideSREncodingBasic(&params, &r.segment, 0, &d, &order, state));
    EXPECT_EQ(0, d.transposed);
    EXPECT_EQ(0, d.ref_corner);
    EXPECT_EQ(3, d.log_strips);
    // A single instance has no gap to its neighbour to learn from, and -16, the lowest value of
    // the five-bit field, comes out.
    EXPECT_EQ(-16, d.ds_offset);
    EXPECT_EQ(-1, d.s0);
    state->free_fn(order);
  }
  {
    // A column of instances sharing their left edge, each on its own rows.
    Region r(64, 64, {{7, 0}, {7, 5}, {7, 10}, {7, 15}, {20, 30}}, 4, 4);
    ASSERT_EQ(0, decideSREncodingBasic(&params, &r.segment, 0, &d, &order, state));
    // Four of the five instances have x = 7, so with the axes swapped they share one strip
    // position. The reference corner moves from bottom left (0) to top left (1).
    EXPECT_EQ(1, d.transposed);
    EXPECT_EQ(1, d.ref_corner);
    state->free_fn(order);
  }
  {
    // A row with gaps of 1 between 4-pixel symbols: SBDSOFFSET 2; instances above the region
    // give a negative first strip (floor division).
    Jb2EncodeParams upright = params;
    // Keeps the row upright, so that the offset is measured along x.
    upright.never_transpose = 1;
    Region r(64, 64, {{0, -7}, {5, -7}, {10, -7}, {15, -7}}, 4, 4);
    ASSERT_EQ(0, decideSREncodingBasic(&upright, &r.segment, 0, &d, &order, state));
    EXPECT_EQ(0, d.transposed);
    // The first symbol covers x 0 to 3 and the next starts at 5. The distance counts from the last
    // column covered, so it is 5 - 3 = 2.
    EXPECT_EQ(2, d.ds_offset);
    // The bottom row is -7 + 4 - 1 = -4, and the starting value is one strip below the strip of
    // that row.
    EXPECT_EQ((-4 >> d.log_strips) - 1, d.s0);
    // With strips of 8, plain division would give 0 for -4, while rounding down gives -1, the
    // strip that really holds the row.
    EXPECT_EQ(-4 >> d.log_strips, jb2FloorShift(-4, d.log_strips));
    state->free_fn(order);
  }
  {
    Jb2EncodeParams refusing = params;
    refusing.refuse_caller_order = 1;
    Region r(8, 8, {{0, 0}}, 1, 1);
    // The argument 1, where the other calls pass 0, asks to keep the caller's order, which these
    // parameters refuse with status 2.
    EXPECT_EQ(2, decideSREncodingBasic(&refusing, &r.segment, 1, &d, &order, state));
  }
  Vek_FreeVekState(&state);
}

TEST(TextRegion, EmptyRegionAndSymbolsOutsideTheDictionary) {
  if (!vtest::require_tool("jbig2dec")) return;
  vtest::VekRecorder recorder;
  Vek_State* state = vtest::make_vek_state(&recorder);
  // Two rows of two pixels in the highest bits: both black, then only the left one.
  uint32_t bits[2] = {0xC0000000u, 0x80000000u};
  Jb2Symbol symbols[1] = {{2, 2, bits, 1, 0, 0}};
  Jb2TextPageOptions options{};
  options.params = jb2DefaultTextParams();
  options.standalone = 1;
  for (uint8_t mq : {0, 1}) {
    // Dictionary and region are switched together, so one pass is all Huffman and the other all
    // MQ.
    options.params.sd_mq = options.params.tr_mq = mq;
    uint8_t* out = nullptr;
    uint64_t length = 0;
    // With a count of 0 the instance pointer may be null. The dictionary still holds one symbol,
    // and the page must come out white.
    ASSERT_EQ(0, jb2EncodeTextPage(state, 16, 8, symbols, 1, nullptr, 0, &options, &out, &length));
    EXPECT_TRUE(vtest::make_bitmap(16, 8) == vtest::jbig2dec_page(std::string(out, out + length),
                                                                  "empty" + std::to_string(mq),
                                                                  false));
    VekImage* page = nullptr;
    EXPECT_EQ(0, jb2DecodePage(state, out, length, &page));
    if (page != nullptr) {
      EXPECT_TRUE(vtest::make_bitmap(16, 8) == vtest::bitmap_of(page));
      VekImage_free(page);
    }
    // The encoded bytes belong to the caller and go back through the state's free_fn.
    state->free_fn(out);
  }
  // A copy with the same size and pixels at another address. Symbols are matched by address and
  // not by content, so an instance of it is refused.
  Jb2Symbol stranger = symbols[0];
  Jb2Instance in{1, 1, &stranger, nullptr, 0};
  uint8_t* out = nullptr;
  uint64_t length = 0;
  EXPECT_EQ(2, jb2EncodeTextPage(state, 16, 8, symbols, 1, &in, 1, &options, &out, &length));
  EXPECT_EQ(nullptr, out);
  Vek_FreeVekState(&state);
}

} // namespace
