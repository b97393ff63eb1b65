// The CMap reader over CMaps made here: codespace, range, char and notdef blocks, the Unicode
// value forms, the two binary file formats, the named and cached CMaps, the messages, and
// hostile CMaps that must end quickly with what was read.
#include <gtest/gtest.h>

#include "cmap_doc.h"
#include "core/errors.h"
#include "core/memstream.h"
#include "core/object_load.h"
#include "core/open_document.h"
#include "core/stream_open.h"
#include "fonts/cmap_load.h"
#include "fonts/predefined_cmaps.h"
#include "support/cmap_host.h"
#include "support/support.h"

using namespace varnel;
using fonttest::CMapDoc;

namespace {

// The count n is written as given and not checked against the body, so a test can announce a
// number that differs from the entries.
std::string block(const char* word, int n, const std::string& body) {
  return std::to_string(n) + " begin" + word + "\n" + body + "end" + word + "\n";
}

// Takes units as numbers, so that lone surrogates can be written; u({}) stands for a code with no
// Unicode value.
std::u16string u(std::initializer_list<char16_t> units) { return std::u16string(units); }

} // namespace

TEST(CMapText, CodespaceRanges) {
  struct Case {
    const char* name;
    std::string text;
    // With no range stored the lengths keep their starting values, 4 for the minimum and 0 for the
    // maximum, as the five-byte case expects.
    int ranges, min_length, max_length;
    int32_t code_41; // value of code 0x41 afterwards (-1: the parse ended before its block)
  } cases[] = {
      {"one byte", block("codespacerange", 1, "<00> <80>\n") + block("cidchar", 1, "<41> 7\n"), 1,
       1, 1, 7},
      {"unequal bounds end the parse",
       block("codespacerange", 2, "<00> <80>\n<00> <0080>\n") + block("cidchar", 1, "<41> 7\n"), 1,
       1, 1, -1},
      {"five bytes end the parse",
       block("codespacerange", 1, "<0000000000> <FFFFFFFFFF>\n") + block("cidchar", 1, "<41> 7\n"),
       0, 4, 0, -1},
      {"mixed lengths", block("codespacerange", 2, "<00> <80>\n<8140> <9FFC>\n"), 2, 1, 2, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMapDoc d;
    CMAP* cmap = d.load_text(c.text);
    ASSERT_NE(cmap, nullptr);
    EXPECT_EQ(cmap->range_count, c.ranges);
    EXPECT_EQ(cmap->min_length, c.min_length);
    EXPECT_EQ(cmap->max_length, c.max_length);
    // Code 0x41 is the probe for whether reading went on after the codespace block. The "mixed
    // lengths" text has no cidchar block, so its -1 only says that nothing maps the code.
    EXPECT_EQ(codemap_get(&cmap->codes, 0x41), c.code_41);
  }
  // Seventeen ranges: sixteen are kept, the blocks after them are still read.
  std::string ranges;
  // Range i covers i * 8 to i * 8 + 7, so the seventeen ranges run without gaps from 00 to 87.
  for (int i = 0; i < 17; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "<%02X> <%02X>\n", i * 8, i * 8 + 7);
    ranges += line;
  }
  CMapDoc d;
  CMAP* cmap = d.load_text(block("codespacerange", 17, ranges) + block("cidchar", 1, "<41> 7\n"));
  ASSERT_NE(cmap, nullptr);
  EXPECT_EQ(cmap->range_count, 16);
  // 15 * 8 = 0x78: the sixteenth range written is the last one kept, and <80> <87> is the one
  // dropped.
  EXPECT_EQ(cmap->ranges[15].low[0], 0x78);
  EXPECT_EQ(codemap_get(&cmap->codes, 0x41), 7);
}

