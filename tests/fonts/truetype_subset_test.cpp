// TrueType subsetting: the subset writer on programs made here (closure over scaled and
// nested composites, cycles and deep chains, glyph 0, odd lengths, the loca format at the
// 65,535-byte bound, a loca range past glyf, the table list and directory, checksums, read
// back by fontTools), subset_fonts on documents (shared programs, short CIDToGIDMaps, simple
// fonts kept whole, unreadable programs kept, subset tags, a second run), build_cidtogidmap
// with the vertical substitutes, and SubsetFonts end to end on a CID TrueType font made from
// an installed font (qpdf, pdffonts, pdftoppm, pdftotext, fontTools).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/memstream.h"
#include "core/names.h"
#include "core/object_load.h"
#include "core/open_document.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "core/xref.h"
#include "fonts/cidtogid_map.h"
#include "fonts/font_services.h"
#include "fonts/font_state.h"
#include "fonts/font_usage.h"
#include "fonts/truetype_reader.h"
#include "fonts/truetype_subset.h"
#include "support/check_fixture.h"
#include "support/pdf_files.h"
#include "support/rewrite_driver.h"
#include "support/support.h"
#include "support/truetype_builder.h"
#include "support/value_builders.h"

using namespace varnel;
using namespace vtest::tt;

namespace {

uint32_t be32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
         uint32_t(uint8_t(s[at + 2])) << 8 | uint8_t(s[at + 3]);
}
uint32_t be16(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) << 8 | uint8_t(s[at + 1]);
}

// The tables of a written program: tag -> {offset, length}, in directory order.
struct Table {
  std::string tag;
  uint32_t checksum, offset, length;
};
std::vector<Table> directory(const std::string& font) {
  std::vector<Table> out;
  const uint32_t n = be16(font, 4);
  for (uint32_t i = 0; i < n; ++i) {
    const size_t r = 12 + 16 * i;
    out.push_back({font.substr(r, 4), be32(font, r + 4), be32(font, r + 8), be32(font, r + 12)});
  }
  return out;
}
std::string table_bytes(const std::string& font, const std::string& tag) {
  for (const Table& t : directory(font))
    if (t.tag == tag) return font.substr(t.offset, t.length);
  return "";
}
// The bytes of each glyph in a program, by its loca.
std::vector<std::string> glyphs_of(const std::string& font) {
  const std::string head = table_bytes(font, "head"), loca = table_bytes(font, "loca");
  const std::string glyf = table_bytes(font, "glyf");
  const bool short_loca = be16(head, 50) == 0;
  const size_t n = loca.size() / (short_loca ? 2 : 4) - 1;
  std::vector<std::string> out;
  for (size_t g = 0; g < n; ++g) {
    const size_t a = short_loca ? be16(loca, 2 * g) * 2 : be32(loca, 4 * g);
    const size_t b = short_loca ? be16(loca, 2 * g + 2) * 2 : be32(loca, 4 * g + 4);
    out.push_back(glyf.substr(a, b - a));
  }
  return out;
}

// Writes the subset of the program for the glyph set.
std::string subset_of(const std::string& program, const std::set<int>& used,
                      int32_t* composites = nullptr) {
  TTSTREAM ts;
  ts.program.assign(program.begin(), program.end());
  read_tt_directory(ts);
  GLYPHSET set;
  glyphset_add(set, 0); // as subset_fonts does
  for (int g : used)
    glyphset_add(set, g);
  TTSUBSET sub;
  TTGLYPHREADER reader;
  reader.set = &set;
  select_subset_tables(ts, sub, reader);
  PDFOSTREAM out;
  write_subset_font(sub, reader, out);
  if (composites) *composites = reader.composites;
  dynarray_free(set.bits);
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

// The program of the writer tests: glyph 2 is a composite with a scaled component 3, which
// holds 4 (x and y scale) and 1 (two by two); 1 has an odd length; 6 refers to itself; 5 and
// 7 are not used. Nine copied tables and four dropped ones besides cmap.
TtSpec writer_spec() {
  TtSpec s;
  s.glyph_data = {{0, simple(1)},
                  {1, u16(1) + std::string(8, '\0') + "abc"},
                  {2, composite({{0x0008, 3}})},
                  {3, composite({{0x0040, 4}, {0x0081, 1}})},
                  {4, simple(2)},
                  {5, simple(3)},
                  {6, composite({{0, 6}})},
                  {7, simple(4)}};
  for (const char* tag : {"name", "post", "OS/2", "prep", "fpgm", "cvt ", "gasp", "kern", "GSUB"})
    s.extra_tables[tag] = std::string(tag) + "-table";
  return s;
}

std::string write_temp(const std::string& name, const std::string& bytes) {
  const std::string path = vtest::temp_dir() + "/" + name;
  vtest::write_file(path, bytes);
  return path;
}

// fontTools' view of a program: numGlyphs, the table tags and the checksum check.
std::string fonttools_summary(const std::string& path) {
  const std::string script =
      "import sys, logging\n"
      "logging.disable(logging.WARNING)\n"
      "from fontTools.ttLib import TTFont\n"
      "f = TTFont(sys.argv[1], checkChecksums=2)\n"
      "print(f['maxp'].numGlyphs, len(f['loca']), ' '.join(sorted(f.keys())))\n";
  auto r = vtest::run_command(
      "/usr/bin/python3 -c " + vtest::shell_quote(script) + " " + vtest::shell_quote(path), true);
  return r.out;
}

} // namespace

