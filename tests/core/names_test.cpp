#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core_test_util.h"

using namespace varnel;

namespace {

// Runs before any test of this program: the very first name interned in the process must get
// id 711, with the built-ins interned ahead of it by that first call.
int32_t first_fresh_id = -1;
int32_t last_id_before = -1;
struct FirstInternEnvironment : ::testing::Environment {
  void SetUp() override {
    last_id_before = last_name_id();
    first_fresh_id = intern_name("NotABuiltinName-first")->id;
  }
};
const auto* const first_intern_env =
    ::testing::AddGlobalTestEnvironment(new FirstInternEnvironment);

TEST(Names, FirstInternGetsBuiltinsThen711) {
  EXPECT_EQ(last_id_before, 0); // nothing interned before the environment ran
  EXPECT_EQ(first_fresh_id, 711);
  EXPECT_EQ(intern_name("3D")->id, 0);
  EXPECT_EQ(intern_name("NotABuiltinName-first")->id, 711);
}

TEST(Names, BuiltinIdsAtTheIrregularPlaces) {
  struct Case {
    const char* text;
    int32_t id;
  } cases[] = {
      {"3D", 0},         {"3DD", 1},         {"Bounds", 65},      {"B*", 66},
      {"Btn", 67},       {"DocOpen", 156},   {"MarnIte", 157},    {"Marnite", 158},
      {"Document", 159}, {"ExtGState", 186}, {"Ext-RKSJ-H", 187}, {"Ext-RKSJ-V", 188},
      {"GBK2K-V", 229},  {"GBK-EUC-H", 230}, {"GBKp-EUC-V", 233}, {"GB-EUC-H", 234},
      {"Ts", 550},       {"T*", 551},        {"Type", 553},       {"WinAnsiEncoding", 610},
      {"W*", 611},       {"bitshift", 631},  {"b*", 632},         {"floor", 654},
      {"f*", 655},       {"m", 673},         {"-", 674},          {"mod", 675},
      {"q", 686},        {"'", 687},         {"\"", 688},         {"re", 689},
      {"y", 709},
  };
  for (const Case& c : cases) {
    PDFNAME* rec = intern_name(c.text);
    EXPECT_EQ(rec->id, c.id) << c.text;
    EXPECT_EQ(rec, builtin_name(c.id)) << c.text;
    EXPECT_STREQ(builtin_names[c.id], c.text);
    EXPECT_GE(rec->nrefs, kPermanentRefs) << c.text;
  }
  EXPECT_EQ(N_B_star, 66);
  EXPECT_EQ(N_MarnIte, 157);
  EXPECT_EQ(N_dash, 674);
  EXPECT_EQ(N_quote, 687);
  EXPECT_EQ(N_dquote, 688);
  EXPECT_EQ(N_y, 709);
  EXPECT_EQ(N_Type, 553);
}

TEST(Names, TableIsDistinctAndKeepsItsUnsortedPlaces) {
  std::vector<int> out_of_order;
  for (int32_t i = 0; i < kBuiltinNameCount; ++i) {
    PDFNAME* rec = builtin_name(i);
    ASSERT_EQ(rec->id, i);
    ASSERT_EQ(intern_name(builtin_names[i]), rec) << builtin_names[i]; // no repeated text
    if (i > 0 && std::strcmp(builtin_names[i - 1], builtin_names[i]) > 0) out_of_order.push_back(i);
  }
  // Where a name sorts before its predecessor: the table must never be sorted.
  std::vector<int> expected = {66, 159, 187, 230, 234, 551, 611, 632, 655, 674, 687, 688};
  EXPECT_EQ(out_of_order, expected);
  EXPECT_GE(last_name_id(), 711);
}

TEST(Names, PermanentNamesIgnoreCounting) {
  PDFNAME* type = builtin_name(N_Type);
  int32_t before = type->nrefs;
  {
    Value a;
    set_name_value(a, type);
    Value b(a);
    opstack_push(a);
    opstack_pop(1);
  }
  EXPECT_EQ(type->nrefs, before);
}

// FNV-1a folded to the 1024 buckets of the name table.
uint32_t name_bucket(const std::string& s) {
  uint32_t h = 0x811C9DC5u;
  for (unsigned char c : s)
    h = (h ^ c) * 16777619u;
  return (h ^ (h >> 10) ^ (h >> 20) ^ (h >> 30)) & 1023;
}

TEST(Names, InterningCountingAndUnlinkingFromAChain) {
  // Three fresh names that share one bucket, so the middle one unlinks from inside a chain.
  std::vector<std::string> same;
  uint32_t bucket = name_bucket("chain-0");
  for (int i = 0; same.size() < 3 && i < 1000000; ++i) {
    std::string s = "chain-" + std::to_string(i);
    if (name_bucket(s) == bucket) same.push_back(s);
  }
  ASSERT_EQ(same.size(), 3u);
  PDFNAME* first = intern_name(same[0].c_str());
  PDFNAME* middle = intern_name(same[1].c_str());
  PDFNAME* last = intern_name(same[2].c_str());
  EXPECT_EQ(first->nrefs, 0); // interning adds no reference
  EXPECT_EQ(middle->id, first->id + 1);
  EXPECT_EQ(intern_name(same[1].c_str()), middle);
  int32_t middle_id = middle->id;

  Value held;
  set_name_value(held, middle);
  EXPECT_EQ(middle->nrefs, 1);
  {
    Value copy(held);
    EXPECT_EQ(middle->nrefs, 2);
  }
  held = Value(); // last reference: the record unlinks and is freed
  EXPECT_EQ(intern_name(same[0].c_str()), first);
  EXPECT_EQ(intern_name(same[2].c_str()), last);
  PDFNAME* again = intern_name(same[1].c_str());
  EXPECT_GT(again->id, middle_id); // a new record
  EXPECT_STREQ(again->text, same[1].c_str());
  // Leave no records behind for LeakSanitizer: store and drop each once.
  for (PDFNAME* n : {first, again, last}) {
    Value v;
    set_name_value(v, n);
  }
}

TEST(Names, PreallocatedRecordKeepsCallerText) {
  static PDFNAME record;
  static const char text[] = "prealloc-name";
  PDFNAME* rec = intern_name(text, &record);
  EXPECT_EQ(rec, &record);
  EXPECT_EQ(rec->text, text);
  EXPECT_EQ(intern_name("prealloc-name"), &record);
}

} // namespace
