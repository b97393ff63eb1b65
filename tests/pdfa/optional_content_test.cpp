// The optional-content rules: configuration names, automatic states and the /Order that must
// list every group, for PDF/A and PDF/X, PDF/UA-2 and PDF/E, on files made in code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_fixture.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "pdfa/check_services.h"
#include "pdfa/optional_content.h"
#include "support/pdf_files.h"
#include "support/value_builders.h"

using namespace varnel;
using checktest::entry_text;
using checktest::Host;
using checktest::object_text;

namespace {

using namespace checktest::modes;

// A file whose catalog's /OCProperties is object 5; the two groups are objects 6 and 7, the
// further objects follow from 8.
checktest::DocPtr oc_file(const std::string& properties, uint32_t mode,
                          const std::vector<std::string>& more = {}) {
  // Optional-content dictionaries are written as text into a one-page file, opened for a target,
  // and judged by calling check_oc_properties, check_oc_configs or check_oc_usage directly; only
  // the rule for images with alternates goes through a full page check. The tests read both
  // results of a call: the messages counted by Host, and the /D and /Configs dictionaries as the
  // repairs left them. Since the rules change the document they judge, a new one is opened for
  // each case, and the Host is made before the check runs.
  std::vector<std::string> objects = {properties, "<< /Type /OCG /Name (A) >>",
                                      "<< /Type /OCG /Name (B) >>"};
  objects.insert(objects.end(), more.begin(), more.end());
  return checktest::open_text(
      checktest::one_page_file("", "", objects, "/OCProperties 5 0 R", "1.7"), mode);
}

// Message counts for the codes 258 to 262. Comparing all five at once also proves that no other
// code of the group was reported, and an empty {} in a table means none at all.
struct Found {
  int c258, c259, c260, c261, c262;
  bool operator==(const Found&) const = default;
};
// Lets GoogleTest print the five counts when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Found& f) {
  return os << "{" << f.c258 << "," << f.c259 << "," << f.c260 << "," << f.c261 << "," << f.c262
            << "}";
}
// Counts each code whatever its flags; the flags are judged separately, message by message.
Found found() {
  return {Host::code_count(258), Host::code_count(259), Host::code_count(260),
          Host::code_count(261), Host::code_count(262)};
}