TEST(SubsetWriter, KeepsUsedGlyphsAndTheirComponentsAtTheirIds) {
  const std::string source = make_tt(writer_spec());
  int32_t composites = 0;
  const std::string font = subset_of(source, {2, 6}, &composites);
  const std::vector<std::string> before = glyphs_of(source), after = glyphs_of(font);
  ASSERT_EQ(after.size(), 8u);
  EXPECT_EQ(composites, 3); // 2, 3 and 6
  for (int g : {0, 2, 3, 4, 6})
    EXPECT_EQ(after[size_t(g)], before[size_t(g)]) << "glyph " << g;
  EXPECT_EQ(after[1], before[1] + std::string(1, '\0')); // odd length: one zero byte
  EXPECT_TRUE(after[5].empty());
  EXPECT_TRUE(after[7].empty());
}

TEST(SubsetWriter, DirectoryTablesAndChecksums) {
  const std::string font = subset_of(make_tt(writer_spec()), {2});
  const std::vector<Table> dir = directory(font);
  std::vector<std::string> tags;
  for (const Table& t : dir)
    tags.push_back(t.tag);
  // Records sorted by tag; tables laid out in the output order.
  EXPECT_EQ(tags, (std::vector<std::string>{"OS/2", "cvt ", "fpgm", "glyf", "head", "hhea", "hmtx",
                                            "loca", "maxp", "name", "prep"}));
  EXPECT_EQ(be32(font, 0), 0x00010000u);
  EXPECT_EQ(be16(font, 4), 11u);
  EXPECT_EQ(be16(font, 6), 128u);
  EXPECT_EQ(be16(font, 8), 3u);
  EXPECT_EQ(be16(font, 10), 48u);
  std::vector<Table> by_offset = dir;
  std::sort(by_offset.begin(), by_offset.end(),
            [](const Table& a, const Table& b) { return a.offset < b.offset; });
  std::vector<std::string> order;
  uint32_t next = 12 + 16 * 11;
  for (const Table& t : by_offset) {
    order.push_back(t.tag);
    EXPECT_EQ(t.offset, next) << t.tag;
    next += (t.length + 3) & ~3u;
    if (t.tag != "head")
      EXPECT_EQ(
          t.checksum,
          tt_table_checksum(reinterpret_cast<const uint8_t*>(font.data()) + t.offset, t.length));
  }
  EXPECT_EQ(next, font.size());
  EXPECT_EQ(order, (std::vector<std::string>{"head", "hhea", "maxp", "OS/2", "name", "loca", "prep",
                                             "fpgm", "cvt ", "hmtx", "glyf"}));
  EXPECT_EQ(table_bytes(font, "name"), "name-table");
  EXPECT_EQ(tt_table_checksum(reinterpret_cast<const uint8_t*>(font.data()), font.size()),
            0xB1B0AFBAu);
  if (!vtest::require_tool("/usr/bin/python3")) return;
  EXPECT_EQ(fonttools_summary(write_temp("subset.ttf", font)),
            "8 9 GlyphOrder OS/2 cvt  fpgm glyf head hhea hmtx loca maxp name prep\n");
}

TEST(SubsetWriter, MetricsOfEmptyGlyphsAreZeroed) {
  // Glyph 0 and the used glyphs (with their components) keep their metrics; the others are
  // zeroed, numberOfHMetrics ends at the last glyph kept, and a long metric whose advance a
  // kept glyph past numberOfHMetrics takes keeps that advance. Writer glyphs: 2 holds 3, 4, 1.
  auto hmtx = [](std::vector<std::array<int, 2>> metrics, std::vector<int> tail) {
    std::string out;
    for (auto [advance, lsb] : metrics)
      out += u16(advance) + u16(lsb);
    for (int lsb : tail)
      out += u16(lsb);
    return out;
  };
  const std::vector<int> all = {0, 250, 500, 600, 700, 800, 900, 1000};
  const std::vector<int> bearings = {10, 11, 12, 13, 14, 15, 16, 17};
  struct Case {
    const char* name;
    std::vector<int> advances, lsbs;
    std::set<int> used;
    uint32_t metrics;
    std::string hmtx;
  } cases[] = {
      {"cut after the last kept glyph",
       all,
       bearings,
       {2},
       5,
       hmtx({{0, 10}, {250, 11}, {500, 12}, {600, 13}, {700, 14}}, {0, 0, 0})},
      {"last glyph kept",
       all,
       bearings,
       {7},
       8,
       hmtx({{0, 10}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {1000, 17}}, {})},
      {"kept glyph past the long metrics",
       {0, 250, 500, 600},
       bearings,
       {6},
       4,
       hmtx({{0, 10}, {0, 0}, {0, 0}, {600, 0}}, {0, 0, 16, 0})},
      {"table shorter than its counts",
       {0, 250, 500, 600},
       {},
       {6},
       4,
       hmtx({{0, 0}, {250, 0}, {500, 0}, {600, 0}}, {})},
  };
  for (const Case& c : cases) {
    TtSpec spec = writer_spec();
    spec.advances = c.advances;
    spec.lsbs = c.lsbs;
    const std::string font = subset_of(make_tt(spec), c.used);
    EXPECT_EQ(be16(table_bytes(font, "hhea"), 34), c.metrics) << c.name;
    EXPECT_EQ(vtest::to_hex(table_bytes(font, "hmtx")), vtest::to_hex(c.hmtx)) << c.name;
    EXPECT_EQ(tt_table_checksum(reinterpret_cast<const uint8_t*>(font.data()), font.size()),
              0xB1B0AFBAu)
        << c.name;
  }
}

