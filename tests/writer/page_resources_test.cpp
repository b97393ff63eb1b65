/*
 * Checks what scan_page reports while it reads page content: which resources and content streams
 * are placed, in what order, at what position, and how long the content was. A PageFixture holds a
 * small document whose resource dictionary names a font, properties, an image and a form as
 * separate objects, and a Recorder turns the placer callbacks into a list of Placement values. A
 * test stores content in the document, scans it and compares the list with the expected one, order
 * included. The table covers tokens and operators within a single stream; the tests after it cover
 * arrays of streams, absent contents, the name table and inline images.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dict.h"
#include "core/memstream.h"
#include "core/names.h"
#include "core/object_load.h"
#include "writer/page_resources.h"
#include "writer_test_doc.h"

using namespace varnel;
using wtest::array_of;
using wtest::dict_of;
using wtest::name_of;
using wtest::stream_of;

namespace {

// One recorded callback. The defaulted equality compares walk as well, so a case fails when the
// right object arrives through the wrong callback.
struct Placement {
  int32_t num; // object number of the reference placed
  int32_t kind;
  // For a font, properties or form, the offset just after the slash of its name; for a stream of a
  // contents array, the offset where it ends. The image case expects a negative value.
  int64_t weight;
  bool walk;
  bool operator==(const Placement&) const = default;
};

// gtest finds this by argument-dependent lookup and prints readable placements on a failure
// instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Placement& p) {
  return os << "{" << p.num << ", kind " << p.kind << ", weight " << p.weight
            << (p.walk ? ", walk}" : ", object}");
}

struct Recorder : SCANPLACER {
  std::vector<Placement> got;
  void place_object(PDFVALUE& v, int32_t kind, int64_t weight) override {
    // A value that is not a reference becomes -1, which no expected list contains, so it shows up
    // as a mismatch.
    got.push_back({v.type == PDF_REF ? v.u.ref.num : -1, kind, weight, false});
  }
  void place_walk(PDFVALUE& v, int32_t kind, int64_t weight) override {
    got.push_back({v.type == PDF_REF ? v.u.ref.num : -1, kind, weight, true});
  }
};

// Objects: 3 font F1, 4 properties P1, 5 image Im0, 6 form Fm0, 7 resources, 8.. content.
struct PageFixture {
  wtest::TestDoc t{16};
  PageFixture() {
    // References resolve through the cross-reference entries of a document with a file.
    install_object_loading();
    // C++ has no zero-length array, so one byte is declared and the length given as 0. Static
    // storage keeps it valid for the life of the filter.
    static const uint8_t kNoBytes[1] = {0};
    t.doc().pdffile = new_memory_filter(kNoBytes, 0);
    t.set(3, dict_of({{"Type", name_of("Font")}}));
    t.set(4, dict_of({{"MCID", int_value(1)}}));
    t.set(5, stream_of({{"Subtype", name_of("Image")}}, "x"));
    t.set(6, stream_of({{"Subtype", name_of("Form")}}, "q Q"));
    t.set(7, dict_of({{"Font", dict_of({{"F1", t.ref(3)}})},
                      {"Properties", dict_of({{"P1", t.ref(4)}})},
                      {"XObject", dict_of({{"Im0", t.ref(5)}, {"Fm0", t.ref(6)}})}}));
  }
  int64_t scan(const PDFVALUE& contents, Recorder& r) {
    return scan_page(&t.doc(), contents, t.ref(7), &r);
  }
  int64_t scan_text(const std::string& content, Recorder& r) {
    t.set(8, stream_of({}, content));
    return scan(t.ref(8), r);
  }
};

struct ContentCase {
  const char* what;
  std::string content;
  std::vector<Placement> expect;
};

class ScanContent : public ::testing::TestWithParam<ContentCase> {};

TEST_P(ScanContent, PlacesTheResourcesUsed) {
  const ContentCase& c = GetParam();
  PageFixture f;
  Recorder r;
  int64_t length = f.scan_text(c.content, r);
  EXPECT_EQ(r.got, c.expect) << c.what;
  EXPECT_GE(length, 0);
}

// The slash and 300 letters take offsets 0 to 300, the space 301 and the next slash 302, so F1 is
// expected at 303.
const std::string kLongName = "/" + std::string(300, 'A') + " /F1 1 Tf";

// In the BDCX case the first three bytes equal BDC, so P1 is placed, while Tfx differs from Tf in
// its third byte and places nothing. In the category case F1 exists under Font, but Do looks for
// an XObject, and the resources hold no category for gs.
INSTANTIATE_TEST_SUITE_P(
    Table, ScanContent,
    ::testing::Values(
        ContentCase{"font at the position of its name", "BT /F1 12 Tf ET", {{3, 9, 4, true}}},
        ContentCase{"a dictionary operand clears the name", "/Tag <</MCID 3>> BDC", {}},
        ContentCase{"properties by name", "/Tag /P1 BDC", {{4, 9, 6, true}}},
        ContentCase{"image xobject", "q /Im0 Do Q", {{5, 10, -8, true}}},
        ContentCase{"form xobject", "q /Fm0 Do Q", {{6, 9, 3, true}}},
        ContentCase{"name after inline image is read again",
                    "BI /W 1 /H 1 ID \x01\x02 EI /Fm0 Do Q q Q",
                    {{6, 9, 23, true}}},
        ContentCase{
            "inline image without a clean end eats the rest", "BI /W 1 ID xxEIx /F1 1 Tf", {}},
        ContentCase{"EI followed by a bad token is image data",
                    "BI ID xx EI ) ) EI /F1 1 Tf",
                    {{3, 9, 20, true}}},
        ContentCase{"an overlong name is skipped", kLongName, {{3, 9, 303, true}}},
        ContentCase{"hex escapes in names", "/F#31 1 Tf", {{3, 9, 1, true}}},
        ContentCase{
            "long keywords compare by three bytes", "/P1 BDCX /F1 1 Tfx", {{4, 9, 1, true}}},
        ContentCase{"comments are skipped", "% /F1 1 Tf\r\n/F1 1 Tf", {{3, 9, 13, true}}},
        ContentCase{"names inside strings are not names", "(/F1 1 Tf) Tj", {}},
        ContentCase{"unknown names place nothing", "/NoSuchResource77 1 Tf", {}},
        ContentCase{"category without the name", "/F1 Do /F1 gs", {}},
        ContentCase{"operator not in the table clears the name", "/F1 Tj 12 Tf", {}},
        ContentCase{"malformed numbers are skipped", "1.2.3 /F1 9a Tf", {{3, 9, 7, true}}}));

// Positions count decoded bytes plus one byte between streams: 100, then 100 + 1 + 200 = 301, then
// 301 + 1 + 100 = 402, although the third stream is stored compressed.
TEST(PageScanner, StreamsOfAContentsArrayArePlacedWhereTheyEnd) {
  PageFixture f;
  f.t.set(8, stream_of({}, std::string(100, ' ')));
  f.t.set(9, stream_of({}, std::string(200, ' ')));
  f.t.set(10, wtest::flate_stream_of(std::string(100, ' ')));
  Value contents = array_of({f.t.ref(8), f.t.ref(9), f.t.ref(10)});
  Recorder r;
  EXPECT_EQ(f.scan(contents, r), 402);
  std::vector<Placement> expect{{8, 9, 100, false}, {9, 9, 301, false}, {10, 9, 402, false}};
  EXPECT_EQ(r.got, expect);
}

TEST(PageScanner, OperandsSpanStreamBoundaries) {
  PageFixture f;
  f.t.set(8, stream_of({}, "BT /F1"));
  f.t.set(9, stream_of({}, "12 Tf ET"));
  Value contents = array_of({f.t.ref(8), f.t.ref(9)});
  Recorder r;
  EXPECT_EQ(f.scan(contents, r), 15);
  // Stream 8 comes first because it ends before Tf is read from stream 9. The font still gets
  // offset 4, where its name stood in the first stream.
  std::vector<Placement> expect{{8, 9, 6, false}, {3, 9, 4, true}, {9, 9, 15, false}};
  EXPECT_EQ(r.got, expect);
}

TEST(PageScanner, ANonStreamElementEndsTheContent) {
  PageFixture f;
  f.t.set(8, stream_of({}, "q Q"));
  f.t.set(9, stream_of({}, "/F1 1 Tf"));
  Value contents = array_of({f.t.ref(8), int_value(5), f.t.ref(9)});
  Recorder r;
  EXPECT_EQ(f.scan(contents, r), 3);
  std::vector<Placement> expect{{8, 9, 3, false}};
  EXPECT_EQ(r.got, expect);
}

TEST(PageScanner, SingleStreamAndMissingContents) {
  PageFixture f;
  Recorder r;
  EXPECT_EQ(f.scan_text("q Q", r), 3);
  EXPECT_TRUE(r.got.empty()); // a single stream is placed by the page order itself
  EXPECT_EQ(f.scan(null_value(), r), 0);
  EXPECT_TRUE(r.got.empty());
}

TEST(PageScanner, HostileNamesDoNotGrowTheNameTable) {
  PageFixture f;
  std::string content;
  for (int i = 0; i < 500; ++i)
    content += "/Hostile" + std::to_string(i) + " Tf /Q" + std::to_string(i) + " Do ";
  Recorder r;
  // Read after the fixture has built its objects, so the names those need are already counted.
  int32_t before = last_name_id();
  f.scan_text(content, r);
  EXPECT_EQ(last_name_id(), before);
  EXPECT_EQ(find_name("Hostile7"), nullptr);
  EXPECT_TRUE(r.got.empty());
}

TEST(PageScanner, RewindFarBehindTheRingIsRefused) {
  // Six tokens after EI that include a string longer than the ring: the scan goes on after
  // them instead of reading stale ring bytes.
  PageFixture f;
  // The name Fm0 has no Do after it, so the font is the one placement expected, at offset 5028.
  std::string content = "BI ID x EI /Fm0 (" + std::string(5000, 'z') + ") a b c d /F1 1 Tf";
  Recorder r;
  f.scan_text(content, r);
  std::vector<Placement> expect{{3, 9, int64_t(content.find("/F1")) + 1, true}};
  EXPECT_EQ(r.got, expect);
}

} // namespace
