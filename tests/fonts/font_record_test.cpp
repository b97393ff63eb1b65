// Font records: cutting shown strings into codes through the codespace ranges, the widths a
// font dictionary declares, the Unicode map a record chooses, and Type 3 widths from glyph
// procedures.
#include <gtest/gtest.h>

#include "cmap_doc.h"
#include "core/dict.h"
#include "core/errors.h"
#include "core/object_load.h"
#include "core/value_access.h"
#include "fonts/char_codes.h"
#include "fonts/cmap_load.h"
#include "fonts/font_record.h"
#include "fonts/font_state.h"
#include "fonts/font_usage.h"
#include "fonts/type3_widths.h"
#include "support/cmap_host.h"
#include "support/support.h"

using namespace varnel;
using fonttest::CMapDoc;

namespace {

// One step of the cursor: the code it returned beside the raw bytes it read as a number. The two
// differ once a CMap maps the bytes, so <8140> mapped to 633 gives {633, 0x8140}. The equality
// operator lets whole vectors be compared at once.
struct Code {
  int32_t code;
  uint32_t raw;
  bool operator==(const Code& o) const { return code == o.code && raw == o.raw; }
};
// Lets a failed comparison print readable codes. Both numbers come out in hex, so an unmapped code
// of -1 is shown as ffffffff.
std::ostream& operator<<(std::ostream& os, const Code& c) {
  return os << std::hex << "{" << c.code << ", " << c.raw << "}";
}

// The codes of the bytes as the font record cuts them.
std::vector<Code> cut(CMapDoc& d, FONTINFO& fi, const std::string& bytes) {
  Value s;
  // The length is passed explicitly because the shown strings may contain zero bytes. The value
  // stays in scope until the loop ends, as the cursor reads from its string.
  PDFSTRING* str = new_string_value(s, bytes.data(), int32_t(bytes.size()));
  CODECURSOR c;
  init_code_cursor(c, str, fi);
  std::vector<Code> codes;
  int32_t code;
  // The cap of 100 codes ends the loop even if the cursor never reports the end of the string, so
  // such a fault shows up as a wrong result rather than a hang.
  while (next_char_code(c, code) && codes.size() < 100)
    codes.push_back({code, c.raw});
  (void)d;
  return codes;
}

// The encoding is pasted in as PDF text, so it can be a name such as /Identity-H or the word null
// as a placeholder to be replaced later. The extra text lands in the descendant font's dictionary,
// where /W, /DW and /DW2 belong.
std::string type0(const std::string& encoding, const std::string& descendant_extra = "") {
  return "<< /Type /Font /Subtype /Type0 /BaseFont /F /Encoding " + encoding +
         " /DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /F "
         "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> " +
         descendant_extra + " >>] >>";
}

} // namespace