TEST(SubsetWriter, LocaFormatAtTheShortBound) {
  // Glyph 1's length makes the new glyf 22 + n bytes (glyph 0 is 22 bytes).
  struct Case {
    int glyph_length;
    bool short_loca;
  } cases[] = {{65534 - 22, true}, {65536 - 22, false}, {65535 - 22, false}};
  for (const Case& c : cases) {
    TtSpec s;
    s.glyph_data = {{0, simple(1)}, {1, u16(1) + std::string(size_t(c.glyph_length - 2), 'x')}};
    const std::string font = subset_of(make_tt(s), {1});
    const std::string head = table_bytes(font, "head");
    EXPECT_EQ(be16(head, 50) == 0, c.short_loca) << c.glyph_length;
    const std::vector<std::string> g = glyphs_of(font);
    EXPECT_EQ(g[1].substr(0, size_t(c.glyph_length)), glyphs_of(make_tt(s))[1]) << c.glyph_length;
    EXPECT_EQ(tt_table_checksum(reinterpret_cast<const uint8_t*>(font.data()), font.size()),
              0xB1B0AFBAu);
  }
}

TEST(SubsetWriter, DamagedGlyphsAndDeepChains) {
  // A chain of 60 composites, each holding the next: the whole chain is kept.
  TtSpec deep;
  deep.glyphs = 64;
  deep.glyph_data[0] = simple(1);
  for (int g = 1; g < 60; ++g)
    deep.glyph_data[g] = composite({{0, g + 1}, {0x08, 63}});
  deep.glyph_data[60] = simple(2);
  deep.glyph_data[61] = simple(2);
  deep.glyph_data[63] = simple(3);
  std::vector<std::string> g = glyphs_of(subset_of(make_tt(deep), {1}));
  for (int i = 1; i <= 60; ++i)
    EXPECT_FALSE(g[size_t(i)].empty()) << i;
  EXPECT_FALSE(g[63].empty());
  EXPECT_TRUE(g[61].empty());

  // A loca range past the end of glyf is written empty; a component id beyond numGlyphs is
  // not followed.
  TtSpec s;
  s.glyph_data = {{0, simple(1)}, {1, composite({{0, 200}, {0, 2}})}, {2, simple(1)}};
  std::string program = make_tt(s);
  const Table loca = [&] {
    for (const Table& t : directory(program))
      if (t.tag == "loca") return t;
    return Table{};
  }();
  // Glyph 2's end moves past glyf: into the table's padding (its two zero bytes are copied),
  // or 1,000 bytes further (the glyph is written empty).
  const std::string last = glyphs_of(program)[2];
  const uint32_t end = be32(program, loca.offset + 12);
  for (uint32_t past : {2u, 1000u}) {
    std::string damaged = program;
    damaged.replace(loca.offset + 12, 4, u32(end + past));
    g = glyphs_of(subset_of(damaged, {1, 2}));
    EXPECT_FALSE(g[1].empty());
    EXPECT_EQ(g[2], past == 2 ? last + std::string(2, '\0') : "") << past;
  }
}

TEST(SubsetWriter, OverlappingGlyphsStayWithinABudget) {
  // A damaged loca alternating 0 and 40,000: every even glyph covers the whole glyf. The
  // copies stop at four times the source glyf (and 64 KB); later glyphs are written empty.
  TtSpec s;
  s.glyphs = 16;
  s.glyph_data = {{0, simple(1) + std::string(40000 - 22, 'x')}};
  std::string program = make_tt(s);
  for (const Table& t : directory(program))
    if (t.tag == "loca")
      for (int g = 0; g <= 16; ++g)
        program.replace(t.offset + 4 * size_t(g), 4, u32(g % 2 ? 40000 : 0));
  std::set<int> all;
  for (int g = 1; g < 16; ++g)
    all.insert(g);
  const std::vector<std::string> g = glyphs_of(subset_of(program, all));
  size_t total = 0, copies = 0;
  for (const std::string& glyph : g) {
    total += glyph.size();
    copies += glyph.size() == 40000;
  }
  EXPECT_LE(total, size_t(4 * 40000 + 65536));
  EXPECT_EQ(copies, 5u);
}

