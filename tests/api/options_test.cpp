// The option list: from items to the options record, the rules after the last item, the
// reading of numbers and the reporting of unknown items.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "api/options.h"
#include "support/debug_capture.h"

using namespace varnel;

namespace {

// The text goes to a stream of its own, so these numbers stay decimal although the record's
// describe() switches to hex: a dpi of 300 reads 300, not 12c.
std::string describe(const IMAGESETTINGS& s) {
  std::ostringstream o;
  o << "{c " << s.compression << " q " << s.quality << " m " << s.resample_method << " dpi "
    << s.resample_dpi << " limit " << s.resample_limit_dpi << "}";
  return o.str();
}

// Every field of the record but the borrowed item list, one per line, so a mismatch names it.
std::string describe(const VARNEL_OPTIONS& o) {
  std::ostringstream s;
  // The flag stays in force for every integer written to this stream afterwards. Negative values
  // therefore show as two's complement: permissions of -3904 print as fffff0c0, and a split_size
  // of 5000000000 prints as 12a05f200.
  s << std::hex;
  // A field left out of this chain would escape the comparison in ItemsToRecordFields, so a new
  // field of the record has to be added here too. A null split_list prints as none and an empty
  // one as a pair of quotes, which keeps "no list given" apart from "a list without entries".
  s << "create_new " << o.create_new << "\ncompress_objects " << o.compress_objects
    << "\nlinearize " << o.linearize << "\nretag " << o.retag << "\nremove_tags " << o.remove_tags
    << "\nxref_stream " << o.xref_stream << "\nmin_version " << o.min_version << "\nmax_version "
    << o.max_version << "\nconformance " << uint32_t(o.conformance) << "\nsubset_fonts "
    << o.subset_fonts << "\ndebug " << o.debug << "\nimages_to_bw " << o.images_to_bw
    << "\nimages_to_cmyk " << o.images_to_cmyk << "\nimages_to_gray " << o.images_to_gray
    << "\nfix_metadata " << o.fix_metadata << "\nzip_streams " << o.zip_streams << "\nsecurity "
    << o.security << "\npermissions " << o.permissions << "\nconvert_to_gray " << o.convert_to_gray
    << "\nabort_on_xfa " << o.abort_on_xfa << "\nsplit_pages " << o.split_pages << "\nsplit_size "
    << o.split_size << "\nembed_all_fonts " << o.embed_all_fonts << "\nsplit_list "
    << (o.split_list ? "\"" + std::string(o.split_list) + "\"" : "none") << "\ncolor_images "
    << describe(o.color_images) << "\ngray_images " << describe(o.gray_images) << "\nbw_images "
    << describe(o.bw_images) << "\n";
  return s.str();
}

// The returned record's item pointer leads to the vector's own array, so it may be followed only
// while that vector lives; with a braced list in the call it ends with the statement. A split_list
// points into the strings themselves, which are literals in these tests, and so stays usable.
VARNEL_OPTIONS parse(const std::vector<const char*>& items) {
  VARNEL_OPTIONS o;
  parse_options(o, static_cast<int>(items.size()), items.data());
  return o;
}

// One row of the table: the items to parse and how the result differs from a default record.
// Because only differences are written down, a field that changes unexpectedly fails the row as
// well.
struct Case {
  const char* name;
  std::vector<const char*> items;
  std::function<void(VARNEL_OPTIONS&)> expect; // changes from the starting record
};

// Each row builds the expected record by applying its edits to a fresh one, parses its items into
// another, and compares the two as text. The order of items within a row matters: many rows put a
// key before or after the one it interacts with to show which wins, or that a rule runs only after
// the last item.
TEST(ParseOptions, ItemsToRecordFields) {
  const Case cases[] = {
      {"empty list keeps the starting record", {}, [](VARNEL_OPTIONS&) {}},
      {"flags",
       {"Linearize", "RemoveTags", "ReTag", "SubsetFonts", "ImagesToGray", "ImagesToBW",
        "FixMetadata", "ZIPstreams", "CreateNew", "ConvertToGray", "AbortOnXFA", "EmbeddAllFonts"},
       [](VARNEL_OPTIONS& o) {
         // Every flag has a key of its own and none touches the version range. ImagesToGray,
         // ImagesToBW and ConvertToGray set three separate fields and do not exclude each other.
         o.linearize = o.remove_tags = o.retag = o.subset_fonts = o.images_to_gray = 1;
         o.images_to_bw = o.fix_metadata = o.zip_streams = o.create_new = 1;
         o.convert_to_gray = o.abort_on_xfa = o.embed_all_fonts = 1;
       }},
      {"a key that takes no value ignores one",
       {"CompressObjects:0"},
       [](VARNEL_OPTIONS& o) { o.compress_objects = o.xref_stream = 1, o.min_version = 5; }},
      {"keys match whole and case-sensitively",
       {"LinearizeX", "linearize", "Linearize ", "XRefs", "PDFA_4Z", "Sec128AESX"},
       [](VARNEL_OPTIONS&) {}},
      {"PDFA_4 is not taken for PDFA_4E",
       {"PDFA_4E"},
       [](VARNEL_OPTIONS& o) {
         // A match on the first six characters alone would take this item for PDFA_4; the key has
         // to end at the colon or at the end of the item.
         o.min_version = 10, o.max_version = 19, o.conformance = 0x89000000;
       }},
      {"PDFA_2B",
       {"PDFA_2B"},
       [](VARNEL_OPTIONS& o) { o.min_version = 4, o.max_version = 7, o.conformance = 0x0D000000; }},
      {"PDFA_1A",
       {"PDFA_1A"},
       [](VARNEL_OPTIONS& o) { o.min_version = 4, o.max_version = 4, o.conformance = 0x09000000; }},
      {"PDFX_1A",
       {"PDFX_1A"},
       [](VARNEL_OPTIONS& o) { o.min_version = 3, o.max_version = 4, o.conformance = 0x1A000000; }},
      {"PDFX_5PG",
       {"PDFX_5PG"},
       [](VARNEL_OPTIONS& o) { o.min_version = 4, o.max_version = 6, o.conformance = 0x4F000000; }},
      {"PDFUA_2",
       {"PDFUA_2"},
       [](VARNEL_OPTIONS& o) {
         // The top bit is set, so the cast gives a negative number. describe() converts back
         // through uint32_t, and both sides print as 8b000000.
         o.min_version = 10, o.max_version = 19, o.conformance = int32_t(0x8B000000);
       }},
      {"PDF20",
       {"PDF20"},
       [](VARNEL_OPTIONS& o) {
         // Unlike PDF14 to PDF17, which leave the conformance word at 0, this version key sets
         // one. The range 10 to 19 is the same as for PDFA_4E and PDFUA_2.
         o.min_version = 10, o.max_version = 19, o.conformance = 0x0F000000;
       }},
      {"a version key after a target resets the conformance field",
       {"PDFA_2B", "PDF16"},
       [](VARNEL_OPTIONS& o) { o.min_version = 6, o.max_version = 6; }},
      {"PDFA_NONE after a target clears it and opens the range",
       {"PDFX_4", "PDFA_NONE"},
       [](VARNEL_OPTIONS& o) { o.min_version = 3, o.max_version = 19; }},
      {"later items win",
       {"PDFA_1B", "PDFE_1", "Sec40", "Sec256", "Debug:3", "Debug:5", "SplitPages:4",
        "SplitPages:2"},
       [](VARNEL_OPTIONS& o) {
         // The low bits carry the debug value of the last Debug item. Had the two values been
         // combined instead of replaced, 3 and 5 would have given 7.
         o.min_version = 4, o.max_version = 7, o.conformance = 0x5F000005;
         o.security = kSecurityAES256, o.debug = 5, o.split_pages = 2;
       }},
      {"Debug without a value or with an empty one",
       {"Debug:"},
       [](VARNEL_OPTIONS& o) { o.debug = 0xFFFF; }},
      {"Debug without a colon", {"Debug"}, [](VARNEL_OPTIONS& o) { o.debug = 0xFFFF; }},
      {"debug bits, ReTag and ForcePDFA land in the conformance word",
       {"Debug:3", "ReTag", "ForcePDFA", "PDFA_2U"},
       [](VARNEL_OPTIONS& o) {
         o.debug = 3, o.retag = 1, o.min_version = 4, o.max_version = 7;
         // The sum is 0x2C010003. Debug, ReTag and ForcePDFA all stand before the target in the
         // list, so their bits survive only because the word is put together after the last item;
         // a target that simply overwrote it would lose them.
         o.conformance = 0x0C000000 | 0x20000000 | 0x10000 | 3;
       }},
      {"ForcePDFA without a target sets nothing", {"ForcePDFA"}, [](VARNEL_OPTIONS&) {}},
      {"a target clears both cross-reference forms",
       {"PDFA_2B", "XRef", "CompressObjects"},
       [](VARNEL_OPTIONS& o) { o.min_version = 4, o.max_version = 7, o.conformance = 0x0D000000; }},
      {"maximum version 1.4 clears both cross-reference forms",
       {"PDF14", "XRef", "CompressObjects"},
       [](VARNEL_OPTIONS& o) { o.min_version = 4, o.max_version = 4; }},
      {"CompressObjects forces XRef and minimum 1.5",
       {"PDF15", "CompressObjects"},
       [](VARNEL_OPTIONS& o) {
         // No XRef item is given, yet xref_stream comes on with compress_objects. A maximum of 5
         // is just enough to keep both; with the maximum of 4 in the PDF14 row they are cleared.
         o.min_version = o.max_version = 5, o.compress_objects = o.xref_stream = 1;
       }},
      {"XRef raises the minimum version from 1.3 to 1.5",
       {"PDFA_NONE", "XRef"},
       [](VARNEL_OPTIONS& o) { o.min_version = 5, o.max_version = 19, o.xref_stream = 1; }},
      {"XRef keeps a higher minimum",
       {"PDF17", "XRef"},
       [](VARNEL_OPTIONS& o) { o.min_version = o.max_version = 7, o.xref_stream = 1; }},
      {"security keys", {"Sec128AES:1"}, [](VARNEL_OPTIONS& o) { o.security = kSecurityAES128; }},
      {"NoSec", {"Sec256X", "NoSec"}, [](VARNEL_OPTIONS& o) { o.security = kSecurityNone; }},
      {"numbers read like atoi",
       {"Permissions:-3904", "SplitPages: +12x", "SplitSize:5000000000"},
       [](VARNEL_OPTIONS& o) {
         // Leading blanks and a sign are accepted and reading stops at the first other character,
         // so " +12x" gives 12. The size does not fit 32 bits, which is why split_size has to be a
         // 64-bit field.
         o.permissions = -3904, o.split_pages = 12, o.split_size = 5000000000;
       }},
      {"numbers without digits and values left out are 0",
       {"Permissions:abc", "SplitPages", "SplitSize:"},
       [](VARNEL_OPTIONS&) {}},
      {"numbers clamp instead of overflowing",
       {"Permissions:99999999999999999999999", "SplitPages:-4294967296",
        "SplitSize:-99999999999999999999999", "Debug:2147483648"},
       [](VARNEL_OPTIONS& o) {
         // Cutting -4294967296 down to 32 bits would give 0, which would look like no page limit;
         // clamping gives INT32_MIN.
         o.permissions = INT32_MAX, o.split_pages = INT32_MIN;
         // 2147483648 is one more than the largest int32_t. The conformance word stays 0 here,
         // since debug bits enter it only when a target is set.
         o.split_size = std::numeric_limits<int64_t>::min(), o.debug = INT32_MAX;
       }},
      {"SplitList borrows the text after the colon",
       {"SplitList:1-3,7,9-"},
       [](VARNEL_OPTIONS& o) { o.split_list = "1-3,7,9-"; }},
      {"SplitList without a value is an empty list",
       {"SplitList"},
       [](VARNEL_OPTIONS& o) { o.split_list = ""; }},
      {"second-pass keys are recognised and change nothing",
       {"AttachFile:Data:text#2Fplain:a.txt:/tmp/a:b", "AddImage:/tmp/x.jpg", "MetaAdd:dc:x:y",
        "MetaRemove:pdfx:Company", "MetaReplace:dc:title:t", "OwnerPassword:secret",
        "MagicComment:hi", "DoNotFix:12,535"},
       [](VARNEL_OPTIONS&) {}},
      {"image settings: compression and resampling of one record combine",
       {"ColorImages:JPEG:40", "ColorImages:Average:150:300"},
       [](VARNEL_OPTIONS& o) {
         // In order: compression, quality, method, dpi and limit. The first item fills the first
         // two and the second the other three, so neither may reset the whole record.
         o.color_images = {kCompressionJPEG, 40, kResampleAverage, 150, 300};
       }},
      {"image settings: JPEG2000:50 is not taken for JPEG",
       {"GrayImages:JPEG2000:50"},
       [](VARNEL_OPTIONS& o) {
         o.gray_images.compression = kCompressionJPEG2000, o.gray_images.quality = 50;
       }},
      {"image settings: forms without a quality clear it",
       {"BWImages:JBIG2:80", "BWImages:CCITTFax", "GrayImages:JPEG:20", "GrayImages:ZIP"},
       [](VARNEL_OPTIONS& o) {
         // Quality is left out on purpose: the 80 given with JBIG2 must be gone once CCITTFax
         // replaces it.
         o.bw_images.compression = kCompressionCCITT;
         o.gray_images.compression = kCompressionFlate;
       }},
      {"image settings: resampling forms, the limit 0 when absent",
       {"ColorImages:Bicubic:300:450", "ColorImages:Subsample:72", "GrayImages:Bicubic"},
       [](VARNEL_OPTIONS& o) {
         // The limit of 450 from the earlier Bicubic item must not survive, because Subsample:72
         // gives none.
         o.color_images.resample_method = kResampleSubsample, o.color_images.resample_dpi = 72;
         o.gray_images.resample_method = kResampleBicubic;
       }},
      {"image settings: unknown values and prefixes change nothing",
       {"ColorImages:JPEGX:10", "ColorImages:ZIPPED", "ColorImages", "GrayImages:averag:3"},
       [](VARNEL_OPTIONS&) {}},
      {"unknown and null items are skipped",
       {"Bogus", nullptr, "", ":x", "Linearize"},
       [](VARNEL_OPTIONS& o) { o.linearize = 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VARNEL_OPTIONS expected;
    c.expect(expected);
    VARNEL_OPTIONS got = parse(c.items);
    // The item pointer and count are not part of this text; StartingRecordAndItemList checks them.
    EXPECT_EQ(describe(got), describe(expected));
  }
}

// Pins the defaults that the table above takes for granted, then the borrowing of the item array
// and the handling of unusable arguments.
TEST(ParseOptions, StartingRecordAndItemList) {
  VARNEL_OPTIONS fresh;
  EXPECT_EQ(fresh.min_version, 3);
  EXPECT_EQ(fresh.max_version, 10);
  EXPECT_EQ(fresh.conformance, 0);
  EXPECT_EQ(fresh.split_list, nullptr);

  const char* items[] = {"SplitList:2-4", "XRef"};
  VARNEL_OPTIONS o;
  // Called directly and not through parse(), because the checks below compare addresses in this
  // very array.
  parse_options(o, 2, items);
  EXPECT_EQ(o.item_count, 2);
  EXPECT_EQ(o.items, items);
  // "SplitList:" is 10 characters long, so the pointer lands on "2-4". On char pointers EXPECT_EQ
  // compares addresses, so an equal copy of the text would fail.
  EXPECT_EQ(o.split_list, items[0] + 10); // borrowed, inside the item

  VARNEL_OPTIONS negative;
  // A negative count is taken as an empty list, and the array pointer is dropped even though it is
  // valid.
  parse_options(negative, -5, items);
  EXPECT_EQ(negative.item_count, 0);
  EXPECT_EQ(negative.items, nullptr);
  VARNEL_OPTIONS no_array;
  // The opposite case: a positive count without an array must also end as an empty list, with no
  // field changed.
  parse_options(no_array, 3, nullptr);
  EXPECT_EQ(no_array.item_count, 0);
  EXPECT_EQ(describe(no_array), describe(VARNEL_OPTIONS{}));
}

// The value after the colon is left out of the message because a mistyped key may carry a
// password. For an image item the key is known, so the setting name behind it is reported, again
// only up to its colon.
TEST(ParseOptions, UnknownItemsAreReportedByKeyOnly) {
  vtest::DebugCapture capture;
  parse({"Bogus", "OwnerPasswrd:hunter2", "Sec128AESX:topsecret", "ColorImages:Fancy:s3cret"});
  EXPECT_EQ(capture.text(), "!!! UNKNOWN PARAMETER: Bogus\n"
                            "!!! UNKNOWN PARAMETER: OwnerPasswrd\n"
                            "!!! UNKNOWN PARAMETER: Sec128AESX\n"
                            "!!! UNKNOWN PARAMETER: Fancy\n");
  // Without this the messages of the first parse would still be in the text checked below.
  capture.clear();
  // Keys handled in a later pass count as known here, so they must not be reported either.
  parse({"OwnerPassword:hunter2", "AttachFile:Data:x:a.txt:/tmp/a", "Linearize"});
  EXPECT_EQ(capture.text(), "");
}

// A number value that is not a number is still read as atoi reads it, and is reported like an
// unknown item; well-formed values, and keys given without a value, are not.
TEST(ParseOptions, MalformedNumbersAreReported) {
  // Reporting does not change the value: "12abc" is reported and still read as 12. A number that
  // is well written but out of range is reported as well as clamped.
  struct {
    const char* item;
    bool reported;
    int32_t permissions; // the value read for Permissions items
  } cases[] = {
      {"Permissions:abc", true, 0},
      {"Permissions:12abc", true, 12},
      {"Permissions:-4", false, -4},
      {"Permissions:+4", false, 4},
      {"Permissions:", false, 0},
      {"Permissions", false, 0},
      {"Permissions:99999999999", true, std::numeric_limits<int32_t>::max()},
      {"Permissions:-", true, 0},
      {"SplitPages:2x", true, 0},
      {"SplitSize:1e6", true, 0},
      {"SplitSize:1000000", false, 0},
      {"Debug:0x10", true, 0},
      {"Debug", false, 0},
      {"ColorImages:JPEG:hi", true, 0},
      {"ColorImages:JPEG:40", false, 0},
      {"GrayImages:Average:150:300", false, 0},
      {"GrayImages:Average:15o:300", true, 0},
      {"GrayImages:Bicubic:150:3oo", true, 0},
      {"BWImages:Subsample:150", false, 0},
      {"DoNotFix:12,35 100", false, 0},
      {"DoNotFix:abc", true, 0},
      {"DoNotFix:12,999", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    // Created anew for each row, so a message from one item cannot count for the next.
    vtest::DebugCapture capture;
    VARNEL_OPTIONS o = parse({c.item});
    const bool reported = capture.text().find("!!! INVALID PARAMETER VALUE: ") != std::string::npos;
    EXPECT_EQ(reported, c.reported) << capture.text();
    // The message has to quote everything after the first colon, so "ColorImages:JPEG:hi" must
    // show "JPEG:hi". This differs from unknown items, whose values are withheld.
    if (reported)
      EXPECT_NE(capture.text().find(std::string(c.item).substr(std::string(c.item).find(':') + 1)),
                std::string::npos)
          << capture.text();
    // rfind with position 0 tests for a prefix. The other rows hold a 0 in that column that means
    // nothing.
    if (std::string(c.item).rfind("Permissions", 0) == 0) EXPECT_EQ(o.permissions, c.permissions);
  }
}

// parse_image_setting takes the text without its leading ColorImages, GrayImages or BWImages key
// and writes a debug line for the fields it sets from the item. ZIP resets the quality of 7 to 0
// without a line for it, so the trace alone does not show the final state; the record is compared
// too.
TEST(ParseOptions, ImageSettingsTrace) {
  vtest::DebugCapture capture;
  IMAGESETTINGS s;
  parse_image_setting(s, "JBIG2:7");
  parse_image_setting(s, "ZIP");
  parse_image_setting(s, "Average:150:300");
  EXPECT_EQ(capture.text(), "c.compression: 4\nc.quality: 7\n"
                            "c.compression: 1\n"
                            "c.resample_method: 2\nc.resample_dpi: 150\n"
                            "c.resample_limit_dpi: 300\n");
  EXPECT_EQ(describe(s), describe(IMAGESETTINGS{kCompressionFlate, 0, kResampleAverage, 150, 300}));
}

// match_option_key answers null for no match and an empty string for a key without a value, and
// callers depend on the difference. Only the first colon separates, so "Debug:a:b" yields "a:b"
// and values with several parts arrive whole.
TEST(ParseOptions, KeyMatching) {
  struct {
    const char* item;
    const char* key;
    const char* value; // null: no match
  } cases[] = {
      {"Debug", "Debug", ""},        {"Debug:", "Debug", ""},      {"Debug:7", "Debug", "7"},
      {"Debug:a:b", "Debug", "a:b"}, {"Debugx", "Debug", nullptr}, {"debug", "Debug", nullptr},
      {"Deb", "Debug", nullptr},     {"", "Debug", nullptr},
  };
  for (const auto& c : cases) {
    const char* v = match_option_key(c.item, c.key);
    if (!c.value) {
      EXPECT_EQ(v, nullptr) << c.item;
    } else {
      // ASSERT leaves the test at once, so a missing match is not followed by a comparison of its
      // text.
      ASSERT_NE(v, nullptr) << c.item;
      EXPECT_STREQ(v, c.value) << c.item;
    }
  }
  EXPECT_EQ(match_option_key(nullptr, "Debug"), nullptr);
}

// The list is accepted only when there is exactly one argument and it starts with "sl". Null means
// no list, while a bare "sl" gives an empty one.
TEST(SplitExPageList, OnlyOneArgumentWithThePrefix) {
  const char* one[] = {"sl3-5"};
  const char* empty[] = {"sl"};
  const char* two[] = {"sl3-5", "sl1"};
  const char* other[] = {"pl3-5"};
  // Shorter than the prefix, so the comparison has to stop at its end.
  const char* short_arg[] = {"s"};
  const char* null_arg[] = {nullptr};
  EXPECT_STREQ(split_ex_page_list(1, one), "3-5");
  EXPECT_STREQ(split_ex_page_list(1, empty), "");
  // Both arguments would be valid alone; the count of two is what rules them out.
  EXPECT_EQ(split_ex_page_list(2, two), nullptr);
  // The count decides, not the array, which does hold a usable argument.
  EXPECT_EQ(split_ex_page_list(0, one), nullptr);
  EXPECT_EQ(split_ex_page_list(1, other), nullptr);
  EXPECT_EQ(split_ex_page_list(1, short_arg), nullptr);
  EXPECT_EQ(split_ex_page_list(1, null_arg), nullptr);
  EXPECT_EQ(split_ex_page_list(1, nullptr), nullptr);
}

// The choice is made from the finished record in a fixed order: a conformance target first, then
// Linearize, then any split setting, and Optimize when none applies. SplitPages:0 is no split, but
// SplitList without a value is, since its pointer is set. A target cancelled by PDFA_NONE leaves
// no trace.
TEST(ParseOptions, SelectOperation) {
  struct {
    std::vector<const char*> items;
    Operation op;
  } cases[] = {
      {{}, Operation::Optimize},
      {{"CompressObjects", "ZIPstreams"}, Operation::Optimize},
      {{"Linearize", "SplitPages:2"}, Operation::Linearize},
      {{"PDFA_3B", "Linearize", "SplitPages:2"}, Operation::ConvertToPDFA},
      {{"SplitPages:2"}, Operation::Split},
      {{"SplitSize:100000"}, Operation::Split},
      {{"SplitList"}, Operation::Split},
      {{"SplitPages:0"}, Operation::Optimize},
      {{"PDF15"}, Operation::Optimize},
      {{"PDFA_2B", "PDFA_NONE"}, Operation::Optimize},
  };
  for (const auto& c : cases) {
    // The failure message shows just the first item of the row; the test for an empty list keeps
    // c.items[0] from being read when there is none.
    EXPECT_EQ(select_operation(parse(c.items)), c.op) << (c.items.empty() ? "" : c.items[0]);
  }
}

} // namespace
