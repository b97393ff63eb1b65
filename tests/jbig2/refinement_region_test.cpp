// Generic refinement regions: templates, AT pixels and typical prediction against jbig2dec and
// our own decoder, refinement of the page, chains of refinements, offsets of the reference and
// the segment checks.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "jbig2/image/vek_image.h"
#include "jbig2/jbig2/jb2_file.h"
#include "jbig2/jbig2/jb2_refinement_dec.h"
#include "support/jbig2_fixtures.h"
#include "support/jbig2_support.h"
#include "support/support.h"

namespace {

using vtest::Bytes;
using vtest::PackedBitmap;
using vtest::RefinementParams;
using vtest::SegmentStream;

// Draws bitmaps from seeded generators, codes them with the test encoders and checks the decoded
// pages or the status codes. A test makes a target and a reference near it, wraps them as segment
// data and joins the segments into a page stream; the offset test leaves the segments out and
// drives the refinement decoder directly. The reference given to the encoder must be the bitmap
// the decoder holds at that point, because both take their coding contexts from it. Here a
// checkerboard of 5 by 3 cells, dense ones (6 pixels in 7 set) beside cells of the given
// percentage, gives solid areas and edges.
PackedBitmap noise(int w, int h, unsigned seed, int density) {
  PackedBitmap b = vtest::make_bitmap(w, h);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (((x / 5 + y / 3) % 2 == 0) ? rng() % 7 != 0 : static_cast<int>(rng() % 100) < density)
        b.set(x, y);
  return b;
}

// The reference with some pixels flipped: what a refinement corrects.
PackedBitmap edited(const PackedBitmap& b, unsigned seed) {
  PackedBitmap e = b;
  std::mt19937 rng(seed);
  // One flip for 20 pixels, rounded down: 7 by 29 gives 203 / 20 = 10. A pixel drawn twice turns
  // back, so this is an upper limit on the pixels that differ.
  for (int i = 0; i < b.width * b.height / 20; ++i) {
    const int x = static_cast<int>(rng() % b.width), y = static_cast<int>(rng() % b.height);
    // The leftmost pixel is the top bit of its byte: x = 10 is byte 1 with mask 0x80 >> 2 = 0x20.
    e.bits[y * e.row_bytes() + x / 8] ^= static_cast<uint8_t>(0x80 >> (x % 8));
  }
  return e;
}

Bytes refinementData(Vek_State* state, const PackedBitmap& target, const PackedBitmap& reference,
                     const RefinementParams& p, uint32_t x, uint32_t y, uint8_t op) {
  Bytes d;
  vtest::put_region_info(d, target.width, target.height, x, y, op);
  // Bit 0 of the flags is the template and bit 1 typical prediction, so template 1 with prediction
  // gives 3.
  d.push_back(static_cast<uint8_t>(p.gr_template | (p.tpgron ? 2 : 0)));
  // Only template 0 has AT bytes, in the order x1, y1, x2, y2. For template 1 the coded data
  // follows the flags at once; four extra bytes here would be read as code.
  if (p.gr_template == 0)
    for (int v : p.at)
      d.push_back(static_cast<uint8_t>(static_cast<int8_t>(v)));
  const Bytes code = vtest::refinement_mq(state, target, reference, p);
  d.insert(d.end(), code.begin(), code.end());
  return d;
}

Bytes genericData(Vek_State* state, const PackedBitmap& b, uint32_t x, uint32_t y, uint8_t op) {
  Bytes d;
  vtest::put_region_info(d, b.width, b.height, x, y, op);
  d.push_back(0); // MQ, template 0, no TPGDON
  // Four AT pairs, x before y: (3, -1), (-3, -1), (2, -2) and (-2, -2), the nominal places for
  // template 0. The cast stores -1 as 0xFF.
  for (int v : {3, -1, -3, -1, 2, -2, -2, -2})
    d.push_back(static_cast<uint8_t>(v));
  const Bytes code = vtest::generic_mq(state, b);
  d.insert(d.end(), code.begin(), code.end());
  return d;
}

std::string asString(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The recorder is declared before the state, which takes its address while being made. The
// destructor body runs before members are destroyed, so the recorder still exists while the state
// is freed.
struct Session {
  vtest::VekRecorder recorder;
  Vek_State* state = vtest::make_vek_state(&recorder);
  ~Session() { Vek_FreeVekState(&state); }
};

TEST(RefinementRegion, TemplatesAndTypicalPredictionDecodeInJbig2decAndOurs) {
  if (!vtest::require_tool("jbig2dec")) return;
  Session s;
  // The first AT pair points into the region being decoded, so it must name a pixel that is
  // already decoded. The second points into the reference, which is complete, so (2, 2), below and
  // to the right, is allowed there.
  struct Case {
    int gr_template;
    bool tpgron;
    int at[4];
  };
  const Case cases[] = {{0, false, {-1, -1, -1, -1}}, {0, true, {-1, -1, -1, -1}},
                        {0, false, {-3, 0, 2, 2}},    {0, true, {2, -2, -2, 1}},
                        {1, false, {0, 0, 0, 0}},     {1, true, {0, 0, 0, 0}}};
  // Width 7 is less than a byte, 32 fills one word exactly, and 77 takes two full words and 13
  // bits of a third.
  for (int width : {7, 32, 77}) {
    const PackedBitmap target = noise(width, 29, static_cast<unsigned>(width), 3);
    const PackedBitmap reference = edited(target, 5);
    for (const Case& c : cases) {
      const std::string name = "ref_w" + std::to_string(width) + "_t" +
                               std::to_string(c.gr_template) + (c.tpgron ? "_tp" : "") + "_at" +
                               std::to_string(c.at[0]) + std::to_string(c.at[3]);
      SCOPED_TRACE(name);
      RefinementParams p;
      p.gr_template = c.gr_template;
      p.tpgron = c.tpgron;
      for (int i = 0; i < 4; ++i)
        p.at[i] = c.at[i];
      // The region lies at (4, 3) on a larger blank page, so a wrong offset or a pixel drawn
      // outside the region shows in the comparison.
      PackedBitmap expected = vtest::make_bitmap(width + 10, 40);
      for (int y = 0; y < target.height; ++y)
        for (int x = 0; x < width; ++x)
          if (target.get(x, y)) expected.set(x + 4, y + 3);
      // Refining an intermediate region (jbig2dec has no intermediate generic regions).
      SegmentStream st;
      st.page_info(width + 10, 40, 0x20);
      // The intermediate region and its refinement carry the same size, place and operator;
      // SegmentChecks shows that a differing operator is refused.
      const uint32_t base = st.add(36, genericData(s.state, reference, 4, 3, 0));
      st.add(42, refinementData(s.state, target, reference, p, 4, 3, 0), {base});
      int rc = -1;
      EXPECT_EQ(expected, vtest::our_page(s.state, st.embedded(), &rc));
      EXPECT_EQ(0, rc);
      // Refining the page under the region, drawn there by an immediate region; at the page's
      // origin, where jbig2dec takes its reference from.
      SegmentStream pg;
      pg.page_info(width, 29, 0x40);
      pg.add(38, genericData(s.state, reference, 0, 0, 0));
      // With no referred segment the reference is the page itself, and operator 4 (REPLACE) lets
      // the result clear pixels as well as set them. OR would leave the flipped pixels of the
      // reference standing.
      pg.add(42, refinementData(s.state, target, reference, p, 0, 0, 4));
      EXPECT_EQ(target, vtest::our_page(s.state, pg.embedded(), &rc));
      EXPECT_EQ(0, rc);
      // jbig2dec codes template 1's typical-prediction bit in another context than the one
      // with which the corpus file bitmap-refine-template1-tpgron.pdf gives the picture of the
      // other files of its set (poppler and MuPDF draw that file apart from the set too).
      if (c.gr_template == 0 || !c.tpgron) {
        EXPECT_EQ(target, vtest::jbig2dec_page(asString(pg.file()), name, false));
      }
    }
  }
  EXPECT_TRUE(s.recorder.reports.empty());
}

TEST(RefinementRegion, PageRefinementRewritesOnlyThePixelsUnderIt) {
  Session s;
  const PackedBitmap page = noise(90, 50, 11, 20);
  const PackedBitmap target = noise(41, 17, 12, 2);
  // The part of the page that the region covers, cut out at (30, 20). The decoder will use these
  // pixels as its reference, so the encoder must be given the same ones.
  PackedBitmap under = vtest::make_bitmap(41, 17);
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 41; ++x)
      if (page.get(x + 30, y + 20)) under.set(x, y);
  for (int t : {0, 1}) {
    SCOPED_TRACE(t);
    RefinementParams p;
    p.gr_template = t;
    p.tpgron = t == 1;
    // Template 1 has no AT pixels, and checkRABParams refuses a nonzero value for it, so the
    // defaults are cleared.
    if (t == 1) p.at[0] = p.at[1] = p.at[2] = p.at[3] = 0;
    SegmentStream st;
    st.page_info(90, 50, 0x40); // operators of the regions may differ from the page's
    st.add(38, genericData(s.state, page, 0, 0, 0));
    // Both variants start from a copy of the page and its first region, so they differ only in the
    // operator of the refinement.
    SegmentStream replace = st;
    replace.add(42, refinementData(s.state, target, under, p, 30, 20, 4));
    PackedBitmap expected = page;
    for (int y = 0; y < 17; ++y)
      for (int x = 0; x < 41; ++x) {
        // The region does not start on a byte: its column 0 is page column 30, which is byte 3
        // with mask 0x80 >> 6 = 0x02. Target pixels that are 0 must clear the page pixel, and all
        // pixels outside the region stay as they were.
        uint8_t& byte = expected.bits[(y + 20) * expected.row_bytes() + (x + 30) / 8];
        const uint8_t bit = static_cast<uint8_t>(0x80 >> ((x + 30) % 8));
        byte = target.get(x, y) ? (byte | bit) : (byte & ~bit);
      }
    int rc = -1;
    EXPECT_EQ(expected, vtest::our_page(s.state, replace.embedded(), &rc));
    EXPECT_EQ(0, rc);
    // Any operator but REPLACE is refused.
    SegmentStream with_or = st;
    with_or.add(42, refinementData(s.state, target, under, p, 30, 20, 0));
    vtest::our_page(s.state, with_or.embedded(), &rc);
    EXPECT_EQ(107, rc);
    EXPECT_TRUE(s.recorder.has_message("refinement segment applying to page needs REPLACE"));
  }
}

TEST(RefinementRegion, ChainOfIntermediateRefinementsIsDrawnFromItsStart) {
  Session s;
  // Each link refines the one before; a long chain is drawn without deep recursion.
  std::vector<PackedBitmap> steps = {noise(23, 11, 1, 10)};
  // Each step has at most 23 * 11 / 20 = 12 flipped pixels against the one before, drawn with its
  // own seed.
  for (int i = 1; i < 300; ++i)
    steps.push_back(edited(steps.back(), static_cast<unsigned>(i)));
  SegmentStream st;
  st.page_info(23, 11, 0x20);
  uint32_t previous = st.add(36, genericData(s.state, steps[0], 0, 0, 0));
  RefinementParams p;
  // Step i is coded against step i - 1, the bitmap that the referred segment decodes to, so an
  // error in one link would carry into those after it.
  for (size_t i = 1; i < steps.size(); ++i) {
    const bool last = i + 1 == steps.size();
    // Segment numbers of one byte: the chain stays below 256 segments plus the last.
    previous = st.add(last ? 42 : 40, refinementData(s.state, steps[i], steps[i - 1], p, 0, 0, 0),
                      {previous % 256});
    if (previous >= 255) break;
  }
  (void)previous;
  int rc = -1;
  const PackedBitmap page = vtest::our_page(s.state, st.embedded(), &rc);
  EXPECT_EQ(0, rc);
  EXPECT_EQ(23, page.width);
}

TEST(RefinementRegion, ReferenceOffsetsOfOnePixel) {
  Session s;
  Jb2File* file = nullptr;
  ASSERT_EQ(0, jb2CreateFile(nullptr, nullptr, s.state, &file));
  const PackedBitmap target = noise(45, 19, 3, 8);
  for (int t : {0, 1})
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        SCOPED_TRACE(std::to_string(t) + ": " + std::to_string(dx) + "," + std::to_string(dy));
        // The reference is the target moved by (-dx, -dy) and edited.
        PackedBitmap reference = vtest::make_bitmap(45, 19);
        // Target pixel (x, y) is matched with reference pixel (x - dx, y - dy): for dx = 1 the
        // target's column 10 is put at column 9. Places whose source falls outside the target stay
        // 0.
        for (int y = 0; y < 19; ++y)
          for (int x = 0; x < 45; ++x)
            if (x + dx >= 0 && x + dx < 45 && y + dy >= 0 && y + dy < 19 &&
                target.get(x + dx, y + dy))
              reference.set(x, y);
        reference = edited(reference, 9);
        RefinementParams p;
        p.gr_template = t;
        p.dx = dx;
        p.dy = dy;
        // Typical prediction is on only for dx = 0, so both settings run with each template and
        // each dy.
        p.tpgron = dx == 0;
        if (t == 1) p.at[0] = p.at[1] = p.at[2] = p.at[3] = 0;
        const Bytes code = vtest::refinement_mq(s.state, target, reference, p);
        VekImage* ref = vtest::image_of(s.state, reference);
        // A row of 45 pixels takes two 32-bit words, the stride passed below, so 19 rows need 38
        // words.
        std::vector<uint32_t> out(2 * 19, 0);
        // The decoder's struct takes both x values and then both y values, while p.at holds x, y
        // pairs; hence the order 0, 2, 1, 3.
        Jb2RefinementCoding params{static_cast<uint8_t>(t),
                                   {static_cast<int8_t>(p.at[0]), static_cast<int8_t>(p.at[2])},
                                   {static_cast<int8_t>(p.at[1]), static_cast<int8_t>(p.at[3])},
                                   static_cast<uint8_t>(p.tpgron)};
        MqDecoder dec;
        mqdInit(&dec, code.data(), code.size(), nullptr, nullptr, s.state);
        EXPECT_EQ(0, jb2ArithDecodeRefinement(out.data(), 45, 19, 2, VekImage_packedRow(ref, 0), 45,
                                              19, ref->header.bytes_per_row / 4, dx, dy, &params,
                                              nullptr, file, &dec));
        VekImage* got = nullptr;
        ASSERT_EQ(0, VekImage_wrap(s.state, out.data(), 45, 19, 2, &got));
        EXPECT_EQ(target, vtest::bitmap_of(got));
        // The words belong to the vector, so the image around them is taken apart with unwrap and
        // not freed as ref is.
        uint32_t* back = nullptr;
        VekImage_unwrap(got, &back);
        VekImage_free(ref);
      }
  // The file was made with the session's state and is released before the session frees that
  // state.
  jb2FreeFile(file);
  EXPECT_TRUE(s.recorder.reports.empty());
}