TEST(SubsetWriter, TableOrderAndChecksum) {
  auto tag = [](const char* t) {
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 |
           uint32_t(uint8_t(t[2])) << 8 | uint8_t(t[3]);
  };
  struct Case {
    const char *a, *b;
    int sign;
  } cases[] = {{"head", "hhea", -1},
               {"glyf", "loca", 1},
               {"DSIG", "kern", -1},
               {"kern", "GDEF", 1},
               {"kern", "kern", 0},
               {"cvt ", "hmtx", -1},
               {"post", "GSUB", -1},
               {"\xFF"
                "abc",
                "abcd", -1}};
  for (const Case& c : cases) {
    const int r = tt_table_order(tag(c.a), tag(c.b));
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b;
  }
  const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(tt_table_checksum(bytes, 9), 0x01020304u + 0x05060708u + 0x09000000u);
  EXPECT_EQ(tt_table_checksum(bytes, 0), 0u);
}

// ---- subset_fonts on documents --------------------------------------------------------------

namespace {

// A document of CID TrueType fonts over made programs. Objects: 1 catalog, 2 pages, 3 the
// shared program, 4 and 5 CIDFontType2 fonts with descriptors 6 and 7 (both on program 3;
// font 5 with a CIDToGIDMap stream 8 of three entries), 9 a Type 0 font over 4, 10 a simple
// TrueType font with descriptor 11 on program 12, 13 a font on an unreadable program 14.
struct SubsetDoc {
  checktest::DocPtr doc;
  std::string program;
  explicit SubsetDoc(const std::string& prog, uint32_t mode = 0) : program(prog) {
    const std::string map = std::string("\0\0\0\5\0\3", 6);
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [] /Count 0 >>",
        vtest::stream_object(
            "/Length1 " + std::to_string(prog.size()) + " /Length2 5 /Metadata 2 0 R", prog),
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Made /FontDescriptor 6 0 R "
        "/CIDToGIDMap /Identity >>",
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ABCDEF+Made /FontDescriptor 7 0 R "
        "/CIDToGIDMap 8 0 R >>",
        "<< /Type /FontDescriptor /FontName /Made /Flags 4 /FontFile2 3 0 R >>",
        "<< /Type /FontDescriptor /FontName /ABCDEF+Made /Flags 4 /FontFile2 3 0 R >>",
        vtest::stream_object("", map),
        "<< /Type /Font /Subtype /Type0 /BaseFont /Made /Encoding /Identity-H "
        "/DescendantFonts [4 0 R] >>",
        "<< /Type /Font /Subtype /TrueType /BaseFont /Simple /FontDescriptor 11 0 R >>",
        "<< /Type /FontDescriptor /FontName /Simple /Flags 4 /FontFile2 12 0 R >>",
        vtest::stream_object("", prog),
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Bad /FontDescriptor 15 0 R >>",
        vtest::stream_object("", "not a font"),
        "<< /Type /FontDescriptor /FontName /Bad /Flags 4 /FontFile2 14 0 R >>"};
    doc = checktest::open_text(vtest::make_pdf(objects), mode);
  }
  Value ref(int num) { return Value::adopt(ref_value(num, 0, doc.get())); }
  // Records the codes or CIDs as shown with the font.
  void use(int font, const std::set<int>& codes) {
    FONTUSAGE* usage = find_fontusage(doc->fonts, ref(font));
    if (!usage) {
      usage = new_font_usage(1);
      register_font_usage(*doc, ref(font), usage);
    }
    for (int c : codes)
      bitset_set(usage->used, c);
  }
  std::string data(int num) {
    Value v = ref(num);
    return vtest::stream_data(v);
  }
  std::string entry(int num, const char* key) {
    Value v = ref(num);
    resolve_ref(v);
    return checktest::entry_text(v, key);
  }
};

} // namespace

