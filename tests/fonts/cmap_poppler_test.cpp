// Every PostScript CMap of Debian's poppler-data loads through the test host with its usecmap
// chain and, written back by the CMap writers (every code counted as used) and read again,
// maps every code as before: CID CMaps through the embedded "SubsetOf-" CMap stream, Unicode
// CMaps through the bfchar and bfrange blocks (values of several units included).
#include <gtest/gtest.h>

#include <filesystem>

#include "cmap_doc.h"
#include "core/memstream.h"
#include "fonts/cmap_load.h"
#include "fonts/cmap_writer.h"
#include "support/cmap_host.h"
#include "support/support.h"

using namespace varnel;
using fonttest::CMapDoc;

namespace {

struct Tally {
  int files = 0, cid = 0, unicode = 0, multi_unit = 0, with_parent = 0, long_codes = 0;
};

// The codes whose values differ (for Unicode CMaps: whose units differ), the first few shown.
template <typename Same> void expect_same_codes(Same same) {
  int differ = 0;
  std::string shown;
  for (int32_t code = 0; code <= 0xFFFF; ++code) {
    if (same(code)) continue;
    if (++differ <= 4) shown += " " + std::to_string(code);
  }
  EXPECT_EQ(differ, 0) << "codes that differ:" << shown;
}

std::u16string units_of(const CMAP& cmap, int32_t code) { return fonttest::unicode_of(cmap, code); }

// The name of every CMap file of one collection folder ("" for the top level).
std::vector<std::string> collection(const std::string& folder) {
  std::vector<std::string> names;
  for (const std::string& path : vtest::poppler_cmap_files()) {
    const std::filesystem::path p(path);
    const std::string parent = p.parent_path().filename().string();
    if ((folder.empty() && parent == "cMap") || parent == folder)
      names.push_back(p.filename().string());
  }
  return names;
}

void round_trip(const std::string& name, Tally& tally) {
  SCOPED_TRACE(name);
  const std::string path = vtest::poppler_cmap_path(name);
  const std::string text = vtest::read_file(path);
  vtest::CMapHost host;
  CMapDoc d;
  CMAP* cmap = d.load_name(name);
  ASSERT_NE(cmap, nullptr);
  ++tally.files;
  if (name == "Identity-H" || name == "Identity-V") {
    // Built in: the host is not asked, and every code maps to itself.
    EXPECT_TRUE(host.requests().empty());
    EXPECT_FALSE(cmap_has_code_map(*cmap));
    return;
  }
  // The host was asked for the CMap and for every CMap its usecmap names.
  size_t uses = 0;
  for (size_t at = text.find(" usecmap"); at != std::string::npos;
       at = text.find(" usecmap", at + 1))
    ++uses;
  ASSERT_FALSE(host.requests().empty());
  EXPECT_EQ(host.requests()[0], name);
  EXPECT_EQ(host.requests().size() > 1, uses > 0);
  for (const std::string& asked : host.requests())
    EXPECT_FALSE(vtest::poppler_cmap_path(asked).empty()) << asked;
  if (uses) ++tally.with_parent;
  bool mapped = false;
  for (int32_t code = 0; code <= 0xFFFF && !mapped; ++code)
    mapped = codemap_get(&cmap->codes, code) >= 0;
  // Codes of three bytes and more cannot be held: such a CMap may map nothing here.
  EXPECT_TRUE(mapped || cmap->min_length > 2);
  if (!mapped) ++tally.long_codes;
  for (int32_t code = 0; code <= 0xFFFF; ++code)
    bitset_set(*cmap->used, code);
  if (text.find("begincid") != std::string::npos) {
    ++tally.cid;
    Value font = d.parse("<< /Subtype /Type0 /DescendantFonts [<< /BaseFont /Back "
                         "/CIDSystemInfo << /Registry (Adobe) /Ordering (Test) /Supplement 0 >> "
                         ">>] >>");
    Value ref;
    write_encoding_cmap(d.doc(), ref, "SubsetOf-", font, *cmap);
    CMAP* back = load_cmap(d.doc(), d.doc().fonts.cmaps, ref, 1);
    ASSERT_NE(back, nullptr);
    expect_same_codes(
        [&](int32_t c) { return codemap_get(&back->codes, c) == codemap_get(&cmap->codes, c); });
    EXPECT_EQ(back->wmode, cmap->wmode);
    EXPECT_EQ(back->range_count, cmap->range_count);
  } else {
    ++tally.unicode;
    // A Unicode CMap keyed by CID: written for an identity Encoding CMap.
    CMAP* identity = d.load_name("Identity-H");
    for (int32_t code = 0; code <= 0xFFFF; ++code)
      bitset_set(*identity->used, code);
    PDFOSTREAM out;
    write_bf_cmap_body(*identity, *cmap, out);
    CMAP* back = d.load_text(std::string(reinterpret_cast<const char*>(out.data()), out.size()), 0);
    ASSERT_NE(back, nullptr);
    expect_same_codes([&](int32_t c) {
      const int32_t a = codemap_get(&cmap->codes, c), b = codemap_get(&back->codes, c);
      return a == b || (a >= 0 && b >= 0 && units_of(*cmap, c) == units_of(*back, c));
    });
    for (int32_t code = 0; code <= 0xFFFF; ++code)
      if (units_of(*cmap, code).size() > 1) {
        ++tally.multi_unit;
        break;
      }
  }
}

class PopplerCMaps : public ::testing::TestWithParam<const char*> {};

} // namespace

TEST_P(PopplerCMaps, LoadAndWriteBack) {
  if (vtest::poppler_cmap_dir().empty()) GTEST_FAIL() << "poppler-data is not installed";
  const std::vector<std::string> names = collection(GetParam());
  ASSERT_FALSE(names.empty());
  Tally tally;
  for (const std::string& name : names)
    round_trip(name, tally);
  std::printf("poppler-data %s: %d CMaps (%d with a parent, %d with only codes of three bytes "
              "or more), %d CID CMaps and %d Unicode CMaps (%d with values of several units) "
              "written back and read again alike\n",
              GetParam()[0] ? GetParam() : "(top)", tally.files, tally.with_parent,
              tally.long_codes, tally.cid, tally.unicode, tally.multi_unit);
}

INSTANTIATE_TEST_SUITE_P(Collections, PopplerCMaps,
                         ::testing::Values("", "Adobe-CNS1", "Adobe-GB1", "Adobe-Japan1",
                                           "Adobe-Japan2", "Adobe-KR", "Adobe-Korea1"),
                         [](const auto& info) {
                           std::string n = info.param[0] ? info.param : "Top";
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

TEST(PopplerCMapFiles, VerticalCMapsTakeTheHorizontalOnes) {
  if (vtest::poppler_cmap_dir().empty()) GTEST_FAIL() << "poppler-data is not installed";
  vtest::CMapHost host;
  CMapDoc d;
  CMAP* h = d.load_name("90ms-RKSJ-H");
  CMAP* v = d.load_name("90ms-RKSJ-V");
  ASSERT_NE(h, nullptr);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(h->wmode, 0);
  EXPECT_EQ(v->wmode, 1);
  EXPECT_EQ(codemap_get(&v->codes, 0x8140), 633);
  EXPECT_EQ(codemap_get(&h->codes, 0x93FA), codemap_get(&v->codes, 0x93FA));
  EXPECT_NE(codemap_get(&h->codes, 0x8141), codemap_get(&v->codes, 0x8141)); // a vertical form
  EXPECT_EQ(h->range_count, 4);
  EXPECT_EQ(host.requests(), (std::vector<std::string>{"90ms-RKSJ-H", "90ms-RKSJ-V"}));
}