// The carry rules differ between the two sides of a range. A destination may carry inside its last
// unit, 00FF to 0100, but ends when that unit overflows: <10> <12> <FFFF> maps 0x10 alone. A
// source code ends when the bytes of the low bound overflow: <FE> <0102> maps FE and FF and never
// reaches 0x100.
TEST(CMapText, RangeAndCharBlocks) {
  struct Case {
    const char* name;
    std::string text;
    // Read through unicode_of, so these hold whatever form the value is stored in.
    std::vector<std::pair<int32_t, std::u16string>> unicode; // code and units expected
    // Read straight from the code map, so these pin down the stored form. Two units below 0x100
    // are packed a byte each, 0066 0066 into 0x6666, and three likewise, 0061 0062 0063 into
    // 0x616263.
    std::vector<std::pair<int32_t, int32_t>> values;         // code and raw value expected
  } cases[] = {
      {"bfrange",
       block("bfrange", 1, "<20> <22> <0041>\n"),
       {{0x20, u({0x41})}, {0x21, u({0x42})}, {0x22, u({0x43})}, {0x23, u({})}},
       {}},
      {"bfrange carries into the high byte",
       block("bfrange", 1, "<FE> <FF> <00FF>\n"),
       {{0xFE, u({0xFF})}, {0xFF, u({0x100})}},
       {}},
      {"bfrange destination stops at its carry",
       block("bfrange", 1, "<10> <12> <FFFF>\n"),
       {{0x10, u({0xFFFF})}, {0x11, u({})}},
       {}},
      {"bfrange of two units rises in the last",
       block("bfrange", 1, "<10> <11> <00660066>\n"),
       {{0x10, u({0x66, 0x66})}, {0x11, u({0x66, 0x67})}},
       {}},
      {"bfrange array",
       block("bfrange", 1, "<01> <03> [<0041> <D835DC00>]\n"),
       {{1, u({0x41})}, {2, u({0xD835, 0xDC00})}, {3, u({})}},
       {}},
      {"cidrange",
       block("cidrange", 1, "<0000> <0002> 100\n"),
       {},
       {{0, 100}, {1, 101}, {2, 102}, {3, -1}}},
      {"notdefrange",
       block("notdefrange", 1, "<0000> <0002> 100\n"),
       {},
       {{0, 100}, {1, 100}, {2, 100}}},
      {"range ends where low carries",
       block("cidrange", 1, "<FE> <0102> 1\n"),
       {},
       {{0xFE, 1}, {0xFF, 2}, {0x100, -1}}},
      {"chars",
       block("cidchar", 2, "<41> 5\n<8140> 633\n") + block("notdefchar", 1, "<42> 1\n"),
       {},
       {{0x41, 5}, {0x8140, 633}, {0x42, 1}}},
      {"packed and pooled values",
       block("bfchar", 4, "<01> <00660066>\n<02> <D835DC00>\n<03> <006100620063>\n<04> <0041>\n"),
       {{1, u({0x66, 0x66})}, {2, u({0xD835, 0xDC00})}, {3, u({0x61, 0x62, 0x63})}},
       {{1, kUnicodeTwoSmall | 0x6666}, {3, kUnicodeThreeSmall | 0x616263}, {4, 0x41}}},
      {"odd and over-long values store nothing",
       block("bfchar", 2, "<01> <004100>\n<02> <00410042004300440045004600470048>\n"),
       {},
       {{1, -1}, {2, -1}}},
      {"a block without its end keyword gives way to the next",
       "1 begincidchar\n<41> 5\n1 begincidrange\n<50> <51> 9\nendcidrange\n",
       {},
       {{0x41, 5}, {0x50, 9}, {0x51, 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMapDoc d;
    CMAP* cmap = d.load_text(c.text);
    ASSERT_NE(cmap, nullptr);
    for (const auto& [code, units] : c.unicode)
      EXPECT_EQ(fonttest::unicode_of(*cmap, code), units) << std::hex << code;
    for (const auto& [code, value] : c.values)
      EXPECT_EQ(codemap_get(&cmap->codes, code), value) << std::hex << code;
  }
  CMapDoc d;
  CMAP* pooled = d.load_text(block("bfchar", 1, "<02> <D835DC00>\n"));
  // A pooled value keeps its length in bytes from bit 23 up and its offset into the pool below
  // that: four bytes at offset 0 here. The shift binds tighter than the |, so no parentheses are
  // needed.
  EXPECT_EQ(codemap_get(&pooled->codes, 2), kUnicodePooled | 4 << 23 | 0);
  // The pool length counts bytes, not units: D835 DC00 takes four.
  EXPECT_EQ(pooled->units_length, 4);
}

TEST(CMapText, WritingModeMaxCidAndSurroundingText) {
  CMapDoc d;
  // The PostScript around the blocks is what a real CMap resource carries. The reader has to pass
  // over the dictionary, the XUID array and the closing operators and still pick up /WMode.
  CMAP* cmap = d.load_text(
      "%!PS-Adobe-3.0 Resource-CMap\n/CIDInit /ProcSet findresource begin\n12 dict begin\n"
      "begincmap\n/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> def\n"
      "/CMapName /Test-V def\n/XUID [1 10 25343] def\n/WMode 1 def\n" +
      block("codespacerange", 1, "<0000> <FFFF>\n") + block("cidrange", 1, "<0100> <0101> 70\n") +
      block("cidchar", 1, "<0200> 900\n") +
      "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n");
  ASSERT_NE(cmap, nullptr);
  EXPECT_EQ(cmap->wmode, 1);
  // The maximum is taken over ranges and single chars together: the range ends at CID 71, the char
  // gives 900.
  EXPECT_EQ(cmap->max_cid, 900);
  EXPECT_EQ(codemap_get(&cmap->codes, 0x101), 71);
  EXPECT_NE(cmap->used, nullptr); // an embedded Encoding CMap may be cut to its used codes
  // opp is the height of the operand stack; at 0 the parse has left none of the text's many
  // operands behind.
  EXPECT_EQ(opp, 0);
  // As a ToUnicode (no host lookup) it is not tracked.
  CMAP* tu = d.load_text(block("bfchar", 1, "<01> <0041>\n"), 0);
  ASSERT_NE(tu, nullptr);
  EXPECT_EQ(tu->used, nullptr);
}

TEST(CMapText, NamedCMapsAndTheCache) {
  CMapDoc d;
  CMAP* v = d.load_name("Identity-V");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->wmode, 1);
  // An identity CMap stores no codes; the lookup returns the code itself, as the next line shows
  // with 0x1234.
  EXPECT_FALSE(cmap_has_code_map(*v));
  EXPECT_EQ(codemap_get(&v->codes, 0x1234), 0x1234);
  EXPECT_NE(v->used, nullptr);
  EXPECT_EQ(v->range_count, 1);
  // The same pointer means that the second request was answered from the cache and built no new
  // CMAP.
  EXPECT_EQ(d.load_name("Identity-V"), v);
  CMAP* h = d.load_name("Identity-H");
  EXPECT_EQ(h->wmode, 0);
  CMAP* win = d.load_name("WinAnsiEncoding");
  // The simple encoding names load as CMaps as well. WinAnsi gives 0x81 back as itself, while
  // MacRoman below leaves 0xAD unmapped.
  EXPECT_EQ(codemap_get(&win->codes, 0x81), 0x81);
  EXPECT_EQ(codemap_get(&win->codes, 0x41), 0x41);
  CMAP* mac = d.load_name("MacRomanEncoding");
  EXPECT_EQ(codemap_get(&mac->codes, 0xAD), -1);
  EXPECT_EQ(mac->used, nullptr);
  // Another name without a host finder, or with the flag 0, gives nothing and is not kept.
  EXPECT_EQ(d.load_name("90ms-RKSJ-H"), nullptr);
  Value name;
  set_name_value(name, intern_name("90ms-RKSJ-H"));
  {
    // The host finder is wanted for this block only; the request before it had to run without one.
    vtest::CMapHost host;
    EXPECT_EQ(load_cmap(d.doc(), d.doc().fonts.cmaps, name, 0), nullptr);
    // With the flag 0 the host is not even asked.
    EXPECT_EQ(host.asked("90ms-RKSJ-H"), 0);
    EXPECT_EQ(d.load_name("No-Such-CMap"), nullptr);
    EXPECT_EQ(d.load_name("No-Such-CMap"), nullptr);
    // Two requests, two questions to the host: a failed load is not remembered, so a name that
    // becomes available later can still be found.
    EXPECT_EQ(host.asked("No-Such-CMap"), 2);
  }
}

TEST(CMapText, ASecondRequestForAReferenceUsesTheCache) {
  const std::string dir = vtest::temp_dir();
  const std::string path = dir + "/cached.pdf";
  vtest::write_file(
      path,
      vtest::make_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
                       vtest::stream_object("", block("cidchar", 1, "<41> 5\n"))}));
  std::unique_ptr<PDFDOC, DocumentDeleter> doc(open_document_file(path.c_str(), "", 0xD6));
  // Object 3 is the third string passed to make_pdf, the CMap stream. The cache is asked with this
  // reference, not with the stream it leads to.
  Value ref(ref_value(3, 0, doc.get()));
  CMAP* first = load_cmap(*doc, doc->fonts.cmaps, ref, 1);
  ASSERT_NE(first, nullptr);
  // The stream now holds other data: a second request does not read it.
  {
    // Resolving works on a second Value, so that ref itself stays a reference for the request
    // below.
    Value stream(ref);
    resolve_ref(stream);
    auto* data = new PDFOSTREAM();
    const std::string other = block("cidchar", 1, "<41> 9\n");
    data->write(other.data(), unsigned(other.size()));
    flate_compress_stream(stream, data, 0);
  }
  EXPECT_EQ(load_cmap(*doc, doc->fonts.cmaps, ref, 1), first);
  // Still 5 and not the 9 now in the stream, so the contents were not parsed again.
  EXPECT_EQ(codemap_get(&first->codes, 0x41), 5);
  EXPECT_EQ(doc->fonts.cmaps.count, 1);
}

