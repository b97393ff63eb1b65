// Damaged streams: every fixture of the region and dictionary decoders cut at every byte and
// mutated with seeded byte changes decodes to an error code or a page, under an allocation
// budget, and gives back every byte it took.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "jbig2/image/vek_image.h"
#include "jbig2/jbig2/jb2_page.h"
#include "jbig2/jbig2/jb2_textpage.h"
#include "support/jbig2_fixtures.h"
#include "support/jbig2_support.h"

namespace {

using vtest::Bytes;
using vtest::PackedBitmap;
using vtest::SegmentStream;

// Builds one small valid stream for each kind of region, then decodes it whole, shortened and
// altered. The builders write segment data by hand around code from the test encoders, except for
// text pages, which come from the library's own encoder. The list of fixtures keeps with each
// stream the offsets where a segment ends, since a cut there may leave a stream that is valid. All
// decoding goes through one helper that makes a fresh state with this limit of 524288 bytes and
// checks the balance afterwards, so a leak is reported for the decode that caused it.
constexpr uint64_t kBudget = 512u << 10;

// Cells of 3 by 2 pixels in diagonal bands: one in three is dense (4 pixels in 5 set), the others
// sparse (1 in 9). The same seed gives the same bitmap, so a failing cut or mutation can be
// repeated.
PackedBitmap pattern(int w, int h, unsigned seed) {
  PackedBitmap b = vtest::make_bitmap(w, h);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if ((x / 3 + y / 2) % 3 == 0 ? rng() % 5 != 0 : rng() % 9 == 0) b.set(x, y);
  return b;
}

Bytes genericRegion(Vek_State* state, const PackedBitmap& b, uint8_t op) {
  Bytes d;
  vtest::put_region_info(d, b.width, b.height, 0, 0, op);
  // A zero flags byte means MQ coding with template 0, which needs the four AT pairs that follow.
  d.push_back(0);
  for (int v : {3, -1, -3, -1, 2, -2, -2, -2})
    d.push_back(static_cast<uint8_t>(v));
  const Bytes code = vtest::generic_mq(state, b);
  d.insert(d.end(), code.begin(), code.end());
  return d;
}

Bytes refinementRegion(Vek_State* state, const PackedBitmap& target, const PackedBitmap& reference,
                       int t, uint8_t op) {
  vtest::RefinementParams p;
  p.gr_template = t;
  p.tpgron = true;
  if (t == 1) p.at[0] = p.at[1] = p.at[2] = p.at[3] = 0;
  Bytes d;
  vtest::put_region_info(d, target.width, target.height, 0, 0, op);
  // Bit 1 is typical prediction, on for both templates: the byte is 2 for template 0 and 3 for
  // template 1. Only template 0 is followed by AT bytes.
  d.push_back(static_cast<uint8_t>(t | 2));
  if (t == 0)
    for (int v : p.at)
      d.push_back(static_cast<uint8_t>(v));
  const Bytes code = vtest::refinement_mq(state, target, reference, p);
  d.insert(d.end(), code.begin(), code.end());
  return d;
}

Bytes halftone(Vek_State* state, bool mmr, std::vector<size_t>* ends) {
  SegmentStream st;
  st.page_info(24, 16, 0);
  const int hdpw = 3, hdph = 3, count = 4;
  // The four 3 by 3 patterns stand side by side in one bitmap of 12 by 3, the form in which a
  // pattern dictionary is coded.
  PackedBitmap collective = pattern(hdpw * count, hdph, 5);
  Bytes d = {static_cast<uint8_t>(mmr ? 1 : 0), hdpw, hdph};
  // The dictionary stores its largest pattern index, 3, and not the number of patterns.
  vtest::put_u32(d, count - 1);
  Bytes code = vtest::pattern_collective(state, collective, hdpw, mmr, 0);
  d.insert(d.end(), code.begin(), code.end());
  const uint32_t dict = st.add(16, d);
  const int hgw = 8, hgh = 5;
  std::vector<uint16_t> values(hgw * hgh);
  // The values run 0, 3, 2, 1 and repeat, so every pattern is used. Four patterns need two bit
  // planes, the 2 passed to halftone_planes.
  for (size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<uint16_t>(i * 7 % count);
  Bytes r;
  vtest::put_region_info(r, 24, 16, 0, 0, 0);
  r.push_back(mmr ? 1 : 0);
  vtest::put_u32(r, hgw);
  vtest::put_u32(r, hgh);
  vtest::put_u32(r, 0);
  vtest::put_u32(r, 0);
  // The grid vector is in 1/256 pixel, so 3 * 256 moves one pattern width a step: 8 columns cover
  // all 24 pixels, and 5 rows cover 15 of the 16 lines.
  vtest::put_u16(r, 3 * 256);
  vtest::put_u16(r, 0);
  code = vtest::halftone_planes(state, values, hgw, hgh, 2, mmr, 0);
  r.insert(r.end(), code.begin(), code.end());
  st.add(22, r, {dict});
  Bytes out = st.embedded();
  *ends = st.ends;
  ends->push_back(out.size());
  return out;
}

Bytes textPage(Vek_State* state, bool mq, std::vector<size_t>* ends) {
  // One word holds a row, leftmost pixel in the top bit: 0xF, 0x9, 0x9, 0xF is a hollow box of 4
  // by 4.
  static uint32_t bits[3][4] = {{0xF0000000u, 0x90000000u, 0x90000000u, 0xF0000000u},
                                {0x40000000u, 0xC0000000u, 0x40000000u, 0xE0000000u},
                                {0xE0000000u, 0x20000000u, 0x40000000u, 0xF0000000u}};
  Jb2Symbol symbols[3] = {
      {4, 4, bits[0], 1, 0, 0}, {3, 4, bits[1], 1, 0, 0}, {4, 4, bits[2], 1, 0, 0}};
  std::vector<Jb2Instance> instances;
  // Two lines of six symbols, 6 pixels apart and 7 down: i = 7 is symbol 1 at (7, 8). Instances
  // point into the symbols array, which must stay in place until the page is encoded.
  for (int i = 0; i < 12; ++i)
    instances.push_back({(i % 6) * 6 + 1, (i / 6) * 7 + 1, &symbols[i % 3], nullptr, 0});
  Jb2TextPageOptions options{};
  options.params = jb2DefaultTextParams();
  options.params.sd_mq = options.params.tr_mq = mq ? 1 : 0;
  uint8_t* out = nullptr;
  uint64_t length = 0;
  EXPECT_EQ(0, jb2EncodeTextPage(state, 40, 16, symbols, 3, instances.data(),
                                 static_cast<int32_t>(instances.size()), &options, &out, &length));
  // The encoder's buffer is copied first and then given back through the state's own free
  // function.
  Bytes b(out, out + length);
  state->free_fn(out);
  // Segment ends of the embedded stream: walk the headers (one-byte referred numbers).
  ends->clear();
  size_t p = 0;
  // 11 bytes is the shortest segment header: number 4, flags 1, referred count 1, page 1, data
  // length 4.
  while (p + 11 <= b.size()) {
    // The count is in the top three bits, and each referred number adds a byte before the page
    // number. For 0x40 at p = 0 the count is 2, the length is at 9 and the data starts at 13.
    const size_t referred = b[p + 5] >> 5;
    const size_t at = p + 6 + referred + 1;
    const uint32_t n =
        static_cast<uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
    p = at + 4 + n;
    ends->push_back(p);
  }
  return b;
}

struct Fixture {
  std::string name;
  Bytes bytes;
  std::vector<size_t> ends; // cut points that leave whole segments
};

std::vector<Fixture> fixtures(Vek_State* state) {
  std::vector<Fixture> out;
  const PackedBitmap a = pattern(37, 19, 1), b = pattern(37, 19, 2);
  {
    SegmentStream st;
    st.page_info(37, 19, 0);
    st.add(38, genericRegion(state, a, 0));
    out.push_back({"generic", st.embedded(), st.ends});
  }
  {
    SegmentStream st;
    st.page_info(37, 19, 0);
    Bytes d;
    vtest::put_region_info(d, 37, 19, 0, 0, 0);
    // Flag 1 selects MMR, which has no AT bytes, so the code follows directly.
    d.push_back(1);
    const Bytes code = vtest::mmr_code(state, a, false);
    d.insert(d.end(), code.begin(), code.end());
    st.add(38, d);
    out.push_back({"mmr", st.embedded(), st.ends});
  }
  for (int t : {0, 1}) {
    SegmentStream st;
    // 0x40 lets the refinement bring its own operator, 4 (REPLACE), onto the page.
    st.page_info(37, 19, 0x40);
    st.add(38, genericRegion(state, b, 0));
    st.add(42, refinementRegion(state, a, b, t, 4));
    out.push_back({"page_refinement_t" + std::to_string(t), st.embedded(), st.ends});
  }
  {
    SegmentStream st;
    st.page_info(37, 19, 0x20);
    const uint32_t base = st.add(36, genericRegion(state, b, 0));
    // The chain refines b into a with template 0 and then a back into b with template 1, so an
    // intermediate result also serves as a reference.
    const uint32_t mid = st.add(40, refinementRegion(state, a, b, 0, 0), {base});
    st.add(42, refinementRegion(state, b, a, 1, 0), {mid});
    out.push_back({"refinement_chain", st.embedded(), st.ends});
  }
  for (bool mmr : {false, true}) {
    Fixture f{mmr ? "halftone_mmr" : "halftone_mq", {}, {}};
    f.bytes = halftone(state, mmr, &f.ends);
    out.push_back(f);
  }
  for (bool mq : {true, false}) {
    Fixture f{mq ? "text_mq" : "text_huffman", {}, {}};
    f.bytes = textPage(state, mq, &f.ends);
    out.push_back(f);
  }
  for (Fixture& f : out) {
    // The stream ends after its end of page as well.
    f.ends.push_back(f.bytes.size());
    // Cut 0 gives the decoder no bytes; listing it means that either result is accepted there.
    f.ends.push_back(0);
  }
  return out;
}

// Decodes under the budget; every byte taken is given back.
int decodeOnce(const Bytes& bytes) {
  Vek_State* state = vtest::make_budget_state(nullptr, kBudget);
  EXPECT_NE(nullptr, state);
  VekImage* page = nullptr;
  const int rc = jb2DecodePage(state, bytes.data(), bytes.size(), &page);
  // The page must go back before its state is freed, or its bytes would still count as in use
  // below.
  if (page != nullptr) VekImage_free(page);
  if (rc != 0) EXPECT_EQ(nullptr, page);
  Vek_FreeVekState(&state);
  // Read after the state is gone, so an error path that drops a buffer fails here even when the
  // return code is right.
  EXPECT_EQ(0u, vtest::budget_in_use());
  return rc;
}

TEST(Robustness, FixturesDecodeUnderTheBudget) {
  vtest::VekRecorder recorder;
  // This state only encodes the fixtures. It is still alive when decodeOnce expects zero bytes in
  // use, so its memory must stay outside the budget count.
  Vek_State* state = vtest::make_vek_state(&recorder);
  for (const Fixture& f : fixtures(state)) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(0, decodeOnce(f.bytes));
    EXPECT_LT(vtest::budget_peak(), kBudget);
  }
  Vek_FreeVekState(&state);
}

TEST(Robustness, EveryCutGivesAnErrorCode) {
  vtest::VekRecorder recorder;
  Vek_State* state = vtest::make_vek_state(&recorder);
  for (const Fixture& f : fixtures(state)) {
    SCOPED_TRACE(f.name);
    for (size_t cut = 0; cut < f.bytes.size(); ++cut) {
      // The copy ends at the cut, so a read past it leaves the buffer, where a memory checker can
      // notice it; a shorter length over f.bytes would hide that.
      const Bytes part(f.bytes.begin(), f.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
      const int rc = decodeOnce(part);
      // A cut between segments leaves a shorter stream that may be whole.
      if (std::find(f.ends.begin(), f.ends.end(), cut) == f.ends.end())
        EXPECT_NE(0, rc) << "cut at " << cut;
    }
  }
  Vek_FreeVekState(&state);
}

TEST(Robustness, SeededMutationsNeverCrash) {
  vtest::VekRecorder recorder;
  Vek_State* state = vtest::make_vek_state(&recorder);
  for (const Fixture& f : fixtures(state)) {
    SCOPED_TRACE(f.name);
    // Seeding again for each fixture keeps its 1000 mutations the same when fixtures are added or
    // reordered.
    std::mt19937 rng(2026);
    int failed = 0;
    for (int i = 0; i < 1000; ++i) {
      Bytes m = f.bytes;
      const int changes = 1 + static_cast<int>(rng() % 3);
      for (int k = 0; k < changes; ++k) {
        const size_t at = rng() % m.size();
        // Either the byte is replaced or one bit is flipped. A replacement can draw the old value
        // and two flips can cancel, so a mutated stream may equal the original and decode without
        // error.
        if (rng() % 2)
          m[at] = static_cast<uint8_t>(rng());
        else
          m[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
      }
      // Either result is accepted for a single mutation; what must hold each time is checked
      // inside decodeOnce, namely no page on failure and no bytes left in use.
      failed += decodeOnce(m) != 0 ? 1 : 0;
    }
    // Most changes are noticed; some (a pixel of coded data, a spare flag bit) are not.
    EXPECT_GT(failed, 0);
  }
  Vek_FreeVekState(&state);
}

} // namespace