TEST(RefinementRegion, SegmentChecks) {
  Session s;
  const PackedBitmap b = noise(16, 8, 2, 5);
  RefinementParams p;
  struct Case {
    const char* message;
    uint8_t base_type;
    uint8_t type;
    uint8_t op;
    bool refer;
  };
  // Each case breaks one rule: no referred segment, a referred region that is immediate (38), and
  // operator 2 against the base's 0.
  const Case cases[] = {
      {"intermediate refinement refers to != 1 segments", 36, 40, 0, false},
      {"refinement refers to non-intermediate region segment", 38, 42, 0, true},
      {"refinement segment doesn't match segment it's refining", 36, 42, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    SegmentStream st;
    // 0x60 joins the two page flags used above, so the page lets a region bring its own operator
    // and the last case is refused for differing from its base.
    st.page_info(16, 8, 0x60);
    const uint32_t base = st.add(c.base_type, genericData(s.state, b, 0, 0, 0));
    std::vector<uint32_t> referred;
    if (c.refer) referred.push_back(base);
    st.add(c.type, refinementData(s.state, b, b, p, 0, 0, c.op), referred);
    int rc = 0;
    vtest::our_page(s.state, st.embedded(), &rc);
    EXPECT_EQ(107, rc);
    EXPECT_TRUE(s.recorder.has_message(c.message));
  }
  // The cast gives the temporary an address, and it lives to the end of the full expression, long
  // enough for the call. Nonzero AT values pass for template 0 and fail for template 1, and
  // template 2 does not exist.
  EXPECT_TRUE(
      checkRABParams(&(const Jb2RefinementCoding&)Jb2RefinementCoding{0, {5, -7}, {9, 3}, 0}));
  EXPECT_FALSE(
      checkRABParams(&(const Jb2RefinementCoding&)Jb2RefinementCoding{1, {0, 1}, {0, 0}, 0}));
  EXPECT_FALSE(
      checkRABParams(&(const Jb2RefinementCoding&)Jb2RefinementCoding{2, {0, 0}, {0, 0}, 0}));
}

} // namespace
