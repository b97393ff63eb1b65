// Lossy symbol coding end to end: pages coded at qualities below 98 through tolerant matching,
// class merging, the symbol dictionary and the text region, decoded with jbig2dec.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "jbig2/err/vek_state.h"
#include "support/bilevel_support.h"
#include "support/support.h"
#include "tc_test_util.h"
#include "textcomp/exact_page.h"

namespace {

using vtest::Bitmap;

struct Coded {
  int rc = -1;
  int32_t classes_before = 0, classes_after = 0;
  uint32_t instances = 0;
  uint64_t bytes = 0;
  uint32_t dictionary_bytes = 0, region_bytes = 0; // segment data of each kind
  int region_type = -1;
  int64_t work = 0;
  Bitmap decoded;
};

// Codes a page at a quality and decodes the JBIG2 segments with jbig2dec.
Coded code_and_decode(const Bitmap& bm, int quality, const std::string& name,
                      int64_t budget = kTcMatchWork) {
  Coded c;
  Vek_State* vek = nullptr;
  EXPECT_EQ(0, Vek_InitVekState(&vek, nullptr, nullptr, nullptr, nullptr, 0, 0));
  tctest::State st;
  tctest::Page page(st.s, bm);
  TC_ExactPage out;
  c.rc = TC_BuildSymbolPage(st.s, page.image, quality, &out, budget);
  if (c.rc == 0) {
    c.classes_before = out.classes_before_merge;
    c.classes_after = out.symbol_count;
    c.instances = out.instance_count;
    c.work = out.match_work;
    uint8_t* bytes = nullptr;
    uint64_t length = 0;
    EXPECT_EQ(0, TC_EncodeSymbolSegments(st.s, &out, vek, &bytes, &length));
    TC_FreeExactPage(st.s, &out);
    c.bytes = length;
    for (const auto& seg : tctest::segments(std::string(bytes, bytes + length))) {
      if (seg.type == 0) c.dictionary_bytes += seg.length;
      if (seg.type == 6 || seg.type == 7) {
        c.region_bytes += seg.length;
        c.region_type = seg.type;
      }
    }
    const std::string dir = vtest::temp_dir();
    const std::string in = dir + "/" + name + ".jb2", dec = dir + "/" + name + "_dec.pbm";
    vtest::write_file(in, std::string(bytes, bytes + length));
    vek->free_fn(bytes);
    const auto r = vtest::run_command(
        "jbig2dec -q -e -t pbm -o " + vtest::shell_quote(dec) + " " + vtest::shell_quote(in), true);
    EXPECT_EQ(0, r.exit_code) << r.out;
    c.decoded = vtest::read_pbm(dec);
    EXPECT_EQ(bm.width, c.decoded.width);
    EXPECT_EQ(bm.height, c.decoded.height);
  }
  Vek_FreeVekState(&vek);
  return c;
}

// Pixels of the difference of two pages that survive a 1-pixel opening (ImageMagick).
long long structural_difference(const Bitmap& a, const Bitmap& b, const std::string& name) {
  const std::string dir = vtest::temp_dir();
  const std::string pa = dir + "/" + name + "_a.pbm", pb = dir + "/" + name + "_b.pbm";
  vtest::write_pbm(pa, a);
  vtest::write_pbm(pb, b);
  const auto ae = vtest::run_command("/usr/bin/compare -metric AE " + vtest::shell_quote(pa) + " " +
                                         vtest::shell_quote(pb) + " null: 2>&1",
                                     true);
  const auto r = vtest::run_command(
      "/usr/bin/convert " + vtest::shell_quote(pa) + " " + vtest::shell_quote(pb) +
          " -compose difference -composite -threshold 50% -morphology Open Square:1 "
          "-format '%[fx:round(mean*w*h)]' info:",
      true);
  EXPECT_EQ(0, r.exit_code) << r.out;
  std::printf("  %s: %s pixels differ (compare -metric AE), %s after a 1-pixel opening\n",
              name.c_str(), ae.out.c_str(), r.out.c_str());
  return std::atoll(r.out.c_str());
}

TEST(LossyCoding, PagesDecodeWithoutStructuralDifference) {
  if (!vtest::require_tool("/usr/bin/convert") || !vtest::require_tool("/usr/bin/compare") ||
      !vtest::require_tool("jbig2dec") || !vtest::require_tool("gs"))
    return;
  ASSERT_FALSE(vtest::corpus_dir().empty()) << "corpus not found";
  for (tctest::TestPage p :
       {tctest::TestPage::Ubc042, tctest::TestPage::TextPage, tctest::TestPage::NoisyScan}) {
    std::string pbm;
    const Bitmap bm = tctest::make_test_page(p, vtest::temp_dir(), &pbm);
    ASSERT_GT(bm.width, 0);
    const std::string name = std::string(tctest::page_name(p)) + "_q75";
    const Coded c = code_and_decode(bm, 75, name);
    ASSERT_EQ(0, c.rc);
    std::printf("%s quality 75: %d classes before merging, %d after, %u instances, %llu bytes "
                "(symbol dictionary %u, text region %u)\n",
                tctest::page_name(p), c.classes_before, c.classes_after, c.instances,
                static_cast<unsigned long long>(c.bytes), c.dictionary_bytes, c.region_bytes);
    EXPECT_EQ(6, c.region_type);
    EXPECT_EQ(0, structural_difference(bm, c.decoded, name));
    if (p == tctest::TestPage::Ubc042) {
      // This 200 dpi scan has 2- and 3-pixel strokes; with the thin-stroke checks of qualities
      // 50 and above a run never stands for one of another of those lengths, so most of its
      // glyphs keep classes of their own (the lossless symbol coding takes about 51 KB).
      EXPECT_LE(c.bytes, 46u * 1024);
      // Without those checks (below 50) the same glyphs share far fewer classes.
      const Coded loose = code_and_decode(bm, 49, std::string(tctest::page_name(p)) + "_q49");
      ASSERT_EQ(0, loose.rc);
      std::printf("%s quality 49: %d classes before merging, %d after, %llu bytes (symbol "
                  "dictionary %u, text region %u)\n",
                  tctest::page_name(p), loose.classes_before, loose.classes_after,
                  static_cast<unsigned long long>(loose.bytes), loose.dictionary_bytes,
                  loose.region_bytes);
      EXPECT_LT(loose.classes_after, c.classes_after);
    }
  }
}

// A page of easily confused characters in known cells: every character of every font and size
// four times, a quarter pixel apart and (but for the smallest glyphs) with a few edge pixels
// flipped, so that equal characters differ slightly as they do on a scan.
struct ConfusablePage {
  Bitmap page;
  struct Cell {
    int x, y, size; // cell box in pixels
    int key;        // font, size and character
    int glyph;      // character (and font) only: cells of one glyph at one size share a key
  };
  std::vector<Cell> cells;
};

constexpr char kChars[] = "eco0Ol1I3568,.;:asnuhbdpq9gij!|";
constexpr int kCharCount = sizeof kChars - 1;

ConfusablePage render_confusables(int dpi, const std::string& name) {
  static const char* const kFonts[] = {"Times-Roman", "Helvetica", "Courier"};
  const int sizes[] = {8, 10, 12};
  const int repeats = 4;
  const int width = dpi * 8; // 8 inches
  ConfusablePage out;
  int x = 0, y = 0, line = 0;
  int key = 0;
  for (int f = 0; f < 3; ++f)
    for (int size : sizes) {
      const int cell = size * dpi / 72 * 2;
      for (size_t ch = 0; ch + 1 < sizeof kChars; ++ch, ++key)
        for (int k = 0; k < repeats; ++k) {
          if (x + cell > width) {
            x = 0;
            y += line;
            line = 0;
          }
          line = std::max(line, cell);
          out.cells.push_back({x, y, cell, key, static_cast<int>(ch)});
          x += cell;
        }
    }
  const int height = y + line;
  std::string ps = "%!PS\n72 " + std::to_string(dpi) + " div dup scale\n";
  size_t c = 0;
  key = -1;
  for (int f = 0; f < 3; ++f)
    for (int size : sizes) {
      const int px = size * dpi / 72;
      ps +=
          "/" + std::string(kFonts[f]) + " findfont " + std::to_string(px) + " scalefont setfont\n";
      for (size_t ch = 0; ch + 1 < sizeof kChars; ++ch)
        for (int k = 0; k < repeats; ++k, ++c) {
          const auto& cl = out.cells[c];
          // Repeats a quarter pixel apart, as a scan places equal characters.
          const int bx = cl.x + cl.size / 4, by = height - (cl.y + cl.size * 7 / 10);
          ps += std::to_string(bx) + "." + std::to_string(25 * k) + " " + std::to_string(by) + "." +
                std::to_string(25 * ((k * 3) % 4)) + " moveto (" + std::string(1, kChars[ch]) +
                ") show\n";
        }
    }
  ps += "showpage\n";
  const std::string dir = vtest::temp_dir();
  const std::string src = dir + "/" + name + ".ps", pbm = dir + "/" + name + ".pbm";
  vtest::write_file(src, ps);
  const auto r = vtest::run_command("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r" +
                                        std::to_string(dpi) + " -g" + std::to_string(width) + "x" +
                                        std::to_string(height) +
                                        " -dTextAlphaBits=1 -dGraphicsAlphaBits=1 -o " +
                                        vtest::shell_quote(pbm) + " " + vtest::shell_quote(src),
                                    true);
  EXPECT_EQ(0, r.exit_code) << r.out;
  out.page = vtest::read_pbm(pbm);
  // Scan-like noise: in every repeat but the first, three edge pixels of the glyph flip.
  tctest::Lcg rng(static_cast<uint64_t>(dpi));
  Bitmap& pg = out.page;
  for (size_t i = 0; i < out.cells.size() && pg.width > 0; ++i) {
    if (i % repeats == 0) continue;
    const auto& cl = out.cells[i];
    // Bars and dots ('l', 'I', '|', '.', ...) stay clean: three flips on a 2-pixel bar make it
    // as near to the next bar as to its own character.
    int black = 0;
    for (int y = 0; y < cl.size; ++y)
      for (int x = 0; x < cl.size; ++x)
        black += pg.get(cl.x + x, cl.y + y);
    if (black < 60) continue;
    for (int flips = 0, tries = 0; flips < 3 && tries < 2000; ++tries) {
      const int x = cl.x + 1 + rng.below(cl.size - 2), y = cl.y + 1 + rng.below(cl.size - 2);
      const uint8_t v = pg.get(x, y);
      if (pg.get(x - 1, y) != v || pg.get(x + 1, y) != v || pg.get(x, y - 1) != v ||
          pg.get(x, y + 1) != v) {
        pg.set(x, y, v ^ 1);
        ++flips;
      }
    }
  }
  return out;
}

// A cell's pixels as bits, for fast distances.
std::vector<uint64_t> cell_bits(const Bitmap& page, const ConfusablePage::Cell& c) {
  std::vector<uint64_t> bits((static_cast<size_t>(c.size) * c.size + 63) / 64, 0);
  size_t i = 0;
  for (int y = 0; y < c.size; ++y)
    for (int x = 0; x < c.size; ++x, ++i)
      if (page.get(c.x + x, c.y + y)) bits[i / 64] |= uint64_t{1} << (i % 64);
  return bits;
}

std::string show(const Bitmap& page, const ConfusablePage::Cell& c) {
  std::string out = "\n";
  for (int y = 0; y < c.size; ++y) {
    std::string row;
    for (int x = 0; x < c.size; ++x)
      row += page.get(c.x + x, c.y + y) ? '#' : '.';
    if (row.find('#') != std::string::npos) out += row + "\n";
  }
  return out;
}

int64_t distance(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
  int64_t n = 0;
  for (size_t i = 0; i < a.size(); ++i)
    n += __builtin_popcountll(a[i] ^ b[i]);
  return n;
}

TEST(LossyCoding, ConfusableCharactersAreNotSubstituted) {
  if (!vtest::require_tool("gs") || !vtest::require_tool("jbig2dec")) return;
  for (int dpi : {200, 300}) {
    const std::string base = "confusable" + std::to_string(dpi);
    const ConfusablePage cp = render_confusables(dpi, base);
    ASSERT_GT(cp.page.width, 0);
    // The original cells of every key (font, size and character).
    std::map<int, std::vector<std::vector<uint64_t>>> originals;
    for (const auto& cell : cp.cells)
      originals[cell.key].push_back(cell_bits(cp.page, cell));
    auto nearest = [&](int key, const std::vector<uint64_t>& bits) {
      int64_t best = INT64_MAX;
      for (const auto& o : originals.at(key))
        best = std::min(best, distance(bits, o));
      return best;
    };
    for (int quality : {20, 49, 50, 75, 97}) {
      const Coded c = code_and_decode(cp.page, quality, base + "_q" + std::to_string(quality));
      ASSERT_EQ(0, c.rc);
      int substituted = 0;
      for (const auto& cell : cp.cells) {
        const auto bits = cell_bits(c.decoded, cell);
        // Its own cell on the page, or any cell of its character.
        const int64_t own =
            std::min(distance(bits, cell_bits(cp.page, cell)), nearest(cell.key, bits));
        // The other characters of the same font and size.
        const int first_key = cell.key - cell.glyph;
        for (int k = first_key; k < first_key + kCharCount; ++k) {
          if (k != cell.key && nearest(k, bits) < own) {
            if (quality >= 50)
              ADD_FAILURE() << "'" << kChars[cell.glyph] << "' (size " << cell.size << ", at "
                            << cell.x << "," << cell.y << ") decodes nearer to '"
                            << kChars[k - first_key] << "': " << nearest(k, bits) << " < " << own
                            << (getenv("TC_SHOW") ? show(cp.page, cell) : std::string());
            ++substituted;
            break;
          }
        }
      }
      std::printf("%d dpi quality %d: %zu characters, %d classes before merging, %d after, %llu "
                  "bytes, %d decode nearer to another character\n",
                  dpi, quality, cp.cells.size(), c.classes_before, c.classes_after,
                  static_cast<unsigned long long>(c.bytes), substituted);
      if (quality >= 50) {
        EXPECT_EQ(0, substituted) << dpi << " dpi, quality " << quality;
      }
    }
  }
}

// A dithered photograph-like page: error diffusion of a smooth grey ramp gives one component
// for nearly every few pixels. Matching them is bounded by the work budget; a page beyond it
// fails with 1 and is then coded as a generic region.
TEST(LossyCoding, DitheredPageCodesInBoundedWork) {
  const int w = 1400, h = 1100;
  Bitmap bm(w, h);
  std::vector<double> err(static_cast<size_t>(w + 2) * 2, 0.0);
  for (int y = 0; y < h; ++y) {
    double* cur = err.data() + (y % 2) * (w + 2) + 1;
    double* next = err.data() + ((y + 1) % 2) * (w + 2) + 1;
    for (int x = -1; x <= w; ++x)
      next[x] = 0.0;
    for (int x = 0; x < w; ++x) {
      const double dx = x - w / 2.0, dy = y - h / 2.0;
      const double grey = 0.06 + 0.26 * (0.5 + 0.5 * std::cos(std::sqrt(dx * dx + dy * dy) / 90.0));
      const double v = grey + cur[x];
      const int black = v > 0.5 ? 1 : 0;
      if (black) bm.set(x, y);
      const double e = v - black;
      cur[x + 1] += e * 7 / 16;
      next[x - 1] += e * 3 / 16;
      next[x] += e * 5 / 16;
      next[x + 1] += e * 1 / 16;
    }
  }
  tctest::State st;
  tctest::Page page(st.s, bm);
  const size_t components = tctest::scan_boxes(st.s, page.image).size();
  ASSERT_GT(components, 150000u);
  TC_ExactPage out;
  const int rc = TC_BuildSymbolPage(st.s, page.image, 75, &out);
  ASSERT_TRUE(rc == 0 || rc == 1) << rc;
  if (rc == 0) {
    std::printf("dithered %dx%d page, %zu components: %d classes before merging, %d after, %u "
                "instances, matching work %lld of %lld\n",
                w, h, components, out.classes_before_merge, out.symbol_count, out.instance_count,
                static_cast<long long>(out.match_work), static_cast<long long>(kTcMatchWork));
    EXPECT_EQ(components, out.instance_count);
    EXPECT_LE(out.match_work, kTcMatchWork);
    TC_FreeExactPage(st.s, &out);
  } else {
    std::printf("dithered %dx%d page, %zu components: beyond the matching work budget, coded as "
                "a generic region\n",
                w, h, components);
  }
  // With a small budget the same page stops early and asks for generic coding.
  EXPECT_EQ(1, TC_BuildSymbolPage(st.s, page.image, 75, &out, 2000000));
  std::printf("with a budget of 2,000,000 work units: falls back to generic coding\n");
}

} // namespace