TEST(SubsetFonts, SharedProgramsMapsSimpleFontsAndTags) {
  checktest::Host host;
  SubsetDoc d(make_tt(writer_spec()));
  d.use(4, {4});       // Identity: glyph 4
  d.use(5, {1, 2, 9}); // the map: glyphs 5 and 3; CID 9 lies beyond it
  d.use(10, {7});      // a simple font: its program stays whole
  d.use(13, {1});
  d.use(9, {4}); // the Type 0 font has no descriptor: nothing
  subset_fonts(*d.doc);

  const std::string font = d.data(3);
  const std::vector<std::string> g = glyphs_of(font);
  const std::vector<std::string> before = glyphs_of(d.program);
  for (int i : {0, 1, 3, 4, 5})
    EXPECT_EQ(g[size_t(i)].substr(0, before[size_t(i)].size()), before[size_t(i)]) << i;
  for (int i : {2, 6, 7})
    EXPECT_TRUE(g[size_t(i)].empty()) << i;
  EXPECT_EQ(d.entry(3, "Length1"), std::to_string(font.size()));
  EXPECT_EQ(d.entry(3, "Length2"), "");
  EXPECT_EQ(d.entry(3, "Metadata"), "");

  EXPECT_EQ(d.data(12), d.program); // the simple font's program
  EXPECT_EQ(d.data(14), "not a font");
  EXPECT_EQ(checktest::Host::log_count("font program not subset: it cannot be read"), 1);

  // Tags: font 4 gets six letters on its BaseFont, its FontName and its Type 0 font's
  // BaseFont; font 5 keeps its own.
  const std::string base = d.entry(4, "BaseFont");
  ASSERT_EQ(base.size(), 12u) << base;
  EXPECT_EQ(base.substr(7), "+Made");
  EXPECT_EQ(d.entry(6, "FontName"), base);
  EXPECT_EQ(d.entry(9, "BaseFont"), base);
  EXPECT_EQ(d.entry(5, "BaseFont"), "/ABCDEF+Made");
  EXPECT_EQ(d.entry(13, "BaseFont"), "/Bad");

  // A second run on the same document cuts the cut program to the same bytes.
  subset_fonts(*d.doc);
  EXPECT_EQ(d.data(3), font);
  EXPECT_EQ(d.entry(4, "BaseFont"), base);
}

TEST(SubsetFonts, ProgramsOnlyOfFontsWithUsedGlyphs) {
  // Glyph 0 is kept although no text shows it.
  SubsetDoc d(make_tt(writer_spec()));
  d.use(4, {5});
  subset_fonts(*d.doc);
  std::vector<std::string> g = glyphs_of(d.data(3));
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(g[size_t(i)].empty(), i != 0 && i != 5) << i;
  // No glyph shown (nothing used, or only a CID beyond the map): the program stays.
  for (int font : {4, 5}) {
    SubsetDoc unused(make_tt(writer_spec()));
    unused.use(font, font == 5 ? std::set<int>{9} : std::set<int>{});
    subset_fonts(*unused.doc);
    EXPECT_EQ(unused.data(3), unused.program) << font;
  }
}

TEST(SubsetFonts, DirectProgramIsATypeCheck) {
  SubsetDoc d(make_tt(writer_spec()));
  Value fd = d.ref(6);
  Value direct = vtest::memory_stream(*d.doc, "<< >>", d.program);
  dict_put(fd, N_FontFile2, direct);
  d.use(4, {1});
  try {
    subset_fonts(*d.doc);
    ADD_FAILURE() << "no exception";
  } catch (const VarnelError& e) {
    EXPECT_EQ(e.code, TYPECHECK);
  }
}

// ---- build_cidtogidmap ----------------------------------------------------------------------

namespace {

// A program whose (3, 1) cmap maps U+0041..U+0043 to glyphs 1..3 and U+0061 to 4, with a GSUB
// table whose vert feature substitutes glyph 2 by 5 and 3 by 6.
std::string cmap_program(bool with_gsub) {
  TtSpec s;
  s.glyph_data = {{0, simple(1)}};
  s.cmap = {{3, 1, format4({{0x41, 0x43, 1 - 0x41}, {0x61, 0x61, 4 - 0x61}})}};
  if (with_gsub) {
    // Header, FeatureList at 10, LookupList at 24; coverage after the substitutes.
    std::string features = u16(1) + "vert" + u16(8) + u16(0) + u16(1) + u16(0);
    std::string lookups = u16(1) + u16(4) + u16(1) + u16(0) + u16(1) + u16(8);
    std::string subtable =
        u16(2) + u16(10) + u16(2) + u16(5) + u16(6) + u16(1) + u16(2) + u16(2) + u16(3);
    s.extra_tables["GSUB"] =
        u32(0x00010000) + u16(0) + u16(10) + u16(24) + features + lookups + subtable;
  }
  return make_tt(s);
}

// The map's glyph ids, CID 0 first.
std::vector<int> map_glyphs(const std::string& bytes) {
  std::vector<int> out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    out.push_back(int(be16(bytes, i)));
  return out;
}

std::vector<int> build_map(checktest::DocPtr& doc, const std::string& program,
                           const std::string& cidfont, const std::string& top, int vertical) {
  Value font = vtest::parse_value(*doc, cidfont);
  Value top_font = vtest::parse_value(*doc, top);
  if (resolved_type(top_font) == PDF_DICT) // the ToUnicode is object 3
    dict_put(top_font, N_ToUnicode, Value::adopt(ref_value(3, 0, doc.get())));
  FilterPtr<> in(
      new_memory_filter(reinterpret_cast<const uint8_t*>(program.data()), program.size()));
  build_cidtogidmap(*doc, *in, font, vertical, top_font);
  Value map = dict_get(font, N_CIDToGIDMap);
  if (resolve_ref(map) != PDF_DICT) return {-1};
  return map_glyphs(vtest::stream_data(map));
}

} // namespace