TEST(CMapText, ManyEntriesInTheCacheAreFoundThroughItsIndex) {
  CMapDoc d;
  std::vector<Value> keys;
  std::vector<CMAP*> maps;
  // Forty entries are enough for the cache to build its index, which the check after the loop
  // confirms. Each stream maps code 1 to its own number, so a lookup that landed on the wrong
  // entry would show up as a wrong value.
  for (int i = 0; i < 40; ++i) {
    keys.push_back(d.stream("<< >>", block("cidchar", 1, "<01> " + std::to_string(i) + "\n")));
    maps.push_back(load_cmap(d.doc(), d.doc().fonts.cmaps, keys.back(), 1));
  }
  EXPECT_NE(d.doc().fonts.cmaps.index.slots.ptr, nullptr);
  for (int i = 0; i < 40; ++i) {
    // The keys of the first loop are used again: the CMAP returned must be the very object stored
    // for that key.
    EXPECT_EQ(load_cmap(d.doc(), d.doc().fonts.cmaps, keys[size_t(i)], 1), maps[size_t(i)]);
    EXPECT_EQ(codemap_get(&maps[size_t(i)]->codes, 1), i);
  }
}

// No host finder is set up here, so a usecmap name cannot be found. In these cases that is
// reported as 20 under PDF/A-2b for a name that is not predefined, and passes silently for a
// predefined name or under PDF/A-1b. Message 247 likewise depends on the target.
TEST(CMapText, Messages) {
  struct Case {
    const char* name;
    uint32_t mode;
    std::string text;
    std::vector<int32_t> messages;
  } cases[] = {
      {"missing usecmap under PDF/A-2b", 0x05, "/No-Such usecmap\n", {20}},
      {"missing predefined usecmap under PDF/A-2b", 0x05, "/90ms-RKSJ-H usecmap\n", {}},
      {"missing usecmap under PDF/A-1b", 0x00, "/No-Such usecmap\n", {}},
      {"CID above 65,535 under PDF/A-1b", 0x00, block("cidchar", 1, "<01> 70000\n"), {247}},
      {"CID above 65,535 without target", 0xD6, block("cidchar", 1, "<01> 70000\n"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMapDoc d(c.mode);
    // Neither a missing usecmap nor a CID that is too large makes the load fail; the message is
    // the only sign of it.
    EXPECT_NE(d.load_text(c.text), nullptr);
    EXPECT_EQ(d.messages, c.messages);
  }
  // The unnamed CMapDoc lives until the end of the full expression, so its document still exists
  // while the parsed value is examined.
  EXPECT_TRUE(is_predefined_cmap(CMapDoc().parse("/UniJIS-UCS2-H")));
  EXPECT_TRUE(is_predefined_cmap(CMapDoc().parse("/V")));
  EXPECT_FALSE(is_predefined_cmap(CMapDoc().parse("/Identity-H")));
  // A string with the text of a predefined CMap does not count; the value has to be a name.
  EXPECT_FALSE(is_predefined_cmap(CMapDoc().parse("(90ms-RKSJ-H)")));
}

TEST(CMapFiles, BinaryCMapFile) {
  // Seventeen codespace records: sixteen kept, the ranges after them read right.
  std::vector<std::pair<int, int>> spaces;
  for (int i = 0; i < 17; ++i)
    spaces.push_back({i * 16, i * 16 + 15});
  // One record becomes a two-byte range, which makes the lengths mixed: minimum 1, maximum 2.
  spaces[1] = {0x8140, 0x9FFC};
  CMapDoc d;
  CMAP* cmap = d.load_text(
      fonttest::cmapfile("Bin-H", "", 1, spaces, {{0x20, 0x22, 7}}, {{0x8140, 0x8142, 633}}));
  ASSERT_NE(cmap, nullptr);
  EXPECT_EQ(cmap->range_count, 16);
  EXPECT_EQ(cmap->min_length, 1);
  EXPECT_EQ(cmap->max_length, 2);
  // The file stores no length for a codespace record, only two 16-bit bounds. The reader derives
  // it from the values: 0x8140 needs two bytes, and its first is 0x81.
  EXPECT_EQ(cmap->ranges[1].length, 2);
  EXPECT_EQ(cmap->ranges[1].low[0], 0x81);
  EXPECT_EQ(cmap->wmode, 1);
  // The whole map is compared, so a stray code fails the test as well. The first table gives 7 to
  // all its codes, the second counts up from 633. The extra parentheses keep the macro from
  // splitting its arguments at the commas inside the braces.
  EXPECT_EQ((fonttest::mapped_codes(*cmap)),
            (std::map<int32_t, int32_t>{
                {0x20, 7}, {0x21, 7}, {0x22, 7}, {0x8140, 633}, {0x8141, 634}, {0x8142, 635}}));
}

TEST(CMapFiles, ParentsThroughTheHost) {
  const std::string dir = vtest::temp_dir();
  vtest::CMapHost host;
  // The host hands out files, so the bytes go to disk first and the path is then registered under
  // the CMap's name.
  const auto serve = [&](const std::string& name, const std::string& bytes) {
    vtest::write_file(dir + "/" + name, bytes);
    host.serve(name, dir + "/" + name);
  };
  serve("Parent", fonttest::cmapfile("Parent", "", 0, {{0, 255}}, {{0x41, 0x41, 1}}, {}));
  // The child has no codespace records and only one code of its own; whatever else it answers must
  // come from the parent.
  serve("Child", fonttest::cmapfile("Child", "Parent", 1, {}, {{0x42, 0x42, 2}}, {}));
  // A cycle of two files, each the other's parent.
  serve("LoopA", fonttest::cmapfile("LoopA", "LoopB", 0, {}, {{0x41, 0x41, 1}}, {}));
  serve("LoopB", fonttest::cmapfile("LoopB", "LoopA", 0, {}, {{0x42, 0x42, 2}}, {}));
  // PDF/A-2b is the target under which a missing usecmap is reported, so the empty message list at
  // the end means something.
  CMapDoc d(0x05);
  CMAP* child = d.load_name("Child");
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->range_count, 1); // the parent's range: the child lists none
  EXPECT_EQ(child->wmode, 1);
  EXPECT_EQ(codemap_get(&child->codes, 0x41), 1);
  EXPECT_EQ(codemap_get(&child->codes, 0x42), 2);
  CMAP* a = d.load_name("LoopA");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(codemap_get(&a->codes, 0x41), 1);
  EXPECT_EQ(codemap_get(&a->codes, 0x42), 2);
  // One question for each file: LoopA asks for LoopB, and LoopB's request for LoopA is stopped
  // before it gets to the host. Both files' codes are still in the result.
  EXPECT_EQ(host.asked("LoopA"), 1);
  EXPECT_EQ(host.asked("LoopB"), 1);
  EXPECT_TRUE(d.messages.empty()); // a parent that does not load is no usecmap
}

TEST(CMapFiles, UsecmapChainsAndCycles) {
  const std::string dir = vtest::temp_dir();
  vtest::CMapHost host;
  const auto serve = [&](const std::string& name, const std::string& text) {
    vtest::write_file(dir + "/" + name, text);
    host.serve(name, dir + "/" + name);
  };
  // Ten CMaps, each using the next: loads nest eight deep.
  for (int i = 0; i < 10; ++i)
    serve("Chain" + std::to_string(i),
          "/Chain" + std::to_string(i + 1) + " usecmap\n" +
              block("cidchar", 1, "<" + std::to_string(10 + i) + "> " + std::to_string(i) + "\n"));
  // Lies beyond the nesting limit, so its code 0x40 must not appear in the result.
  serve("Chain10", block("cidchar", 1, "<40> 99\n"));
  serve("CycleA", "/CycleB usecmap\n" + block("cidchar", 1, "<41> 1\n"));
  serve("CycleB", "/CycleA usecmap\n" + block("cidchar", 1, "<42> 2\n"));
  CMapDoc d(0x05);
  CMAP* chain = d.load_name("Chain0");
  ASSERT_NE(chain, nullptr);
  std::map<int32_t, int32_t> expected;
  // The codes were written as decimal digits inside <>, which are read as hex: i = 3 gives "<13>",
  // code 0x13 = 0x10 + 3. Chain0 to Chain7 are the eight that load.
  for (int i = 0; i < 8; ++i)
    expected[0x10 + i] = i;
  EXPECT_EQ(fonttest::mapped_codes(*chain), expected);
  // The depth is checked before the host is asked, so the ninth file is never requested.
  EXPECT_EQ(host.asked("Chain8"), 0);
  CMAP* a = d.load_name("CycleA");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ((fonttest::mapped_codes(*a)), (std::map<int32_t, int32_t>{{0x41, 1}, {0x42, 2}}));
  EXPECT_EQ(host.asked("CycleA"), 1);
  // The usecmap past the depth, and the one that closes the cycle, are missing names (one
  // message: the second is the same finding at the same place).
  EXPECT_EQ(d.messages, (std::vector<int32_t>{20}));
  // The nesting count has to return to zero after loads that were cut off too, or later loads
  // would have fewer levels left.
  EXPECT_EQ(d.doc().fonts.cmap_nesting.depth, 0);
}

TEST(CMapFiles, CidToUnicodeFile) {
  std::string f(160, '\0');
  std::memcpy(f.data(), "Marnite CID-UNI mapping 1.0", 27);
  // After the 160-byte header come the number of CIDs, one byte per CID with its number of units,
  // and then the units of all the CIDs in a row.
  f += fonttest::le32(8);
  f += std::string{1, 1, 1, 1, 1, 0, 2, 1};
  for (int cid = 0; cid < 5; ++cid)
    f += fonttest::le16(uint32_t(0x41 + cid));
  // CID 5 has the length 0 and adds nothing here, so the surrogate pair belongs to CID 6 and 0x5A
  // to CID 7. A reader that gave CID 5 a unit would shift both.
  f += fonttest::le16(0xD835) + fonttest::le16(0xDC00) + fonttest::le16(0x5A);
  CMapDoc d;
  CMAP* cmap = d.load_text(f);
  ASSERT_NE(cmap, nullptr);
  EXPECT_EQ(cmap->range_count, 1);
  // The file lists no codespace; the reader supplies a single range of two-byte codes.
  EXPECT_EQ(cmap->min_length, 2);
  EXPECT_EQ(fonttest::unicode_of(*cmap, 4), u({0x45}));
  EXPECT_EQ(fonttest::unicode_of(*cmap, 5), u({}));
  EXPECT_EQ(fonttest::unicode_of(*cmap, 6), u({0xD835, 0xDC00}));
  EXPECT_EQ(fonttest::unicode_of(*cmap, 7), u({0x5A}));
}

TEST(CMapFiles, ShortOrForeignHeadersGiveNothing) {
  std::string cidfile(160, '\0');
  std::memcpy(cidfile.data(), "Marnite CID-UNI mapping 1.0", 27);
  const std::string cmapfile = fonttest::cmapfile("X", "", 0, {{0, 255}}, {}, {});
  std::string other_magic = cmapfile;
  // Index 20 lies in the version part of the 22-byte magic. The rest of the file is whole, so this
  // one byte is what gets it refused.
  other_magic[20] = '2';
  struct Case {
    const char* name;
    std::string data;
  } cases[] = {
      {"cmap file header cut", cmapfile.substr(0, 300)},
      {"cmap file magic only", "MarnIte"},
      {"other version", other_magic},
      {"cid-uni header cut", cidfile.substr(0, 100)},
      {"cid-uni without count", cidfile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMapDoc d;
    EXPECT_EQ(d.load_text(c.data), nullptr);
    // A failed load must leave no entry behind in the cache.
    EXPECT_EQ(d.doc().fonts.cmaps.count, 0);
  }
  // Counts beyond the data end with what was there.
  std::string huge = fonttest::cmapfile("X", "", 0, {{0, 255}}, {{1, 1, 5}}, {});
  // The number of codespace records stands right after the header, at offset 360. The records
  // themselves stay as they were, so the count promises far more than the file holds.
  huge.replace(360, 4, fonttest::le32(0x7FFFFFFF));
  CMapDoc d;
  EXPECT_NE(d.load_text(huge), nullptr);
  // The count claims over two billion CIDs while ten bytes follow it.
  std::string cids = cidfile + fonttest::le32(0x7FFFFFFF) + std::string(10, '\1');
  EXPECT_NE(d.load_text(cids), nullptr);
}

TEST(CMapHostile, HugeRangesEndWithWhatWasRead) {
  // A range is walked only up to 0xFFFF, above which nothing can be stored, and the parse goes
  // on; ranges beyond the parse's budget of stored codes end it.
  std::string many;
  // Each range covers all two-byte codes with a CID one higher than the range before, so the value
  // of a code tells which range wrote it last.
  for (int i = 0; i < 200; ++i)
    many += "<0000> <FFFF> " + std::to_string(i) + "\n";
  const std::string after = "/WMode 1 def\n";
  struct Case {
    const char* name;
    std::string data;
    // In "many full ranges" the value 63 + 0xFFFF comes from the sixty-fourth range, the last to
    // reach this code: 64 * 65,536 = 4,194,304 codes stored before the budget stops the parse.
    int32_t code_ffff; // value of code 0xFFFF afterwards
    int32_t wmode;     // 1 when the text after the ranges was read
  } cases[] = {
      {"four-byte range", block("cidrange", 1, "<00000000> <FFFFFFFF> 5\n") + after, 5 + 0xFFFF, 1},
      {"four-byte notdef range", block("notdefrange", 1, "<00000000> <FFFFFFFF> 5\n") + after, 5,
       1},
      {"bfrange", block("bfrange", 1, "<00000000> <FFFFFFFF> <0000>\n") + after, 0xFFFF, 1},
      {"many full ranges", block("cidrange", 200, many) + after, 63 + 0xFFFF, 0},
      {"binary file of full ranges",
       fonttest::cmapfile("X", "", 0, {{0, 0xFFFF}},
                          std::vector<std::array<int, 3>>(2000, {0, 0xFFFF, 3}), {}),
       3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMapDoc d;
    CMAP* cmap = d.load_text(c.data);
    ASSERT_NE(cmap, nullptr);
    EXPECT_EQ(codemap_get(&cmap->codes, 0xFFFF), c.code_ffff);
    // For the text cases 0 means that the parse ended before /WMode. The binary file has the mode
    // 0 in its header, so there it says nothing about where reading stopped.
    EXPECT_EQ(cmap->wmode, c.wmode);
  }
}

TEST(CMapHostile, PoolStopsBeforeItsOffsetsOverflow) {
  // Every code of each notdef range pools the same seven units: the pool passes 8 MiB in the
  // tenth range, and what was stored before still reads back whole.
  const std::string value = "<004100420043004400450046D835>";
  std::string ranges;
  for (int i = 0; i < 12; ++i)
    ranges += "<0000> <FFFF> " + value + "\n";
  CMapDoc d;
  CMAP* cmap = d.load_text(block("notdefrange", 12, ranges) + block("cidchar", 1, "<01> 1\n"));
  ASSERT_NE(cmap, nullptr);
  // The pool may end at most one value of 14 bytes to either side of the limit.
  EXPECT_LT(cmap->units_length, kPoolOffsetLimit + 14);
  EXPECT_GE(cmap->units_length, kPoolOffsetLimit - 14);
  EXPECT_NE(codemap_get(&cmap->codes, 1), 1); // the parse ended
  const std::u16string expected = u({0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0xD835});
  // The tenth range stops after some 9,362 codes. Codes 0 and 1 were therefore written again by
  // it, while 0x7FFF and 0xFFFF still hold what the ninth range stored; both kinds must read back
  // whole.
  for (int32_t code : {0, 1, 0x7FFF, 0xFFFF})
    EXPECT_EQ(fonttest::unicode_of(*cmap, code), expected) << code;
  // A value that would not fit is refused before anything is stored.
  const uint8_t bytes[4] = {0xD8, 0x35, 0xDC, 0x00};
  EXPECT_THROW(cmap_set_unicode(*cmap, 2, bytes, 4), VarnelError);
  EXPECT_EQ(fonttest::unicode_of(*cmap, 2), expected);
}

TEST(CMapHostile, MillionMultiUnitValues) {
  std::string text = "1000000 beginbfchar\n";
  // A template that is patched in place: characters 1 to 4 are the code and 16 to 19 the last of
  // the three units.
  char line[] = "<0000> <0041D8350000>\n";
  static const char kHex[] = "0123456789ABCDEF";
  // Room for the lines, 22 characters each without the terminating zero, and for the end keyword,
  // so the string does not grow again and again.
  text.reserve(text.size() + 1000000 * (sizeof line - 1) + 16);
  for (int i = 0; i < 1000000; ++i) {
    for (int k = 0; k < 4; ++k) {
      // Writes the low 16 bits of i as four hex digits, highest first, in both places. The million
      // lines thus go through the 65,536 codes about fifteen times, and a code gets the same value
      // each time.
      line[1 + k] = line[16 + k] = kHex[(i >> (12 - 4 * k)) & 15];
    }
    text += line;
  }
  text += "endbfchar\n";
  CMapDoc d;
  CMAP* cmap = d.load_text(text, 0);
  ASSERT_NE(cmap, nullptr);
  // The last value of each code stands; the pool holds every value parsed.
  EXPECT_EQ(fonttest::unicode_of(*cmap, 0x1234), u({0x41, 0xD835, 0x1234}));
  // Repeated codes are not pooled once but each time: six bytes a value make 6,000,000, which
  // stays under the pool's limit.
  EXPECT_EQ(cmap->units_length, 1000000 * 6);
  EXPECT_EQ(opp, 0);
}

TEST(CMapHostile, BrokenText) {
  const char* texts[] = {
      "1 begincodespacerange <00> ) endcodespacerange",
      "1 begincidrange <00> <10> [ <41> ] endcidrange",
      "begincidrange <00>",
      "/WMode /X def",
      "usecmap usecmap",
      "1 begincidrange <00> <10> [ <0041> <0042> endcidrange 1 begincidchar <50> 7 endcidchar",
      "] ] >> [ << 1 begincidchar <50> 7 endcidchar",
      "{ 1 begincidchar <50> 7 endcidchar }",
  };
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    CMapDoc d;
    // Unlike a bad binary header, broken text still gives a CMAP, holding whatever could be read.
    // These cases check only that and the stack.
    EXPECT_NE(d.load_text(t), nullptr);
    EXPECT_EQ(opp, 0);
  }
  // Loose operands between the operators do not pile up.
  std::string loose;
  // A hundred thousand operands that no operator takes; the block after them must still be read
  // with its own operands.
  for (int i = 0; i < 100000; ++i)
    loose += "1 ";
  CMapDoc d;
  CMAP* cmap = d.load_text(loose + block("cidchar", 1, "<50> 7\n"));
  EXPECT_EQ(codemap_get(&cmap->codes, 0x50), 7);
  EXPECT_EQ(opp, 0);
}