TEST(OptionalContent, ConfigurationNamesAndStates) {
  const std::string groups = "/OCGs [6 0 R 7 0 R] ";
  const std::string order = "/Order [6 0 R 7 0 R]";
  const struct {
    const char* name;
    std::string properties;
    // In the order of the codes, so {1, 0, 0, 1, 0} is one missing name (258) and one name used
    // twice (261).
    Found expected;
    const char* d_name; // /D's /Name afterwards ("" for no /D)
  } cases[] = {
      {"no /D", "<< " + groups + ">>", {0, 0, 1, 0, 0}, ""},
      {"/D named", "<< " + groups + "/D << /Name (Main) " + order + " >> >>", {}, "Main"},
      {"/D without /Name",
       "<< " + groups + "/D << " + order + " >> >>",
       {1, 0, 0, 0, 0},
       "Default"},
      {"an empty /Name is a name", "<< " + groups + "/D << /Name () >> >>", {}, ""},
      {"/Name not a string",
       "<< " + groups + "/D << /Name /Main >> >>",
       {1, 0, 0, 0, 0},
       "Default"},
      {"/AS with a usage",
       "<< " + groups + "/D << /Name (M) /AS [<< /Event /View >>] >> >>",
       {0, 1, 0, 0, 0},
       "M"},
      {"/AS empty", "<< " + groups + "/D << /Name (M) /AS [] >> >>", {}, "M"},
      {"two configurations named alike",
       "<< " + groups + "/D << /Name (M) >> /Configs [<< /Name (X) >> << /Name (X) >>] >>",
       {0, 0, 0, 1, 0},
       "M"},
      {"a configuration named like /D",
       "<< " + groups + "/D << /Name (M) >> /Configs [<< /Name (M) >>] >>",
       {0, 0, 0, 1, 0},
       "M"},
      {"\"Default\" beside a /D without name",
       "<< " + groups + "/D << >> /Configs [<< /Name (Default) >>] >>",
       {1, 0, 0, 1, 0},
       "Default"},
      // Both are named "Default" (one message: the same code at the same object); the second
      // then has the first one's name.
      {"configurations without names",
       "<< " + groups + "/D << /Name (M) >> /Configs [<< >> << >>] >>",
       {1, 0, 0, 1, 0},
       "M"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row must give the same messages and the same repairs under PDF/A-2b and PDF/X-4.
    for (uint32_t mode : {kPdfA2b, kPdfX4}) {
      Host host;
      auto doc = oc_file(c.properties, mode);
      check_oc_properties(*doc);
      EXPECT_EQ(found(), c.expected);
      Value d = dict_get(dict_get(doc->catalog, N_OCProperties), N_D);
      // A missing name, or one that is not a string, becomes "Default", while an empty string
      // counts as a name and stays. Where there is no /D, none is made and the text is empty.
      EXPECT_EQ(checktest::string_text(dict_get(d, N_Name)), c.d_name);
      // A filled /AS is removed from /D with message 259; an empty one is left as it is and gives
      // no message, so only that row still shows "[]".
      EXPECT_EQ(entry_text(d, "AS"), c.properties.find("/AS []") != std::string::npos ? "[]" : "");
      // A missing /D (260) and a name used twice (261) are errors, because the rule does not
      // repair them; the name and /AS messages are fixable.
      for (const CHECKMSG& m : Host::messages)
        EXPECT_EQ(m.flags, m.code == 260 || m.code == 261 ? kMsgError : kMsgFixable) << m.code;
    }
  }
}

TEST(OptionalContent, OrderListsEveryGroup) {
  const struct {
    const char* name;
    // Placed after /Name (M), so that /D has a name and only its /Order is in question.
    std::string d;
    // Objects from number 8 on, for rows whose /Order works by reference.
    std::vector<std::string> more;
    int missing;       // 262 messages
    const char* order; // /D's /Order afterwards
  } cases[] = {
      {"both listed", "/Order [6 0 R 7 0 R]", {}, 0, "[6 0 R 7 0 R]"},
      {"one missing", "/Order [7 0 R]", {}, 1, "[7 0 R 6 0 R]"},
      {"listed in a nested array",
       "/Order [(L) [6 0 R] [[7 0 R]]]",
       {},
       0,
       "[<4c> [6 0 R] [[7 0 R]]]"},
      {"/Order absent: nothing added", "", {}, 0, ""},
      {"/Order not an array", "/Order 3", {}, 2, "[6 0 R 7 0 R]"},
      {"/Order by reference", "/Order 8 0 R", {"[7 0 R]"}, 1, "[7 0 R 6 0 R]"},
      // Object 8 holds itself: the search ends.
      {"cyclic", "/Order [8 0 R]", {"[8 0 R 7 0 R]"}, 1, "[8 0 R 6 0 R]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    auto doc = oc_file("<< /OCGs [6 0 R 7 0 R] /D << /Name (M) " + c.d + " >> >>", kPdfA2b, c.more);
    check_oc_properties(*doc);
    // One message for each group not listed: with /Order 3 nothing is listed, so both groups are
    // reported. The second count shows that all of them are fixable.
    EXPECT_EQ(Host::code_count(262), c.missing);
    EXPECT_EQ(Host::count(262, kMsgFixable), c.missing);
    Value d = dict_get(dict_get(doc->catalog, N_OCProperties), N_D);
    // A missing group is added at the end of the outermost array, so [7 0 R] becomes [7 0 R 6 0
    // R]; an /Order that is no array gives way to a new one. In the cyclic row group 7 is found
    // inside object 8, and only 6 is added.
    EXPECT_EQ(entry_text(d, "Order"), c.order);
  }
}

// Arrays nested 25 deep, each holding the next one three times: a search that went into every
// copy would visit 3^25 arrays. Groups are found down to depth 20 and not below.
TEST(OptionalContent, SharedNestedOrderArraysAreSearchedOnce) {
  // The two sides of the depth limit: group 6 sits in the last array still searched, then in the
  // first one that is not.
  for (int where : {20, 21}) {
    SCOPED_TRACE(where);
    std::vector<std::string> more; // objects 8 (depth 0) .. 33 (depth 25)
    // Array k is object 8 + k and names object 9 + k three times; the innermost, k = 25, names no
    // further array. Object 8 thus reads [9 0 R 9 0 R 9 0 R 7 0 R] and object 33 reads [7 0 R].
    for (int k = 0; k <= 25; ++k) {
      const std::string next = std::to_string(9 + k) + " 0 R ";
      std::string a = k < 25 ? "[" + next + next + next : "[";
      // Only one array holds group 6, at the depth under test. Group 7 is in every array, so it is
      // found at depth 0 and adds no 262.
      if (k == where) a += "6 0 R ";
      more.push_back(a + "7 0 R]");
    }
    Host host;
    auto doc = oc_file("<< /OCGs [6 0 R 7 0 R] /D << /Name (M) /Order 8 0 R >> >>", kPdfA2b, more);
    check_oc_properties(*doc);
    // At depth 21 the group counts as missing, although the file does list it.
    EXPECT_EQ(Host::code_count(262), where == 20 ? 0 : 1);
    Value group(ref_value(6, 0, doc.get()));
    Value order(ref_value(8, 0, doc.get()));
    // The same search called directly, to tie the message above to find_in_oc_order.
    EXPECT_EQ(find_in_oc_order(*doc, group, order, 0), where == 20);
    // The last argument is the depth at which the search starts. From 1, an array 20 levels down
    // counts as 21 and is past the limit, so both rounds find nothing.
    EXPECT_EQ(find_in_oc_order(*doc, group, order, 1), false);
  }
}

TEST(OptionalContent, PdfUa2Configurations) {
  const struct {
    // Message codes whose repair is switched off for the document before the check.
    std::vector<int> do_not_fix;
    const char* d_as; // /D's /AS afterwards
  } cases[] = {{{}, ""}, {{509}, "[<< /Event /View >>]"}};
  for (const auto& c : cases) {
    Host host;
    auto doc = oc_file("<< /OCGs [6 0 R 7 0 R] /D << /AS [<< /Event /View >>] >> "
                       "/Configs [<< /AS [] >> << /Name () >> << /Name (C) >>] >>",
                       kPdfUA2);
    for (int code : c.do_not_fix) {
      // The list holds one byte for each code, set at the code's own index. Its length must reach
      // past that index, so 509 needs a length of 510.
      dynarray_grow_byte(doc->do_not_fix, code) = 1;
      doc->do_not_fix_length = code + 1;
    }
    check_oc_configs(*doc);
    Value properties = dict_get(doc->catalog, N_OCProperties);
    Value d = dict_get(properties, N_D);
    // The /AS is taken out of /D unless 509 is on the do-not-fix list, in which case it stays as
    // written.
    EXPECT_EQ(entry_text(d, "AS"), c.d_as);
    EXPECT_EQ(checktest::string_text(dict_get(d, N_Name)), ""); // /D is not named here
    // The unnamed and the empty-named configurations; neither is given a name.
    EXPECT_EQ(Host::count(258, kMsgError), 1); // one message: same code and location
    // Resolved first, because array_get below needs the array itself and not a reference to it.
    Value configs = dict_get(properties, N_Configs);
    resolve_ref(configs);
    // Here an empty /AS is removed too, unlike in check_oc_properties, which leaves it in place.
    EXPECT_EQ(entry_text(array_get(configs, 0), "AS"), c.do_not_fix.empty() ? "" : "[]");
    EXPECT_EQ(entry_text(array_get(configs, 0), "Name"), ""); // not given one
    // /D and the first configuration both lose their /AS, yet the repair is counted once; with 509
    // switched off no repair is reported.
    EXPECT_EQ(Host::count(509, kMsgFixApplied), c.do_not_fix.empty() ? 1 : 0);
  }
}

TEST(OptionalContent, PdfEUsageCategoriesAndImages) {
  Host host;
  // Two usage dictionaries with two categories each, which together give a single 383.
  auto doc = oc_file("<< /OCGs [6 0 R] /D << /Name (M) /AS [<< /Event /View /Category [/View "
                     "/User] >> << /Category [/Zoom /CreatorInfo] >>] >> >>",
                     kPdfE);
  check_oc_usage(*doc, dict_get(dict_get(doc->catalog, N_OCProperties), N_D));
  EXPECT_EQ(Host::count(383, kMsgError), 1);
  // Neither the categories /View and /Print nor a null configuration adds a message, so the total
  // for all three calls stays at one.
  check_oc_usage(*doc, vtest::parse_value(*doc, "<< /AS [<< /Category [/View /Print] >>] >>"));
  check_oc_usage(*doc, null_value());
  EXPECT_EQ(Host::code_count(383), 1);

  // Images with alternates drawn on a page: each image and alternate needs an /OC dictionary.
  const struct {
    const char* oc;     // the base image's /OC
    const char* alt_oc; // the alternate's /OC
    int expected;
  } cases[] = {{"/OC 6 0 R", "/OC << /Type /OCG /Name (X) >>", 0},
               {"", "/OC 6 0 R", 1},
               {"/OC 6 0 R", "/OC /Name", 1},
               {"/OC 9", "", 1}};
  // An /OC that is missing, a name or a number counts as no dictionary. In the last row both the
  // base image and its alternate fail, and still one message is expected.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.oc) + " | " + c.alt_oc);
    // A second Host starts the counts again for each row; without it the expected single 382 would
    // add up from row to row.
    Host host2;
    // Shared by the base image, object 5, and its alternate, object 7, which differ only in the
    // entries added. Object 6 between them is the group that a valid /OC refers to.
    const std::string image = "/Type /XObject /Subtype /Image /Width 1 /Height 1 "
                              "/ColorSpace /DeviceGray /BitsPerComponent 8 ";
    auto checked = checktest::check_text(
        checktest::one_page_file(
            "/Resources << /XObject << /Im 5 0 R >> >>", "q /Im Do Q",
            {vtest::stream_object(image + c.oc + " /Alternates [<< /Image 7 0 R >>] ", "x"),
             "<< /Type /OCG /Name (A) >>", vtest::stream_object(image + c.alt_oc, "y")}),
        kPdfE);
    EXPECT_EQ(Host::count(382, kMsgError), c.expected);
  }
}

} // namespace