TEST(CidToGidMap, UnicodeFromTheCidOrTheTopFontsToUnicode) {
  const std::string tounicode =
      vtest::stream_object("", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                               "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
                               "3 beginbfchar <0001> <0043> <0002> <0041> <0003> <0061> endbfchar\n"
                               "endcmap CMapName currentdict /CMap defineresource pop end end\n");
  checktest::DocPtr doc =
      checktest::open_text(vtest::make_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                            "<< /Type /Pages /Kids [] /Count 0 >>", tounicode}),
                           0);
  const std::string identity =
      "<< /Subtype /CIDFontType2 /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
      "/Supplement 0 >> >>";
  // Without ToUnicode a CID is its own Unicode value: CIDs 0x41 to 0x43 and 0x61 get glyphs,
  // and the map ends with CID 0x61.
  std::vector<int> m = build_map(doc, cmap_program(false), identity, "null", 0);
  ASSERT_EQ(m.size(), 0x62u);
  EXPECT_EQ(m[0x41], 1);
  EXPECT_EQ(m[0x43], 3);
  EXPECT_EQ(m[0x61], 4);
  EXPECT_EQ(m[0x44], 0);
  EXPECT_EQ(m[1], 0);
  // Under Identity-H the top font's ToUnicode gives the CIDs' values.
  m = build_map(doc, cmap_program(false), identity, "<< /Subtype /Type0 /Encoding /Identity-H >>",
                0);
  EXPECT_EQ(m, (std::vector<int>{0, 3, 1, 4}));
  // Vertical: the vert substitutes.
  m = build_map(doc, cmap_program(true), identity, "<< /Subtype /Type0 /Encoding /Identity-V >>",
                1);
  EXPECT_EQ(m, (std::vector<int>{0, 6, 1, 4}));
  // An unreadable program leaves the entry as it is.
  m = build_map(doc, "not a font at all", identity, "null", 0);
  EXPECT_EQ(m, (std::vector<int>{-1}));
}

TEST(CidToGidMap, VertMapOnlyInItsOneForm) {
  TTSTREAM ts;
  const std::string with = cmap_program(true);
  ts.program.assign(with.begin(), with.end());
  read_tt_directory(ts);
  std::vector<uint16_t> map = read_gsub_vert_map(ts);
  ASSERT_EQ(map.size(), 65536u);
  EXPECT_EQ(map[2], 5);
  EXPECT_EQ(map[3], 6);
  EXPECT_EQ(map[4], 4);
  EXPECT_EQ(map[65535], 65535);
  // Damaged forms give no map: a second lookup index, another format, a short table.
  struct Case {
    size_t at;
    std::string bytes;
  } cases[] = {{20, u16(2)},          // two lookups in the feature
               {32, u16(2)},          // two subtables in the lookup
               {36, u16(1)},          // substitution format 1
               {46, u16(2)},          // coverage format 2
               {48, u16(3)},          // coverage count unlike the substitutes'
               {0, u32(0x00010001)}}; // another version
  for (const Case& c : cases) {
    std::string program = with;
    size_t gsub = 0;
    for (const Table& t : directory(program))
      if (t.tag == "GSUB") gsub = t.offset;
    program.replace(gsub + c.at, c.bytes.size(), c.bytes);
    TTSTREAM bad;
    bad.program.assign(program.begin(), program.end());
    read_tt_directory(bad);
    EXPECT_TRUE(read_gsub_vert_map(bad).empty()) << c.at;
  }
}

// ---- SubsetFonts end to end -----------------------------------------------------------------

namespace {

const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A page showing the text with an Identity-H Type 0 font over DejaVu Sans as CIDFontType2
// (CIDToGIDMap Identity, so CIDs are glyph ids), with /W and a ToUnicode. Objects: 5 the
// Type 0 font, 6 the CIDFont, 7 its descriptor, 8 the program, 9 the ToUnicode.
// Objects from 10 on, entries of the page and of the catalog may be added.
struct Extras {
  std::string page, catalog;
  std::vector<std::string> objects;
};
// The content showing the text with /F1 at the size, and the glyphs it shows.
std::string show_text(TTSTREAM& ts, const std::u16string& text, int size,
                      std::vector<int>* glyphs = nullptr) {
  std::string shown;
  for (char16_t u : text) {
    const int g = tt_cmap_lookup(ts, 3, 1, u);
    if (glyphs) glyphs->push_back(g);
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", g);
    shown += hex;
  }
  return "BT /F1 " + std::to_string(size) + " Tf 10 40 Td <" + shown + "> Tj ET";
}

std::string dejavu_file(const std::string& program, const std::u16string& text,
                        std::vector<int>& glyphs, const Extras& extras = {}) {
  TTSTREAM ts;
  ts.program.assign(program.begin(), program.end());
  read_tt_directory(ts);
  std::string shown, widths, bfchar;
  for (char16_t u : text) {
    const int g = tt_cmap_lookup(ts, 3, 1, u);
    glyphs.push_back(g);
    char hex[32];
    std::snprintf(hex, sizeof hex, "%04X", g);
    shown += hex;
    widths += std::to_string(g) + " [" +
              std::to_string(int(tt_glyph_width(ts, g) * ts.scale + 0.5)) + "] ";
    std::snprintf(hex, sizeof hex, "<%04X> <%04X>\n", g, unsigned(u));
    bfchar += hex;
  }
  const std::string content = "BT /F1 20 Tf 10 40 Td <" + shown + "> Tj ET";
  const std::string cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                           "/CMapName /Made def 1 begincodespacerange <0000> <FFFF> "
                           "endcodespacerange\n" +
                           std::to_string(text.size()) + " beginbfchar\n" + bfchar +
                           "endbfchar endcmap CMapName currentdict /CMap defineresource pop "
                           "end end\n";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R " + extras.catalog + " >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 100] /Resources << /Font << /F1 5 0 R "
      ">> >> /Contents 4 0 R " +
          extras.page + " >>",
      vtest::stream_object("", content),
      "<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-H "
      "/DescendantFonts [6 0 R] /ToUnicode 9 0 R >>",
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans /CIDSystemInfo << /Registry "
      "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R /CIDToGIDMap "
      "/Identity /DW 1000 /W [" +
          widths + "] >>",
      "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 "
      "1232] /ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 8 0 "
      "R >>",
      vtest::stream_object("/Filter /FlateDecode /Length1 " + std::to_string(program.size()),
                           vtest::deflate_data(program)),
      vtest::stream_object("", cmap)};
  objects.insert(objects.end(), extras.objects.begin(), extras.objects.end());
  return vtest::make_pdf(objects);
}