TEST(CharCodes, CutByCodespaceRanges) {
  // One-byte codes run to 0x80 and two-byte codes start at 0x81, so the first byte decides the
  // length: 81 40 41 is cut into 8140 and 41. A first byte of FF fits neither range.
  const std::string mixed = "1 begincodespacerange\n<00> <80>\nendcodespacerange\n"
                            "1 begincodespacerange\n<8140> <9FFC>\nendcodespacerange\n"
                            "2 begincidchar\n<8140> 633\n<41> 34\nendcidchar\n";
  // Every two-byte value is in range but none is mapped, so codes come back as -1. An odd last
  // byte is completed with a zero: 43 becomes 0x4300.
  const std::string two = "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  // Without codespace ranges the cursor takes four bytes at a time and fills a short tail with
  // zeros, so 05 becomes 0x05000000. The result is the raw number even for <01020304>, which the
  // CMap maps to 9.
  const std::string none = "1 begincidchar\n<01020304> 9\nendcidchar\n";
  // The two-byte and four-byte ranges share first bytes, so the second byte has to decide: 81 30
  // is below the 40 that a two-byte code needs and goes on to four bytes, while 81 40 is complete
  // and maps to 5.
  const std::string four =
      "3 begincodespacerange\n<00> <80>\n<8140> <FEFE>\n<81308130> <FE39FE39>\n"
      "endcodespacerange\n1 begincidchar\n<8140> 5\nendcidchar\n";
  // The CMap text is held by reference, so the strings above must outlive the table.
  struct Case {
    const char* name;
    const std::string& cmap;
    std::string shown;
    std::vector<Code> codes;
    // Marks are expected for unmapped codes too, such as 0x42, but not for four-byte codes, which
    // lie beyond the 16-bit range scanned below.
    std::vector<int32_t> used; // raw codes marked
  } cases[] = {
      {"one and two bytes", mixed, "\x81\x40\x41", {{633, 0x8140}, {34, 0x41}}, {0x8140, 0x41}},
      {"unmapped code", mixed, "\x42", {{-1, 0x42}}, {0x42}},
      {"a byte outside every range reads one byte",
       mixed,
       "\xFF\x41",
       {{-1, 0xFF}, {34, 0x41}},
       {0xFF, 0x41}},
      {"no ranges: four bytes",
       none,
       std::string("\x01\x02\x03\x04\x05", 5),
       {{0x01020304, 0x01020304}, {0x05000000, 0x05000000}},
       {}},
      {"no ranges, short string", none, "\x01\x02", {{0x01020000, 0x01020000}}, {}},
      {"a cut two-byte code", two, "\x41\x42\x43", {{-1, 0x4142}, {-1, 0x4300}}, {0x4142, 0x4300}},
      {"four-byte codes are returned as they are",
       four,
       "\x81\x30\x81\x30\x81\x40",
       {{int32_t(0x81308130u), 0x81308130u}, {5, 0x8140}},
       {0x8140}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new document for each case keeps the marks of one case out of the next, since several
    // cases load the same CMap text.
    CMapDoc d;
    FONTINFO fi{};
    fi.encoding_cmap = d.load_text(c.cmap);
    ASSERT_NE(fi.encoding_cmap, nullptr);
    EXPECT_EQ(cut(d, fi, c.shown), c.codes);
    std::vector<int32_t> marked;
    // Scanning all 16-bit codes catches marks that should not be there as well as missing ones.
    for (int32_t code = 0; code <= 0xFFFF; ++code)
      if (bitset_test(*fi.encoding_cmap->used, code)) marked.push_back(code);
    std::sort(marked.begin(), marked.end());
    // The table lists codes in the order they are shown, while the scan finds them in ascending
    // order, so the expected list is sorted before the comparison.
    std::vector<int32_t> expected = c.used;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(marked, expected);
  }
  // A simple font reads one byte per code; Identity-H two bytes, each the CID.
  CMapDoc d;
  // Zero initialisation leaves encoding_cmap null, and that alone selects one byte per code.
  FONTINFO simple{};
  EXPECT_EQ(cut(d, simple, "\x41\xFF"), (std::vector<Code>{{0x41, 0x41}, {0xFF, 0xFF}}));
  FONTINFO identity{};
  identity.encoding_cmap = d.load_name("Identity-H");
  EXPECT_EQ(cut(d, identity, std::string("\x00\x03\x01\x09", 4)),
            (std::vector<Code>{{3, 3}, {0x109, 0x109}}));
  EXPECT_TRUE(bitset_test(*identity.encoding_cmap->used, 0x109));
}

TEST(FontRecord, GlyphWidths) {
  // In /W, "1 [500 600]" gives widths to codes 1 and 2 in turn, while "10 20 700" gives 700 to 10
  // through 20 inclusive; other codes take /DW, or 1000 without it. Reals are rounded: 100.6 reads
  // as 101, and a FirstChar of 2.5 starts at 3. LastChar 33 cuts off the third width, so code 34
  // falls back to MissingWidth.
  struct Case {
    const char* name;
    std::string font;
    std::vector<std::pair<int32_t, int32_t>> widths; // code and width
  } cases[] = {
      {"W array and range",
       type0("/Identity-H", "/W [1 [500 600] 10 20 700]"),
       {{1, 500}, {2, 600}, {3, 1000}, {10, 700}, {15, 700}, {20, 700}, {30, 1000}}},
      {"W with DW", type0("/Identity-H", "/DW 250 /W [5 [100.6]]"), {{5, 101}, {6, 250}}},
      {"Widths from FirstChar 2.5",
       "<< /Subtype /Type1 /FirstChar 2.5 /Widths [100 200.4] >>",
       {{2, 0}, {3, 100}, {4, 200}, {5, 0}}},
      {"MissingWidth outside Widths",
       "<< /Subtype /TrueType /FirstChar 32 /LastChar 33 /Widths [10 20 30] "
       "/FontDescriptor << /MissingWidth 333 >> >>",
       {{31, 333}, {32, 10}, {33, 20}, {34, 333}}},
      {"no FirstChar", "<< /Subtype /Type1 /Widths [7 8] >>", {{0, 7}, {1, 8}, {2, 0}}},
      {"simple font without Widths", "<< /Subtype /Type1 >>", {{65, kNoWidth}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMapDoc d;
    Value font = d.parse(c.font);
    FontRecord fi(d.doc(), font);
    for (auto [code, width] : c.widths)
      EXPECT_EQ(glyph_width(fi.get(), code), width) << code;
  }
  struct Bad {
    const char* name;
    std::string font;
    int32_t code;
    int error; // thrown by the record (code -1) or by glyph_width
  } bad[] = {
      {"negative FirstChar", "<< /Subtype /Type1 /FirstChar -1 /Widths [1] >>", -1, RANGECHECK},
      {"DW not a number", type0("/Identity-H", "/DW /X"), -1, TYPECHECK},
      {"DW2 element not a number", type0("/Identity-H", "/DW2 [880 /X]"), -1, TYPECHECK},
      {"W element not a number", type0("/Identity-H", "/W [/X [1]]"), 5, TYPECHECK},
      {"W second element", type0("/Identity-H", "/W [1 (a)]"), 5, TYPECHECK},
      {"W width not a number", type0("/Identity-H", "/W [1 [/X]]"), 1, TYPECHECK},
      {"Widths element", "<< /Subtype /Type1 /Widths [/X] >>", 0, TYPECHECK},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    CMapDoc d;
    Value font = d.parse(b.font);
    int code = 0;
    try {
      FontRecord fi(d.doc(), font);
      // With code -1 no width is asked for, so the error has to come from building the record. The
      // other cases name a code whose lookup reaches the faulty element.
      if (b.code >= 0) glyph_width(fi.get(), b.code);
    } catch (const VarnelError& e) {
      code = e.code;
    }
    EXPECT_EQ(code, b.error);
  }
}

// Widths arrays held as objects, and elements that are references, read as the same widths as
// the arrays written in place; a fault met through a reference is reported the same way.
TEST(FontRecord, GlyphWidthsThroughReferences) {
  struct Case {
    const char* name;
    std::string w; // the /W array (Type 0, /DW 250) or /Widths (simple font, /FirstChar 1)
    bool type0;
    std::vector<std::pair<int32_t, int32_t>> widths; // code and width
  } cases[] = {
      {"W",
       "[1 [500 600] 10 20 700 30 [1.6]]",
       true,
       {{0, 250},
        {1, 500},
        {2, 600},
        {3, 250},
        {10, 700},
        {20, 700},
        {21, 250},
        {30, 2},
        {31, 250}}},
      {"Widths", "[100 200.4 300]", false, {{0, 7}, {1, 100}, {2, 200}, {3, 300}, {4, 7}}},
  };
  // The fallbacks 250 and 7 differ from the usual 1000 and 0, so a lookup that misses the array
  // shows whether the font's own default was used.
  auto font_text = [](const Case& c, const std::string& w) {
    return c.type0 ? type0("/Identity-H", "/DW 250 /W " + w)
                   : "<< /Subtype /TrueType /FirstChar 1 /Widths " + w +
                         " /FontDescriptor << /MissingWidth 7 >> >>";
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMapDoc d;
    Value in_place = d.parse(font_text(c, c.w));
    FontRecord direct(d.doc(), in_place);
    // The same array as an object, its last element held through a reference.
    Value array = d.parse(c.w);
    // This is a C++ reference into the array, so the assignment below changes the element in
    // place. For /W the last element is the inner array [1.6]; for /Widths it is the number 300.
    PDFVALUE& last = array->u.array->elems[array->u.array->length - 1];
    // The element is stored as an object before its slot is overwritten with the reference; the
    // other order would lose its value.
    Value held_last = add_new_object(d.doc(), last);
    assign_value(last, held_last);
    Value ref = add_new_object(d.doc(), array);
    Value font = d.parse(font_text(c, "null"));
    // Replaces the null placeholder with the reference. /W belongs to the descendant font, /Widths
    // to the font itself.
    dict_put(c.type0 ? first_descendant(font) : font, c.type0 ? N_W : N_Widths, ref);
    FontRecord held(d.doc(), font);
    for (int pass = 0; pass < 2; ++pass) // the second pass reads the array resolved at the first
      for (auto [code, width] : c.widths) {
        EXPECT_EQ(glyph_width(direct.get(), code), width) << code;
        EXPECT_EQ(glyph_width(held.get(), code), width) << code;
      }
  }
  CMapDoc d;
  Value width = add_new_object(d.doc(), d.parse("/X"));
  Value font = d.parse(type0("/Identity-H", "/W [1 [null]]"));
  Value w = dict_get(first_descendant(font), N_W);
  // The inner array's only element becomes a reference to the name /X, so the fault is met only
  // when the width of code 1 is read. Code 2 still gets the default.
  assign_value(array_get(w, 1)->u.array->elems[0], width);
  FontRecord fi(d.doc(), font);
  EXPECT_EQ(glyph_width(fi.get(), 2), 1000); // outside the run
  int code = 0;
  try {
    glyph_width(fi.get(), 1);
  } catch (const VarnelError& e) {
    code = e.code;
  }
  EXPECT_EQ(code, TYPECHECK);
}

// Many fonts: each finds its own usage record (by reference and by dictionary), a record
// registered again for a font replaces the old one, and clearing the table forgets them all.
TEST(FontUsage, ManyFontsFindTheirRecords) {
  CMapDoc d;
  FONTSTATE& fonts = d.doc().fonts;
  std::vector<Value> keys;
  std::vector<FONTUSAGE*> records;
  for (int i = 0; i < 100; ++i) {
    Value dict = d.parse("<< /Type /Font >>");
    // Even indexes are keyed by the dictionary itself, odd ones by a reference to it, so the later
    // lookups of 40 and 41 cover both kinds.
    keys.push_back(i % 2 ? add_new_object(d.doc(), dict) : dict);
    records.push_back(new_font_usage(1));
    register_font_usage(d.doc(), keys.back(), records.back());
    // Every record registered so far is found after each registration.
    for (int j = 0; j <= i; j += 7)
      ASSERT_EQ(find_fontusage(fonts, keys[size_t(j)]), records[size_t(j)]) << i << " " << j;
  }
  // Same contents as the registered fonts but a separate dictionary: records are found by
  // identity, not by equal contents.
  Value other = d.parse("<< /Type /Font >>");
  EXPECT_EQ(find_fontusage(fonts, other), nullptr);
  EXPECT_EQ(find_fontusage(fonts, ref_value(999, 0, &d.doc())), nullptr);
  FONTUSAGE* fresh = new_font_usage(1);
  register_font_usage(d.doc(), keys[41], fresh);
  // Still 100, since registering a known font again replaces its record instead of adding one.
  EXPECT_EQ(fonts.font_usage_count, 100);
  EXPECT_EQ(find_fontusage(fonts, keys[41]), fresh);
  EXPECT_EQ(find_fontusage(fonts, keys[40]), records[40]);
  clear_fontusage_table(fonts);
  EXPECT_EQ(find_fontusage(fonts, keys[41]), nullptr);
  FONTUSAGE* again = new_font_usage(1);
  // The table must accept registrations again after being cleared.
  register_font_usage(d.doc(), keys[3], again);
  EXPECT_EQ(find_fontusage(fonts, keys[3]), again);
}

TEST(FontRecord, Type0Record) {
  CMapDoc d;
  Value cmap = d.stream("<< /Type /CMap >>",
                        "/WMode 1 def 1 begincodespacerange <00> <FF> endcodespacerange");
  Value tounicode = d.stream("<< >>", "1 beginbfchar <01> <0041> endbfchar");
  Value font = d.parse(type0("/Identity-V", "/DW 500 /DW2 [900 -900]"));
  dict_put(font, N_ToUnicode, tounicode);
  Value kept(font);
  FontRecord fi(d.doc(), font);
  EXPECT_EQ(font.type(), PDF_NULL); // taken over
  EXPECT_EQ(fi->wmode, 1);
  EXPECT_EQ(fi->dw, 500);
  EXPECT_EQ(fi->dw2[0], 900);
  EXPECT_EQ(fi->dw2[1], -900);
  // The same pointer, not just an equal map: loading a name twice in one document yields one
  // shared CMap.
  EXPECT_EQ(fi->encoding_cmap, d.load_name("Identity-V"));
  ASSERT_NE(fi->tounicode, nullptr);
  EXPECT_EQ(codemap_get(&fi->tounicode->codes, 1), 0x41);
  EXPECT_EQ(fi->tounicode_by_cid, 0);
  EXPECT_EQ(fi->usage, nullptr);
  // An embedded Encoding CMap gives its writing mode; the descendant's defaults stand.
  Value font2 = d.parse(type0("null"));
  // The CMap is a stream, so it is put in after parsing, over the null placeholder.
  dict_put(font2, N_Encoding, cmap);
  FontRecord fi2(d.doc(), font2);
  EXPECT_EQ(fi2->wmode, 1);
  EXPECT_EQ(fi2->dw, 1000);
  EXPECT_EQ(fi2->dw2[0], 880);
  EXPECT_EQ(fi2->dw2[1], -1000);
  // An Encoding that does not load leaves one byte per code.
  Value font3 = d.parse(type0("/No-Such-CMap"));
  FontRecord fi3(d.doc(), font3);
  EXPECT_EQ(fi3->encoding_cmap, nullptr);
  EXPECT_EQ(fi3->wmode, 0);
}

TEST(FontRecord, RegistryUnicodeForLevelU) {
  if (vtest::poppler_cmap_dir().empty()) GTEST_FAIL() << "poppler-data is not installed";
  vtest::CMapHost host;
  // The first mode must leave the host unasked and the second must ask once, which is why the
  // count after the loop is 1 and not 2.
  for (uint32_t mode : {0x05u, 0x04u}) {
    CMapDoc d(mode);
    Value font = d.parse(type0("/Identity-H"));
    FontRecord fi(d.doc(), font);
    if (mode == 0x05) {
      EXPECT_EQ(fi->tounicode, nullptr); // PDF/A-2b does not ask for Unicode
      continue;
    }
    ASSERT_NE(fi->tounicode, nullptr);
    EXPECT_EQ(fi->tounicode_by_cid, 1);
    // Identity-H makes the code equal to the CID, and the map is keyed by CID here, so 0xCD4 is
    // looked up directly.
    EXPECT_EQ(fonttest::unicode_of(*fi->tounicode, 0xCD4), u"\u65E5");
  }
  EXPECT_EQ(host.asked("Adobe-Japan1-UCS2"), 1);
}

TEST(FontRecord, SimpleFontRecord) {
  CMapDoc d(0x05);
  Value font = d.parse("<< /Subtype /TrueType /Encoding << /BaseEncoding /WinAnsiEncoding "
                       "/Differences [65 /.notdef] >> >>");
  FontRecord fi(d.doc(), font);
  EXPECT_EQ(fi->encoding_cmap, nullptr);
  EXPECT_EQ(fi->dw, kNoWidth);
  // Differences turns code 65 into .notdef, marked -1; code 66 keeps its WinAnsi glyph and stays
  // 0.
  EXPECT_EQ(fi->code_table[65], -1);
  EXPECT_EQ(fi->code_table[66], 0);
  EXPECT_EQ(fi->code_table[0x81], 0); // WinAnsi's bullet
  ASSERT_NE(fi->tounicode, nullptr);
  EXPECT_EQ(codemap_get(&fi->tounicode->codes, 66), 66);
  CMapDoc none(0x00);
  Value f1 = none.parse("<< /Subtype /Type1 /Encoding /WinAnsiEncoding >>");
  FontRecord r1(none.doc(), f1);
  EXPECT_EQ(r1->code_table[0], 0); // filled only for PDF/A-2 and later and PDF/UA-2
}

TEST(Type3, GlyphProcedureWidths) {
  // A real width is cut, not rounded, so 499.7 gives 499, unlike the /Widths entries above.
  // Procedures that yield no usable width give kNoWidth rather than an error.
  struct Case {
    const char* name;
    std::string procedure;
    int32_t width;
  } cases[] = {
      {"d0", "500 0 d0 0 0 m 10 10 l f", 500},
      {"d1", "500 0 0 0 10 10 d1 0 0 m f", 500},
      {"real d0", "499.7 0 d0", 499},
      {"no d0 or d1", "0 0 m 10 10 l f", kNoWidth},
      {"d0 without operands", "d0", kNoWidth},
      {"broken procedure", "500 0 ) d0", kNoWidth},
      {"operand of the wrong kind", "/X 0 d0", kNoWidth},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMapDoc d;
    Value proc = d.stream("<< >>", c.procedure);
    EXPECT_EQ(type3_glyph_width(d.doc(), proc), c.width);
    // Must hold after the broken procedures as well, so that nothing is carried over into the next
    // one.
    EXPECT_EQ(opp, 0);
  }
  CMapDoc d;
  // Names count up from the last number, so a, b and c get 65, 66 and 67. The name before the
  // first number has a procedure below but shifts none of them.
  Value font = d.parse("<< /Subtype /Type3 /Encoding << /Differences [/skipped 65 /a /b /c] >> "
                       "/CharProcs << >> >>");
  Value procs;
  new_dict_value(procs, 2);
  dict_put(procs, intern_name("a"), d.stream("<< >>", "600 0 d0"));
  dict_put(procs, intern_name("b"), d.stream("<< >>", "700 0 0 0 1 1 d1"));
  dict_put(procs, intern_name("skipped"), d.stream("<< >>", "1 0 d0"));
  dict_put(font, N_CharProcs, procs);
  // The record takes over the value it is given, so this copy is kept to look up the usage record
  // and to build the second record.
  Value kept(font);
  FontRecord fi(d.doc(), font);
  ASSERT_NE(fi->usage, nullptr);
  EXPECT_EQ(fi->usage, find_fontusage(d.doc().fonts, kept));
  EXPECT_EQ(fi->usage->no_program, 1);
  EXPECT_EQ(codemap_get(&fi->usage->widths, 65), 600);
  EXPECT_EQ(codemap_get(&fi->usage->widths, 66), 700);
  EXPECT_EQ(codemap_get(&fi->usage->widths, 67), kNoWidth); // no procedure
  EXPECT_EQ(codemap_get(&fi->usage->widths, 255), kNoWidth);
  // The next record of the font finds the usage record and builds none.
  Value again(kept);
  FontRecord fi2(d.doc(), again);
  EXPECT_EQ(fi2->usage, fi->usage);
  EXPECT_EQ(d.doc().fonts.font_usage_count, 1);
}
