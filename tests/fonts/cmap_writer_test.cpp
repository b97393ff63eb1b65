// The CMap writers: the char and range blocks of encoding CMaps cut to their used codes and of
// the ToUnicode CMaps built from them, the embedded "SubsetOf-" CMap streams, the "UCMap"
// ToUnicode CMaps and the ToUnicode fix. Every CMap written is read back.
#include <gtest/gtest.h>

#include "cmap_doc.h"
#include "core/errors.h"
#include "core/memstream.h"
#include "fonts/cmap_blocks.h"
#include "fonts/cmap_load.h"
#include "fonts/cmap_writer.h"
#include "fonts/font_services.h"
#include "fonts/font_usage.h"
#include "fonts/tounicode_fix.h"
#include "fonts/valuemap.h"
#include "support/cmap_host.h"
#include "support/debug_capture.h"
#include "support/support.h"
#include "support/value_builders.h"

using namespace varnel;
using fonttest::CMapDoc;

namespace {

// Turns pairs of hexadecimal digits into bytes, so "8140" becomes 0x81 0x40. The loop bound drops
// an odd last digit, and std::stoi throws when a pair does not begin with a hexadecimal digit.
std::vector<uint8_t> bytes_of(const std::string& hex) {
  std::vector<uint8_t> b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    b.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return b;
}

// A CMap made here: codespace ranges as hexadecimal bounds, code -> value, the used codes.
CMapPtr make_cmap(const std::vector<std::pair<std::string, std::string>>& ranges,
                  const std::map<int32_t, int32_t>& values, const std::vector<int32_t>& used) {
  // The length of a range is taken from its low bound alone, so both bounds need the same number
  // of digits. Ranges of different lengths may stand in one CMap, which is how the mixed one-byte
  // and two-byte cases are made.
  CMapPtr c(cmap_new());
  for (const auto& [lo, hi] : ranges) {
    const auto l = bytes_of(lo), h = bytes_of(hi);
    cmap_add_range(*c, l.data(), h.data(), int32_t(l.size()));
  }
  for (auto [code, value] : values)
    codemap_set(c->codes, code, value);
  // The used set has to exist before the loop below dereferences it. A code may be marked as used
  // without having a value; several cases depend on that difference.
  cmap_track_used(*c);
  for (int32_t code : used)
    bitset_set(*c->used, code);
  return c;
}

// Runs one writer into a memory stream and returns exactly the bytes it wrote, so a body, or the
// codespace ranges alone, can be compared as text.
std::string written(const std::function<void(FILTER&)>& write) {
  PDFOSTREAM out;
  write(out);
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

// Builds the expected text of one block, its count taken from the entries. It does not split long
// lists, and an empty list would give a block with count 0, so a case that expects no block must
// leave the call out.
std::string blocks(const char* word, const std::vector<std::string>& entries) {
  return std::to_string(entries.size()) + " begin" + word + "\n" +
         [&] {
           std::string s;
           for (const auto& e : entries)
             s += e + "\n";
           return s;
         }() +
         "end" + word + "\n";
}

// Both ends are included: codes(0, 149) gives 150 codes. The result is empty when first is greater
// than last.
std::vector<int32_t> codes(int32_t first, int32_t last) {
  std::vector<int32_t> v;
  for (int32_t c = first; c <= last; ++c)
    v.push_back(c);
  return v;
}

// The opening lines of every CMap written, and the closing one.
const std::string kOpening = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n";
const std::string kClosing = "endcmap CMapName currentdict /CMap defineresource pop end end\n";

const std::pair<std::string, std::string> kTwoBytes{"0000", "FFFF"};
const std::pair<std::string, std::string> kOneByte{"00", "FF"};

// The mapping of the used codes of a CMap.
std::map<int32_t, int32_t> used_mapping(const CMAP& cmap) {
  // A code counts only if it is both used and mapped to a value of 0 or more. A CMap without a
  // used set gives an empty map, and codes above 0xFFFF are not looked at.
  std::map<int32_t, int32_t> m;
  for (int32_t c = 0; c <= 0xFFFF; ++c)
    if (cmap.used && bitset_test(*cmap.used, c) && codemap_get(&cmap.codes, c) >= 0)
      m[c] = codemap_get(&cmap.codes, c);
  return m;
}

// Both arguments are pasted into PDF syntax as they stand: info must be a complete dictionary, and
// "#xx" in base is a name escape for the parser. The font starts with Identity-H; tests that need
// another Encoding replace it afterwards.
std::string type0_font(const std::string& base, const std::string& info) {
  return "<< /Type /Font /Subtype /Type0 /BaseFont /" + base +
         " /Encoding /Identity-H /DescendantFonts [<< /Type /Font /Subtype /CIDFontType0 "
         "/BaseFont /" +
         base + " /CIDSystemInfo " + info + " >>] >>";
}

} // namespace

// Pins the exact block text for each rule that starts, extends or ends a run, then reads the text
// back. A run holds codes whose value minus code stays the same: 0x8140 to 0x8142 with 633 to 635
// become one range, while 0x8150 with 700 stands alone as a char entry.
TEST(CMapWriter, CidBlocks) {
  // Values grow by 2 for each code, so no two neighbours form a run and each of the 150 codes
  // needs its own char entry. That is more than the 100 entries one block holds here.
  std::map<int32_t, int32_t> spread;
  for (int32_t c = 0; c < 150; ++c)
    spread[c] = 2 * c;
  // The less obvious cases: codes 10 and 12 with 100 and 102 join across 11 only while 11 is
  // unused; 0x80FF and 0x8100 stay apart despite values 2 and 3, because the high byte changes;
  // and 0x90, outside both codespace ranges, is still written with one byte.
  struct Case {
    const char* name;
    CMapPtr cmap;
    std::string text; // after the codespace ranges
  } cases[] = {
      {"char entries before range entries",
       make_cmap({{"8140", "9FFC"}},
                 {{0x8140, 633}, {0x8141, 634}, {0x8142, 635}, {0x8150, 700}, {0x8151, 1}},
                 {0x8140, 0x8141, 0x8142, 0x8150}),
       blocks("cidchar", {"<8150> 700"}) + blocks("cidrange", {"<8140><8142> 633"})},
      {"150 codes in two blocks", make_cmap({kOneByte}, spread, codes(0, 149)), ""},
      {"a run spans an unused code",
       make_cmap({kOneByte}, {{10, 100}, {11, 555}, {12, 102}}, {10, 12}),
       blocks("cidrange", {"<0A><0C> 100"})},
      {"a shown code without a mapping ends a run",
       make_cmap({kOneByte}, {{10, 100}, {12, 102}}, {10, 11, 12}),
       blocks("cidchar", {"<0A> 100", "<0C> 102"})},
      {"runs stop at a block of 256 codes",
       make_cmap({kTwoBytes}, {{0x80FE, 1}, {0x80FF, 2}, {0x8100, 3}, {0x8101, 4}},
                 codes(0x80FE, 0x8101)),
       blocks("cidrange", {"<80FE><80FF> 1", "<8100><8101> 3"})},
      {"each code with its own length",
       make_cmap({{"00", "80"}, {"8140", "9FFC"}}, {{0x41, 5}, {0x42, 6}, {0x8140, 7}, {0x90, 8}},
                 {0x41, 0x42, 0x8140, 0x90}),
       blocks("cidchar", {"<90> 8", "<8140> 7"}) + blocks("cidrange", {"<41><42> 5"})},
      {"unmapped and unused codes are left out", make_cmap({kTwoBytes}, {{1, -1}, {2, 9}}, {1, 3}),
       ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = written([&](FILTER& out) { write_cid_cmap_body(*c.cmap, out); });
    const std::string ranges = written([&](FILTER& out) { write_codespace_ranges(*c.cmap, out); });
    // The body must open with the same codespace text that the separate range writer gives. It is
    // then cut off, so the cases list only their blocks.
    ASSERT_EQ(text.substr(0, ranges.size()), ranges);
    // This case is checked by its block borders instead of its full text. The second block starts
    // at entry 100, which is code 0x64 with value 200, and holds the remaining 50. No range block
    // may appear.
    if (std::string(c.name) == "150 codes in two blocks") {
      EXPECT_NE(text.find("100 begincidchar\n<00> 0\n"), std::string::npos) << text;
      EXPECT_NE(text.find("endcidchar\n50 begincidchar\n<64> 200\n"), std::string::npos);
      EXPECT_EQ(text.find("cidrange"), std::string::npos);
    } else {
      EXPECT_EQ(text.substr(ranges.size()), c.text);
    }
    // Read back, the used codes map as before.
    CMapDoc d;
    CMAP* back = d.load_text(text);
    ASSERT_NE(back, nullptr);
    // Only used codes are compared, since a run may give an unused code another value: with
    // <0A><0C> 100, code 11 reads back as 101 although the source CMap has 555.
    for (auto [code, value] : used_mapping(*c.cmap))
      EXPECT_EQ(codemap_get(&back->codes, code), value) << code;
    EXPECT_EQ(back->range_count, c.cmap->range_count);
  }
  // Each bound keeps the byte length of its own range, so one-byte and two-byte ranges stand side
  // by side in one block. No used code is needed for the ranges to be written.
  EXPECT_EQ(written([&](FILTER& out) {
              write_codespace_ranges(*make_cmap({{"00", "80"}, {"8140", "9FFC"}}, {}, {}), out);
            }),
            "2 begincodespacerange\n<00><80>\n<8140><9FFC>\nendcodespacerange\n");
}

// Joins two maps, code to CID and CID to Unicode: code 1 gives CID 10, which is <000A>, which
// gives <0041>. Runs are formed on the joined result, so neither input CMap shows them directly.
TEST(CMapWriter, BfBlocks) {
  // Codes to CIDs, and CIDs to Unicode values of one, two and more units.
  CMapPtr enc = make_cmap({kTwoBytes},
                          {{1, 10}, {2, 11}, {3, 12}, {4, 13}, {5, 20}, {6, 21}, {7, 22}, {8, 30}},
                          codes(1, 9));
  CMapDoc d;
  CMAP* ucs = d.load_text("1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
                          "7 beginbfchar\n<000A> <0041>\n<000B> <0042>\n<000C> <D835DC00>\n"
                          "<000D> <0044>\n<0014> <00FE>\n<0015> <00FF>\n<0016> <0100>\n"
                          "endbfchar\n1 beginbfchar\n<001E> <00660066>\nendbfchar\n",
                          0);
  ASSERT_NE(ucs, nullptr);
  const std::string text = written([&](FILTER& out) { write_bf_cmap_body(*enc, *ucs, out); });
  // Code 4 with 0044 would continue the run 0041, 0042, but code 3 lies between them with a value
  // of two units and ends it. Codes 5 and 6 end their range at 00FF, because the next value, 0100,
  // changes the high byte; code 7 therefore becomes a char entry.
  EXPECT_EQ(text, "1 begincodespacerange\n<0000><FFFF>\nendcodespacerange\n" +
                      blocks("bfchar", {"<0003><D835DC00>", "<0004><0044>", "<0007><0100>",
                                        "<0008><00660066>"}) +
                      blocks("bfrange", {"<0001><0002><0041>", "<0005><0006><00FE>"}));
  CMAP* back = d.load_text(text, 0);
  for (int32_t code = 1; code <= 8; ++code)
    EXPECT_EQ(fonttest::unicode_of(*back, code),
              fonttest::unicode_of(*ucs, codemap_get(&enc->codes, code)))
        << code;
  // Code 9 is marked as used but has no CID, so it must be missing from the written CMap and read
  // back as an empty string.
  EXPECT_EQ(fonttest::unicode_of(*back, 9), u"");
}

// Checks the stream dictionary and the PostScript program against each other, since both carry the
// name, the Supplement and the writing mode, and then reads the stream back as an Encoding.
TEST(CMapWriter, EncodingCMapStream) {
  // The Supplement cases fix its conversion: 2.6 is rounded to 3, a missing entry counts as 0, and
  // a name in its place throws TYPECHECK. An error of 0 means that nothing may be thrown.
  struct Case {
    const char* name;
    std::string info;
    int32_t wmode;
    int error;
    int32_t supplement;
  } cases[] = {
      {"horizontal", "<< /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >>", 0, 0, 2},
      {"vertical", "<< /Registry (Adobe) /Ordering (Japan1) /Supplement 2.6 >>", 1, 0, 3},
      {"missing Supplement", "<< /Registry (Adobe) /Ordering (Japan1) >>", 0, 0, 0},
      {"Supplement of another kind", "<< /Registry (Adobe) /Ordering (Japan1) /Supplement /X >>", 0,
       TYPECHECK, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMapDoc d;
    CMapPtr cmap = make_cmap({{"00", "80"}, {"8140", "9FFC"}},
                             {{0x41, 34}, {0x8140, 633}, {0x8141, 634}}, {0x41, 0x8140, 0x8141});
    cmap->wmode = c.wmode;
    Value font = d.parse(type0_font("HeiseiMin-W3", c.info));
    Value ref;
    int error = 0;
    try {
      write_encoding_cmap(d.doc(), ref, "SubsetOf-", font, *cmap);
    } catch (const VarnelError& e) {
      error = e.code;
    }
    EXPECT_EQ(error, c.error);
    if (error) {
      // A failed write must leave no reference behind in the CMap, or a later call could take the
      // stream for already written.
      EXPECT_EQ(cmap->written.type, PDF_NULL);
      continue;
    }
    ASSERT_EQ(ref.type(), PDF_REF);
    // A copy is resolved, so that ref itself stays an indirect reference for the load and the
    // comparison further down.
    Value stream(ref);
    resolve_ref(stream);
    EXPECT_EQ(fonttest::name_of(stream, N_Type), "CMap");
    EXPECT_EQ(fonttest::name_of(stream, N_CMapName), "SubsetOf-HeiseiMin-W3");
    Value info = dict_get(stream, N_CIDSystemInfo);
    EXPECT_EQ(dict_get(info, N_Supplement)->u.i, c.supplement);
    EXPECT_EQ(dict_get(stream, N_WMode)->u.i, c.wmode);
    const std::string text = vtest::stream_data(stream);
    // The program states /WMode for the vertical case only; for the horizontal one the codespace
    // ranges follow /CMapType directly.
    EXPECT_TRUE(text.starts_with(kOpening +
                                 "/CIDSystemInfo 3 dict dup begin\n/Registry(Adobe)def\n"
                                 "/Ordering(Japan1)def\n/Supplement " +
                                 std::to_string(c.supplement) +
                                 " def\nend def\n/CMapName /SubsetOf-HeiseiMin-W3 def\n"
                                 "/CMapType 1 def\n" +
                                 (c.wmode ? "/WMode 1 def\n" : "") + "2 begincodespacerange\n"))
        << text;
    // Code 0x41 has no neighbour and is written as a one-byte char entry, while 0x8140 and 0x8141
    // with 633 and 634 form a two-byte range.
    EXPECT_NE(text.find("<41> 34\n"), std::string::npos);
    EXPECT_NE(text.find("<8140><8141> 633\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with(kClosing));
    // Read back through the cache as an embedded CMap: the same mapping and writing mode.
    CMAP* back = load_cmap(d.doc(), d.doc().fonts.cmaps, ref, 1);
    ASSERT_NE(back, nullptr);
    // The left side holds the used codes of the source and the right side every mapped code found
    // in the result, so an extra code in the written CMap fails here as well as a lost one.
    EXPECT_EQ(used_mapping(*cmap), fonttest::mapped_codes(*back));
    EXPECT_EQ(back->wmode, c.wmode);
    // Written once.
    Value again;
    // The second call gets the same CMap and must give back the first reference instead of adding
    // another stream to the document.
    write_encoding_cmap(d.doc(), again, "SubsetOf-", font, *cmap);
    EXPECT_TRUE(values_equal(again, ref));
  }
  // A long font name is cut with the prefix to 255 bytes.
  CMapDoc d;
  CMapPtr cmap = make_cmap({kOneByte}, {{1, 1}}, {1});
  // This CIDSystemInfo has neither Registry nor Ordering, and the write must still succeed. Of the
  // 300 letters 251 remain, since the prefix "CID-" takes 4 of the 255 bytes.
  Value font = d.parse(type0_font(std::string(300, 'N'), "<< /Supplement 0 >>"));
  Value ref;
  write_encoding_cmap(d.doc(), ref, "CID-", font, *cmap);
  EXPECT_EQ(fonttest::name_of(ref, N_CMapName), "CID-" + std::string(251, 'N'));
  // The program names the CMap with the bytes of its dictionary's name: PostScript has no
  // "#xx" escapes, so bytes above 127 stand as they are; a delimiter keeps the escape.
  const struct {
    // The escape #28 is a left parenthesis, which would open a string in PostScript if it stood
    // there as a plain byte. In the expected text the space after \xda matters to C++: a
    // hexadecimal digit right behind it would be read as part of the escape.
    std::string base, in_program;
  } names[] = {{"#ba#da", "/CMapName /CID-\xba\xda def\n"},
               {"A#28B", "/CMapName /CID-A#28B def\n"}};
  for (const auto& n : names) {
    // Each name gets its own document and its own CMap, because a CMap that has been written once
    // gives back its first stream and would hide the second name.
    CMapDoc e;
    CMapPtr one = make_cmap({kOneByte}, {{1, 1}}, {1});
    Value f = e.parse(type0_font(n.base, "<< /Supplement 0 >>"));
    Value written;
    write_encoding_cmap(e.doc(), written, "CID-", f, *one);
    Value stream(written);
    resolve_ref(stream);
    EXPECT_NE(vtest::stream_data(stream).find(n.in_program), std::string::npos) << n.base;
  }
}

// Follows the steps a document takes: load the Encoding of each font, mark the shown codes, list
// the font in type0_cmaps, then cut them together. Four fonts cover a shared Encoding, the
// built-in Identity and a CMap with three-byte codes.
TEST(CMapSubset, Type0Fonts) {
  CMapDoc d;
  Value shared = d.stream("<< /Type /CMap >>", "1 begincodespacerange <00> <FF> endcodespacerange\n"
                                               "1 begincidrange <20> <7E> 3 endcidrange\n");
  // One three-byte codespace range is enough to leave this CMap whole, although the codes marked
  // below are single bytes with a mapping.
  Value wide = d.stream("<< /Type /CMap >>",
                        "2 begincodespacerange <00> <80> <810000> <FEFFFF> endcodespacerange\n"
                        "1 begincidrange <20> <7E> 3 endcidrange\n");
  const std::string info = "<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>";
  Value f1 = d.parse(type0_font("First", info));
  Value f2 = d.parse(type0_font("Second", info));
  Value f3 = d.parse(type0_font("Identity", info));
  Value f4 = d.parse(type0_font("Wide", info));
  dict_put(f1, N_Encoding, shared);
  dict_put(f2, N_Encoding, shared);
  dict_put(f4, N_Encoding, wide);
  FONTSTATE& fonts = d.doc().fonts;
  // The codes must be marked on the CMap that the cache returns, because subset_type0_cmaps gets
  // only the document and finds the used codes from there.
  for (PDFVALUE* f : {&f1.get(), &f2.get(), &f3.get(), &f4.get()}) {
    Value enc = dict_get(*f, N_Encoding);
    CMAP* cmap = load_cmap(d.doc(), fonts.cmaps, enc, 1);
    ASSERT_NE(cmap, nullptr);
    for (int32_t code : {0x41, 0x42, 0x60})
      bitset_set(*cmap->used, code);
    // The count serves as the index of the new slot and is raised in the same expression, so the
    // array and its count stay in step. The order of the list matters: the new CMap is named after
    // the first font that uses it.
    copy_value(dynarray_grow_value(fonts.type0_cmaps, fonts.type0_cmap_count++), *f);
  }
  subset_type0_cmaps(d.doc());
  Value e1 = dict_get(f1, N_Encoding), e2 = dict_get(f2, N_Encoding);
  ASSERT_EQ(e1.type(), PDF_REF);
  EXPECT_TRUE(values_equal(e1, e2)); // one "SubsetOf-" object for the shared Encoding
  EXPECT_EQ(fonttest::name_of(e1, N_CMapName), "SubsetOf-First");
  EXPECT_EQ(name_id(dict_get(f3, N_Encoding)), N_Identity_H); // Identity: no code map
  Value e4 = dict_get(f4, N_Encoding);
  EXPECT_TRUE(values_equal(e4, wide)); // three-byte codes: never cut
  EXPECT_EQ(dict_get(f1, N_ToUnicode).type(), PDF_NULL);
  // The source maps 0x20 to 3, so 0x41 gives 3 + 33 = 36 and 0x60 gives 3 + 64 = 67. Since 67 - 36
  // equals 0x60 - 0x41, one range covers all three shown codes.
  const std::string text = vtest::stream_data(e1);
  // Code 0x60 continues the run of 0x41 and 0x42 across the codes not shown.
  EXPECT_NE(text.find("endcodespacerange\n" + blocks("cidrange", {"<41><60> 36"}) + "endcmap"),
            std::string::npos)
      << text;
}

// An Identity-H font with a Japan1 collection gets a ToUnicode CMap in the first mode and none in
// the second. Its codes are CIDs, so their Unicode values have to come from the collection's
// CMaps, which the host supplies from poppler-data.
TEST(CMapSubset, IdentityUcsToUnicodeUnderPdfA1a) {
  if (vtest::poppler_cmap_dir().empty()) GTEST_FAIL() << "poppler-data is not installed";
  vtest::CMapHost host;
  for (uint32_t mode : {0x01u, 0x00u}) {
    CMapDoc d(mode);
    Value font =
        d.parse(type0_font("Mincho", "<< /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >>"));
    // This font uses the same Encoding and the same shown codes but brings its own ToUnicode
    // stream, which must be kept in place of a generated one.
    Value with_tounicode =
        d.parse(type0_font("Gothic", "<< /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >>"));
    dict_put(with_tounicode, N_ToUnicode, d.stream("<< >>", ""));
    FONTSTATE& fonts = d.doc().fonts;
    CMAP* identity = d.load_name("Identity-H");
    // The codes are marked once on the shared built-in CMap, which serves both fonts. CIDs 0xCD4,
    // 0xE8A and 0x7A0 are three kanji of Adobe-Japan1, and 0x20 shows that a CID is not taken for
    // a character code.
    for (int32_t cid : {0xCD4, 0xE8A, 0x7A0, 0x20})
      bitset_set(*identity->used, cid);
    copy_value(dynarray_grow_value(fonts.type0_cmaps, fonts.type0_cmap_count++), font);
    copy_value(dynarray_grow_value(fonts.type0_cmaps, fonts.type0_cmap_count++), with_tounicode);
    subset_type0_cmaps(d.doc());
    EXPECT_EQ(name_id(dict_get(font, N_Encoding)), N_Identity_H);
    Value tounicode = dict_get(font, N_ToUnicode);
    if (mode == 0x00) {
      EXPECT_EQ(tounicode.type(), PDF_NULL);
      continue;
    }
    ASSERT_EQ(tounicode.type(), PDF_REF);
    const std::string text = vtest::stream_data(tounicode);
    EXPECT_TRUE(text.starts_with(
        kOpening + "/CIDSystemInfo\n<< /Registry (Adobe)\n/Ordering (UCS) /Supplement 0 >> "
                   "def\n/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                   "1 begincodespacerange\n<0000><FFFF>\nendcodespacerange\n"))
        << text;
    CMAP* back = d.load_text(text, 0);
    EXPECT_EQ(fonttest::unicode_of(*back, 0xCD4), u"\u65E5");
    EXPECT_EQ(fonttest::unicode_of(*back, 0xE8A), u"\u672C");
    EXPECT_EQ(fonttest::unicode_of(*back, 0x7A0), u"\u8A9E");
    EXPECT_EQ(fonttest::unicode_of(*back, 0x20), u"?"); // CID 32 is the question mark
    EXPECT_EQ(fonttest::unicode_of(*back, 0x21), u"");  // not shown
    Value kept = dict_get(with_tounicode, N_ToUnicode);
    EXPECT_EQ(vtest::stream_data(kept), "");
  }
}

// Builds the ToUnicode CMap from the font's own encoding and the codes marked in the usage record.
// Code 0x44 is not marked, yet it falls inside the range <41><45>, since 0x45 continues the run of
// 0x41 to 0x43.
TEST(CMapWriter, UCMapForConvertedFonts) {
  CMapDoc d;
  Value font = d.parse("<< /Subtype /TrueType /BaseFont /Arial /Encoding /WinAnsiEncoding >>");
  FONTUSAGE* usage = new_font_usage(1);
  for (int32_t code : {0x41, 0x42, 0x43, 0x80, 0x90, 0x45})
    bitset_set(usage->unicode_checked, code);
  Value ref;
  write_ucmap_for_cid(d.doc(), ref, *usage, font);
  // This record was not registered with the document, so the test deletes it itself, after the
  // writer has read it.
  fontusage_delete(usage);
  const std::string text = vtest::stream_data(ref);
  EXPECT_EQ(text,
            kOpening +
                "/CIDSystemInfo\n<</Registry (Vexlo)/Ordering(UCMapArial)/Supplement 0>>def\n"
                "/CMapName /UCMapArial def\n/CMapType 2 def\n1 begincodespacerange\n<00><FF>\n"
                "endcodespacerange\n" +
                blocks("bfchar", {"<80><20AC>", "<90><2022>"}) +
                blocks("bfrange", {"<41><45><0041>"}) + kClosing);
  CMAP* back = d.load_text(text, 0);
  EXPECT_EQ(codemap_get(&back->codes, 0x80), 0x20AC);
  EXPECT_EQ(codemap_get(&back->codes, 0x90), 0x2022); // WinAnsi's bullet
  // Code 0x46 is a letter in WinAnsi, but it was not marked and lies past the end of the run, so
  // it must have no mapping.
  EXPECT_EQ(codemap_get(&back->codes, 0x46), -1);
}

// The fix is all or nothing for a font: if one code with a forbidden value has been looked up, the
// whole ToUnicode stays as it was; otherwise it is replaced by a new stream without those codes.
TEST(ToUnicodeFix, RewritesUnlookedForbiddenValues) {
  // The values 0000, FEFF, FFFD and FFFE have to go, while their neighbours FEFE, FF00, FFFC and
  // FFFF stay. In the second block 0x60 and 0x63 have the same distance to their values, so a run
  // from one to the other would bring back 0x61 and 0x62; 0x70 and 0x72 do the same around 0x71.
  const std::string tounicode =
      "1 begincodespacerange <00> <FF> endcodespacerange\n"
      "8 beginbfchar\n<20> <0000>\n<1F> <FEFE>\n<21> <FF00>\n<22> <FEFF>\n<30> <00660066>\n"
      "<31> <D835DC00>\n<32> <FFFD>\n<33> <FFFE>\nendbfchar\n"
      // Runs that would span removed codes and map them again.
      "7 beginbfchar\n<60> <FFFC>\n<61> <FFFD>\n<62> <FFFE>\n<63> <FFFF>\n<70> <0041>\n"
      "<71> <0000>\n<72> <0043>\nendbfchar\n"
      "1 beginbfrange <41> <5A> <0041> endbfrange\n";
  // The messages are compared in order, so in the last case 528 must come before 276. The case
  // that leaves the font alone reports none.
  struct Case {
    const char* name;
    uint32_t mode;
    std::vector<int32_t> looked_up;
    bool rewritten;
    std::vector<int32_t> messages;
  } cases[] = {
      {"nothing forbidden looked up", 0xD6, {0x41, 0x1F}, true, {276}},
      {"code 0x20 looked up", 0xD6, {0x41, 0x20}, false, {}},
      {"under PDF/UA-2", 0x83, {0x41}, true, {528, 276}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMapDoc d(c.mode);
    Value original = d.stream("<< >>", tounicode);
    Value font = d.parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    dict_put(font, N_ToUnicode, original);
    FONTUSAGE* usage = new_font_usage(1);
    for (int32_t code : c.looked_up)
      bitset_set(usage->unicode_checked, code);
    // The fix finds the record through the document, so it must be registered before fix_tounicode
    // runs. Unlike the record of the test above, it is not deleted here afterwards.
    register_font_usage(d.doc(), font, usage);
    FONTSTATE& fonts = d.doc().fonts;
    copy_value(dynarray_grow_value(fonts.tounicode_fixes, fonts.tounicode_fix_count++), font);
    // The capture has to begin before the fix runs, as the list of forbidden mappings is written
    // to the debug output during that call.
    vtest::DebugCapture capture;
    fix_tounicode(d.doc());
    EXPECT_TRUE(capture.text().starts_with("ToUnicode fix: Helvetica (Type1)\n0020 => 0000 "))
        << capture.text();
    EXPECT_EQ(d.messages, c.messages);
    Value now = dict_get(font, N_ToUnicode);
    if (!c.rewritten) {
      EXPECT_TRUE(values_equal(now, original));
      EXPECT_NE(capture.text().find("0020 => 0000 1\n"), std::string::npos);
      CMAP* cached = load_cmap(d.doc(), fonts.tounicode_maps, original, 0);
      // Code 0x22 was not looked up itself, yet it keeps its forbidden value, because the lookup
      // of 0x20 holds back the change for the whole font.
      EXPECT_EQ(codemap_get(&cached->codes, 0x22), 0xFEFF); // the map is left as it was
      continue;
    }
    ASSERT_EQ(now.type(), PDF_REF);
    const std::string text = vtest::stream_data(now);
    // The source has one-byte codes, but the new CMap has a two-byte codespace range, so the
    // entries checked below are written with four digits, such as <0030>.
    EXPECT_TRUE(text.starts_with(
        kOpening + "/CIDSystemInfo\n<</Registry(Vexlo)/Ordering(UCMapHelvetica)/Supplement "
                   "0>>def\n/CMapName/UCMapHelvetica def\n/CMapType 2 def\n"
                   "1 begincodespacerange\n<0000><FFFF>\nendcodespacerange\n"))
        << text;
    EXPECT_NE(text.find("<0030><00660066>\n"), std::string::npos);
    EXPECT_NE(text.find("<0031><D835DC00>\n"), std::string::npos);
    // Only 0x41 was looked up, but the full range up to 0x5A remains: the rewrite drops codes by
    // their value and not because they were unused.
    EXPECT_NE(text.find("<0041><005A><0041>\n"), std::string::npos);
    CMAP* back = d.load_text(text, 0);
    // Built by a lambda called on the spot, so the map can be const although a loop fills in the
    // letters. Codes 0x20, 0x22, 0x32, 0x33, 0x61, 0x62 and 0x71 are left out on purpose; the
    // whole maps are compared, so any of them coming back fails the test.
    const std::map<int32_t, std::u16string> expected = [] {
      std::map<int32_t, std::u16string> m{
          {0x1F, u"\uFEFE"}, {0x21, u"\uFF00"}, {0x30, u"ff"}, {0x31, u"\xD835\xDC00"},
          {0x60, u"\uFFFC"}, {0x63, u"\uFFFF"}, {0x70, u"A"},  {0x72, u"C"}};
      for (char16_t ch = 0x41; ch <= 0x5A; ++ch)
        m[ch] = std::u16string(1, ch);
      return m;
    }();
    EXPECT_EQ(fonttest::unicode_codes(*back), expected);
  }
  // Without a usage record, or with a ToUnicode that is no stream, nothing happens.
  CMapDoc d;
  Value font = d.parse("<< /Subtype /Type1 >>");
  Value original = d.stream("<< >>", tounicode);
  dict_put(font, N_ToUnicode, original);
  // Called directly, without the list of fonts to fix, so that the early exits of write_ucmap are
  // tested by themselves. This font was not registered with a usage record.
  write_ucmap(d.doc(), font);
  EXPECT_TRUE(values_equal(dict_get(font, N_ToUnicode), original));
  Value named = d.parse("<< /Subtype /Type1 /ToUnicode /Identity-H >>");
  write_ucmap(d.doc(), named);
  EXPECT_TRUE(d.messages.empty());
}