// The first FontFile2 program of the file, decoded (our reader finds it).
std::string first_fontfile2(const std::string& path) {
  checktest::DocPtr doc(open_document_file(path.c_str(), "", 0));
  if (!doc) return "";
  for (int32_t num = 1; num < doc->object_count; ++num) {
    Value v = Value::adopt(ref_value(num, 0, doc.get()));
    if (resolve_ref(v) != PDF_DICT) continue;
    Value ff = dict_get(v, N_FontFile2);
    if (ff.type() != PDF_NULL) return vtest::stream_data(ff);
  }
  return "";
}

std::string text_of(const std::string& path) {
  return vtest::run_command("pdftotext -layout " + vtest::shell_quote(path) + " -").out;
}

} // namespace

TEST(SubsetFontsEndToEnd, CidTrueTypeFontIsCutAndDrawsAlike) {
  for (const char* tool : {"qpdf", "pdffonts", "pdftoppm", "pdftotext"})
    if (!vtest::require_tool(tool)) return;
  const std::string program = vtest::read_file(kDejaVu);
  if (program.empty()) GTEST_SKIP() << kDejaVu << " is not installed";
  std::vector<int> glyphs;
  // Accented letters are composites in this font; the ligature too.
  const std::string in = write_temp(
      "dejavu.pdf", dejavu_file(program, u"Hallo W\u00F6rld \u00C9t\u00E9 \uFB01n", glyphs));
  const std::string out = vtest::temp_dir() + "/dejavu-subset.pdf";
  ASSERT_EQ(vtest::rewrite_pdf(in, out, {"SubsetFonts"}), 0);

  auto check = vtest::run_command("qpdf --check " + vtest::shell_quote(out), true);
  EXPECT_EQ(check.exit_code, 0) << check.out;
  const std::string fonts = vtest::run_command("pdffonts " + vtest::shell_quote(out)).out;
  EXPECT_NE(fonts.find("CID TrueType      Identity-H       yes yes yes"), std::string::npos)
      << fonts;
  EXPECT_TRUE(
      vtest::ppm_pages_match(vtest::render_page_ppm(in, 150), vtest::render_page_ppm(out, 150), 0));
  EXPECT_EQ(text_of(out), text_of(in));

  const std::string subset = first_fontfile2(out);
  ASSERT_FALSE(subset.empty());
  EXPECT_LT(subset.size() * 10, program.size());
  EXPECT_EQ(tt_table_checksum(reinterpret_cast<const uint8_t*>(subset.data()), subset.size()),
            0xB1B0AFBAu);
  const std::vector<std::string> before = glyphs_of(program), after = glyphs_of(subset);
  ASSERT_EQ(after.size(), before.size());
  for (int g : glyphs)
    EXPECT_EQ(after[size_t(g)].substr(0, before[size_t(g)].size()), before[size_t(g)]) << g;
  // A second run changes nothing in the program.
  const std::string again = vtest::temp_dir() + "/dejavu-subset2.pdf";
  ASSERT_EQ(vtest::rewrite_pdf(out, again, {"SubsetFonts"}), 0);
  EXPECT_TRUE(first_fontfile2(again) == subset);

  if (!vtest::require_tool("/usr/bin/python3")) return;
  // fontTools reads every table with its checksum checked and finds each shown glyph.
  const std::string path = write_temp("dejavu-subset.ttf", subset);
  std::string script = "import sys, logging\n"
                       "logging.disable(logging.WARNING)\n"
                       "from fontTools.ttLib import TTFont\n"
                       "f = TTFont(sys.argv[1], checkChecksums=2)\n"
                       "s = TTFont(sys.argv[2])\n"
                       "fo, so = f.getGlyphOrder(), s.getGlyphOrder()\n"
                       "for tag in f.keys(): f[tag]\n"
                       "ids = [int(a) for a in sys.argv[3:]]\n"
                       "same = all(f['glyf'][fo[g]].compile(f['glyf']) == "
                       "s['glyf'][so[g]].compile(s['glyf']) for g in ids)\n"
                       "print(f['maxp'].numGlyphs == s['maxp'].numGlyphs, len(f.reader.keys()), "
                       "same)\n";
  std::string args;
  for (int g : glyphs)
    args += " " + std::to_string(g);
  auto r = vtest::run_command("/usr/bin/python3 -c " + vtest::shell_quote(script) + " " +
                              vtest::shell_quote(path) + " " + kDejaVu + args + " 2>&1");
  EXPECT_EQ(r.out, "True 11 True\n");
}

