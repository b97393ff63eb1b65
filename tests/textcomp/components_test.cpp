/*
 * Checks the component scan on hand-drawn shapes, on random pages against a flood fill, and on
 * full pages against ImageMagick. A Bitmap is turned into an image by tctest::Page and scanned
 * either through scan_boxes, which gives boxes alone, or through TC_ScanComponents with a callback
 * that also sees the runs. Direct scans take in a 32-pixel border on each side, so the callbacks
 * that record positions subtract 32 to get back to image coordinates.
 */
#include "textcomp/components.h"

#include <gtest/gtest.h>

#include "support/support.h"
#include "tc_test_util.h"
#include "textcomp/tc_errors.h"

namespace {

using vtest::Bitmap;
using vtest::ComponentBox;

// The first row sets the width, so there must be at least one row and no later row may be shorter.
Bitmap from_rows(const std::vector<std::string>& rows) {
  Bitmap bm(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
  for (int y = 0; y < bm.height; ++y)
    for (int x = 0; x < bm.width; ++x)
      if (rows[y][x] == '#') bm.set(x, y);
  return bm;
}

struct ShapeCase {
  const char* name;
  std::vector<std::string> rows;
  // Each box is left, top, width, height and black pixel count: the U spans 5 by 3 and has 2 + 2 +
  // 5 = 9 pixels.
  std::vector<ComponentBox> expected;
};

TEST(Components, SmallShapes) {
  const ShapeCase cases[] = {
      {"corner touch joins", {"#.", ".#"}, {{0, 0, 2, 2, 2}}},
      {"two columns apart stay apart", {"#.#"}, {{0, 0, 1, 1, 1}, {2, 0, 1, 1, 1}}},
      {"U joined in its bottom row", {"#...#", "#...#", "#####"}, {{0, 0, 5, 3, 9}}},
      {"single pixel", {"...", ".#.", "..."}, {{1, 1, 1, 1, 1}}},
      {"last row completes", {".....", "..##."}, {{2, 1, 2, 1, 2}}},
      {"V joined at its tip", {"#...#", ".#.#.", "..#.."}, {{0, 0, 5, 3, 5}}},
      {"W: three arms, two joins", {"#.#.#", "#.#.#", "#####"}, {{0, 0, 5, 3, 11}}},
      {"nested ring and dot",
       {"#####", "#...#", "#.#.#", "#...#", "#####"},
       {{0, 0, 5, 5, 16}, {2, 2, 1, 1, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tctest::State st;
    tctest::Page page(st.s, from_rows(c.rows));
    auto expected = c.expected;
    // Sorting lets the table list its boxes in any order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, tctest::scan_boxes(st.s, page.image));
  }
}

TEST(Components, PixelsBeyondTheWidthAreIgnored) {
  tctest::State st;
  tctest::Page page(st.s, from_rows({"#.........", ".........."}));
  // Set every bit of the rest of the first row's last word, past the 10-pixel width.
  uint8_t* data = nullptr;
  ASSERT_EQ(0, PIXR_GetImageData(st.s, page.image, &data));
  tc_set_bits(data, 10, 63);
  // Columns 1 to 9 are blank, so bits read past the width would show up as a second box rather
  // than widen the first.
  EXPECT_EQ((std::vector<ComponentBox>{{0, 0, 1, 1, 1}}), tctest::scan_boxes(st.s, page.image));
}

// Runs come bottom row first, right to left, whatever order the pieces were joined in.
TEST(Components, RunsInCanonicalOrder) {
  tctest::State st;
  tctest::Page page(st.s, from_rows({"#.#.#", "#.#.#", "#####", "#...#"}));
  std::vector<std::pair<int, int>> runs; // (row, start)
  auto collect = [](IPWState*, void* user, const TcComponent& c) {
    auto* out = static_cast<std::vector<std::pair<int, int>>*>(user);
    int n = 0;
    for (const TcRun* r = c.runs; r; r = r->next, ++n)
      out->emplace_back(r->row - 32, r->start - 32);
    EXPECT_EQ(n, c.run_count);
    return 0;
  };
  int cb = 0;
  // The scan starts at the corner of the border and so takes the bordered size, 5 + 64 by 4 + 64.
  // Image pixel 0,0 is reported at 32,32.
  ASSERT_EQ(0, TC_ScanComponents(st.s, page.image->origin, 5 + 64, 4 + 64,
                                 page.image->bytes_per_line, collect, &runs, &cb));
  const std::vector<std::pair<int, int>> expected = {{3, 4}, {3, 0}, {2, 0}, {1, 4}, {1, 2},
                                                     {1, 0}, {0, 4}, {0, 2}, {0, 0}};
  EXPECT_EQ(expected, runs);
}

TEST(Components, CallbackFailureStopsTheScan) {
  tctest::State st;
  tctest::Page page(st.s, from_rows({"#.#.#"}));
  int calls = 0;
  // The three dots do not touch, so a scan that ran on would call back three times. The first
  // nonzero return must end it, and that value comes back through cb, apart from the scan's own
  // return code.
  auto stop = [](IPWState*, void* user, const TcComponent&) {
    ++*static_cast<int*>(user);
    return 77;
  };
  int cb = 0;
  EXPECT_EQ(tc_code::kCallbackFailed,
            TC_ScanComponents(st.s, page.image->origin, 5 + 64, 1 + 64, page.image->bytes_per_line,
                              stop, &calls, &cb));
  EXPECT_EQ(77, cb);
  EXPECT_EQ(1, calls);
}

// A plain flood fill as the reference: every component's box, pixel count and row runs in the
// canonical order (bottom row first, right to left), on many random pages.
struct RefComponent {
  ComponentBox box;
  std::vector<std::tuple<int, int, int>> runs; // row, start, end (image coordinates)
  // The box alone is enough to order components. Two different ones cannot have the same box: each
  // would reach all four sides of it, and 8-connected paths that cross also touch, which would
  // make them one component. Equality compares the runs as well.
  bool operator<(const RefComponent& o) const { return box < o.box; }
  bool operator==(const RefComponent& o) const = default;
};

std::vector<RefComponent> flood_fill(const Bitmap& bm) {
  // -1 marks a pixel not yet reached; other values are indices into out.
  std::vector<int> label(bm.pixels.size(), -1);
  std::vector<RefComponent> out;
  for (int y0 = 0; y0 < bm.height; ++y0)
    for (int x0 = 0; x0 < bm.width; ++x0) {
      if (!bm.get(x0, y0) || label[y0 * bm.width + x0] >= 0) continue;
      const int id = static_cast<int>(out.size());
      std::vector<std::pair<int, int>> stack = {{x0, y0}}, pixels;
      label[y0 * bm.width + x0] = id;
      while (!stack.empty()) {
        auto [x, y] = stack.back();
        stack.pop_back();
        pixels.emplace_back(x, y);
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= bm.width || ny >= bm.height || !bm.get(nx, ny)) continue;
            if (label[ny * bm.width + nx] >= 0) continue;
            // Labelling when a pixel is pushed, not when it is popped, keeps it from entering the
            // stack twice. It also disposes of the step with dx and dy both 0, whose pixel already
            // has its label.
            label[ny * bm.width + nx] = id;
            stack.emplace_back(nx, ny);
          }
      }
      // The starting extremes lie outside the page, so the first pixel replaces all four.
      int l = bm.width, t = bm.height, r = -1, b = -1;
      for (auto [x, y] : pixels)
        l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
      RefComponent c;
      c.box = {l, t, r - l + 1, b - t + 1, static_cast<int64_t>(pixels.size())};
      for (int y = b; y >= t; --y)
        for (int x = r; x >= l; --x) {
          // The box may also enclose pixels of other components, as a ring does a dot, so the
          // label decides and not the colour.
          if (label[y * bm.width + x] != id) continue;
          int s = x;
          while (s - 1 >= l && label[y * bm.width + s - 1] == id)
            --s;
          c.runs.emplace_back(y, s, x);
          // Continues left of the run just stored. For "#.##", x = 3 gives the run 2 to 3, x
          // becomes 2, and the loop goes on at 1.
          x = s;
        }
      out.push_back(std::move(c));
    }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Components, AgreeWithAFloodFill) {
  tctest::Lcg rng(2024);
  for (int trial = 0; trial < 300; ++trial) {
    // The first 150 trials stay at most 40 pixels wide, the later ones go up to 140. The fixed
    // seed gives the same pages on each run, so a failing trial number can be reproduced.
    const int w = 1 + rng.below(trial < 150 ? 40 : 140), h = 1 + rng.below(50);
    const int density = 1 + rng.below(90);
    Bitmap bm(w, h);
    for (auto& p : bm.pixels)
      p = rng.below(100) < density;
    tctest::State st;
    tctest::Page page(st.s, bm);
    std::vector<RefComponent> ours;
    auto collect = [](IPWState*, void* user, const TcComponent& c) {
      RefComponent rc;
      rc.box = {c.left - 32, c.top - 32, c.width, c.height, c.pixels};
      // The end column is inclusive, as in the flood fill: a single pixel has start equal to end.
      for (const TcRun* r = c.runs; r; r = r->next)
        rc.runs.emplace_back(r->row - 32, r->start - 32, r->end - 32);
      static_cast<std::vector<RefComponent>*>(user)->push_back(std::move(rc));
      return 0;
    };
    int cb = 0;
    ASSERT_EQ(0, TC_ScanComponents(st.s, page.image->origin, w + 64, h + 64,
                                   page.image->bytes_per_line, collect, &ours, &cb));
    std::sort(ours.begin(), ours.end());
    ASSERT_TRUE(flood_fill(bm) == ours) << "trial " << trial << ": " << w << "x" << h;
  }
}

// The component multiset equals ImageMagick's on real and synthetic pages.
class ComponentsVsImageMagick : public testing::TestWithParam<tctest::TestPage> {};

TEST_P(ComponentsVsImageMagick, SameMultiset) {
  if (!vtest::require_tool("/usr/bin/convert") || !vtest::require_tool("gs")) return;
  ASSERT_FALSE(vtest::corpus_dir().empty()) << "corpus not found";
  std::string pbm;
  const Bitmap bm = tctest::make_test_page(GetParam(), vtest::temp_dir(), &pbm);
  ASSERT_GT(bm.width, 0);
  tctest::State st;
  tctest::Page page(st.s, bm);
  const auto ours = tctest::scan_boxes(st.s, page.image);
  const auto theirs = vtest::imagemagick_components(pbm);
  // Keeps the comparison from passing on two empty or nearly empty lists.
  EXPECT_GT(ours.size(), 100u);
  EXPECT_EQ(theirs.size(), ours.size());
  EXPECT_TRUE(theirs == ours);
}

INSTANTIATE_TEST_SUITE_P(Pages, ComponentsVsImageMagick, testing::ValuesIn(tctest::kAllPages),
                         [](const auto& info) {
                           return std::string(tctest::page_name(info.param));
                         });

} // namespace