TEST(SubsetFontsEndToEnd, FontsOfAppearancesAreCutFieldResourcesStayWhole) {
  for (const char* tool : {"qpdf", "pdftoppm"})
    if (!vtest::require_tool(tool)) return;
  const std::string program = vtest::read_file(kDejaVu);
  if (program.empty()) GTEST_SKIP() << kDejaVu << " is not installed";
  TTSTREAM ts;
  ts.program.assign(program.begin(), program.end());
  read_tt_directory(ts);
  // A widget whose appearance shows letters the page does not, with the page's font: the
  // program is cut to the glyphs of both. The same font as the only font of the form's
  // default resources stays whole (a field may later show any character).
  const std::string appearance = vtest::stream_object(
      "/Type /XObject /Subtype /Form /BBox [0 0 200 60] /Resources << /Font << /F1 5 0 R >> >>",
      show_text(ts, u"XYZ", 12));
  struct Case {
    const char* name;
    Extras extras;
    bool whole;
  } cases[] = {
      {"appearance",
       {"/Annots [10 0 R]",
        "",
        {"<< /Type /Annot /Subtype /Widget /Rect [200 10 400 70] /F 4 /P 3 0 R /AP << /N 11 0 R "
         ">> >>",
         appearance}},
       false},
      {"field resources",
       {"", "/AcroForm << /Fields [] /DR << /Font << /Helv 5 0 R >> >> >>", {}},
       true}};
  for (const Case& c : cases) {
    std::vector<int> glyphs;
    const std::string in =
        write_temp("dejavu-whole.pdf", dejavu_file(program, u"Hallo", glyphs, c.extras));
    const std::string out = vtest::temp_dir() + "/dejavu-whole-out.pdf";
    ASSERT_EQ(vtest::rewrite_pdf(in, out, {"SubsetFonts"}), 0) << c.name;
    const std::string written = first_fontfile2(out);
    if (c.whole)
      EXPECT_TRUE(written == program) << c.name << ": the program was cut";
    else
      EXPECT_LT(written.size() * 10, program.size()) << c.name << ": the program was not cut";
    EXPECT_TRUE(vtest::ppm_pages_match(vtest::render_page_ppm(in, 100),
                                       vtest::render_page_ppm(out, 100), 0))
        << c.name;
  }
}

TEST(SubsetFonts, ProgramsThatCannotBeCutStayWhole) {
  // A program without glyf (an OpenType program with CFF outlines), and one without head.
  for (const char* tag : {"glyf", "head"}) {
    std::string program = make_tt(writer_spec());
    for (size_t r = 12; r < 12 + 16 * be16(program, 4); r += 16)
      if (program.compare(r, 4, tag) == 0) program.replace(r, 4, "zzzz");
    checktest::Host host;
    SubsetDoc d(program);
    d.use(4, {1});
    subset_fonts(*d.doc);
    EXPECT_TRUE(d.data(3) == program) << tag;
    EXPECT_EQ(checktest::Host::log.find("font program not subset") != std::string::npos, true)
        << tag;
  }
}

TEST(SubsetFonts, CidSetsOfCutFontsUnderPdfA1) {
  // Under PDF/A-1 a cut CID font gets a CIDSet of the CIDs whose glyphs it has; without a
  // PDF/A-1 or PDF/E target none is written.
  for (uint32_t mode : {checktest::modes::kPdfA1b, checktest::modes::kPdfA2b}) {
    SubsetDoc d(make_tt(writer_spec()), mode);
    d.use(4, {4});
    subset_fonts(*d.doc);
    const std::string cidset = d.entry(6, "CIDSet");
    if (mode == checktest::modes::kPdfA2b) {
      EXPECT_EQ(cidset, "");
      continue;
    }
    ASSERT_FALSE(cidset.empty());
    Value fd = d.ref(6);
    Value set = dict_get(fd, N_CIDSet);
    // No map stream: every CID below numGlyphs.
    EXPECT_EQ(vtest::to_hex(vtest::stream_data(set)), "ff");
  }
}
