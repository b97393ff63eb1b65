// Structure type classes, resolution through the role map and the role-map checks of PDF/UA-1
// and PDF/UA-2.
#include <gtest/gtest.h>

#include "core/dict.h"
#include "core/errors.h"
#include "core/names.h"
#include "support/value_builders.h"
#include "tag_check_doc.h"
#include "tagged/struct_types.h"
#include "tagged/tagging.h"

using namespace varnel;
using namespace tagtest;
using checktest::Host;

namespace {

// Builds the name through intern_name, so a table row can give a type as plain text.
Value name(const char* text) {
  Value v;
  set_name_value(v, intern_name(text));
  return v;
}

// Runs both classifiers over the same names, since the two sets differ: H7, Aside and Title are 0
// in the first and 8 in the second. Near misses must stay 0 in both: H0, H06 with its leading
// zero, H1a, and the lower-case p.
TEST(StructTypes, ClassesOfTheStandardTypes) {
  const struct {
    const char* type;
    int32_t v1, v2;
  } cases[] = {
      {"P", 1, 1},       {"Document", 1, 1}, {"TOCI", 1, 1},    {"H6", 1, 1},    {"Figure", 3, 3},
      {"Formula", 3, 3}, {"THead", 5, 5},    {"Warichu", 5, 5}, {"Annot", 7, 7}, {"H7", 0, 8},
      {"H10", 0, 8},     {"H06", 0, 0},      {"H0", 0, 0},      {"H", 1, 1},     {"Aside", 0, 8},
      {"Title", 0, 8},   {"Artifact", 0, 8}, {"Heading", 0, 0}, {"H1a", 0, 0},   {"p", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_struct_type(name(c.type)), c.v1) << c.type;
    EXPECT_EQ(classify_struct_type_v2(name(c.type)), c.v2) << c.type;
  }
  // Only a name can be a type: a string holding the letter P and a null value both give class 0
  // rather than an error.
  Value text;
  new_string_value(text, "P", 1);
  EXPECT_EQ(classify_struct_type(text), 0);
  EXPECT_EQ(classify_struct_type_v2(Value()), 0);
}

// resolve_role on a type: the class it ends on and the name left in the value.
TEST(StructTypes, ResolutionThroughTheRoleMap) {
  // The mode decides which types count as standard and so skip the map. Annot mapped to P ends on
  // P with class 1 under PDF/A-1a, but keeps its own name and class 7 under PDF/A-2a. Chains are
  // followed to their end: Heading1 to Big to H2 gives class 1.
  const struct {
    uint32_t mode;
    const char* role_map;
    const char* type;
    int32_t cls;
    // A null pointer leaves the final name unchecked; the A and B loop only has to end with class
    // 0.
    const char* ends_on;
  } cases[] = {
      {kPdfUA1, "<< /Heading1 /H1 >>", "Heading1", 1, "H1"},
      {kPdfUA1, "<< /Heading1 /Big /Big /H2 >>", "Heading1", 1, "H2"},
      {kPdfUA1, "<< /P /Span >>", "P", 1, "P"}, // standard types are not looked up
      {kPdfUA1, "<< /A /B /B /A >>", "A", 0, nullptr},
      {kPdfUA1, "<< /Foo (P) >>", "Foo", 0, "Foo"},
      {kPdfUA1, "<< >>", "Foo", 0, "Foo"},
      {kPdfA1a, "<< >>", "THead", 0, "THead"},
      {kPdfA2a, "<< >>", "THead", 5, "THead"},
      {kPdfA1a, "<< /Annot /P >>", "Annot", 1, "P"},
      {kPdfA2a, "<< /Annot /P >>", "Annot", 7, "Annot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.role_map) + " " + c.type);
    Host host;
    TaggedFile f;
    f.root = std::string("/RoleMap ") + c.role_map;
    auto doc = open_tagged(f, c.mode);
    Value type = name(c.type);
    // resolve_role rewrites its argument, so the name is compared after the call.
    EXPECT_EQ(resolve_role(*doc, type), c.cls);
    if (c.ends_on) EXPECT_STREQ(type->u.name->text, c.ends_on);
  }
}

// The role-map checks: codes with the key as text, in slot order.
TEST(StructTypes, RoleMapChecks) {
  const struct {
    uint32_t mode;
    const char* role_map;
    std::vector<int32_t> codes;
    std::vector<std::string> texts;
    // Whether the role map still has a /Foo entry after the check. Foo mapped to itself is dropped
    // under PDF/UA-1 with 453, but stays under PDF/UA-2, where 379 is reported instead. Rows that
    // have no /Foo expect false.
    bool foo_kept;
  } cases[] = {
      {kPdfUA1, "<< /Heading1 /H1 >>", {}, {}, false},
      {kPdfUA1, "<< /P /Span >>", {378}, {"P"}, false},
      {kPdfUA1, "<< /A /B /B /A >>", {379, 379}, {"A", "B"}, false},
      {kPdfUA1, "<< /Foo /Foo >>", {453}, {"Foo"}, false},
      {kPdfUA2, "<< /Foo /Foo >>", {379}, {"Foo"}, true},
      {kPdfUA1, "<< /Foo (P) >>", {380}, {"Foo"}, true},
      {kPdfUA1, "<< /P 5 0 R >>", {378}, {"P"}, false}, // object 5: a name
      {kPdfUA2, "<< /Foo /Aside >>", {}, {}, true},
      {kPdfUA1, "<< /Foo /Aside >>", {380}, {"Foo"}, true}, // Aside: not in the role map
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role_map);
    Host host;
    TaggedFile f;
    f.root = std::string("/K 4 0 R /RoleMap ") + c.role_map;
    // Objects are numbered from 4, so the element is 4 and the name /Span is 5, the target of the
    // indirect /P entry.
    f.objects = {"<< /Type /StructElem /S /Document /P 3 0 R >>", "/Span"};
    auto doc = open_tagged(f, c.mode);
    check_tags(*doc);
    std::vector<int32_t> got;
    std::vector<std::string> texts;
    for (size_t i = 0; i < Host::messages.size(); ++i) {
      const int32_t code = Host::messages[i].code;
      // check_tags runs the other tag rules too; only the role-map codes are compared here.
      if (code != 378 && code != 379 && code != 380 && code != 453) continue;
      got.push_back(code);
      // A finding without text adds an empty string, which keeps texts in step with got.
      texts.push_back(Host::texts[i].empty() ? "" : Host::texts[i][0]);
      EXPECT_EQ(Host::messages[i].flags, code == 453 ? 1u : 4u);
    }
    EXPECT_EQ(got, c.codes);
    EXPECT_EQ(texts, c.texts);
    // Read after check_tags, so that a removed entry shows.
    Value map = role_map(*doc);
    EXPECT_EQ(dict_get(map, intern_name("Foo")).type() != PDF_NULL, c.foo_kept);
  }
}

// Code 508 is expected unless /K comes to exactly one element: a lone reference counts like an
// array of one, while two kids, an empty array and the bare integer 6 are each reported once.
TEST(StructTypes, RootWithOneKidUnderPdfUA2) {
  const struct {
    const char* kids;
    int reports;
  } cases[] = {
      {"[4 0 R 5 0 R]", 1}, {"[4 0 R]", 0}, {"4 0 R", 0}, {"[]", 1}, {"6", 1},
  };
  for (const auto& c : cases) {
    Host host;
    TaggedFile f;
    f.root = std::string("/K ") + c.kids;
    f.objects = {"<< /Type /StructElem /S /Document /P 3 0 R >>",
                 "<< /Type /StructElem /S /Document /P 3 0 R >>"};
    auto doc = open_tagged(f, kPdfUA2);
    check_role_map_types(*doc);
    EXPECT_EQ(count(508, 4), c.reports) << c.kids;
    // Object 3 is the StructTreeRoot, so the finding is located there and not at a kid.
    if (c.reports) EXPECT_EQ(object_of(508), 3);
  }
}

// A role map that is an array cannot resolve a type: the check ends with TYPECHECK when a
// non-standard type is met; the role-map checks pass it over.
TEST(StructTypes, ArrayRoleMapIsATypeError) {
  Host host;
  TaggedFile f;
  f.root = "/K [4 0 R] /RoleMap [/Foo /P]";
  f.objects = {"<< /Type /StructElem /S /Foo /P 3 0 R >>"};
  auto doc = open_tagged(f, kPdfUA1);
  // Called on its own first, because check_tags throws on this file and could not show that the
  // array itself brings no message.
  check_role_map(*doc);
  EXPECT_TRUE(Host::messages.empty());
  try {
    check_tags(*doc);
    ADD_FAILURE() << "no TYPECHECK";
  } catch (const VarnelError& e) {
    EXPECT_EQ(e.code, TYPECHECK);
  }
  // Standard types are never looked up.
  Value p = name("P");
  // Succeeds on the same document whose array map has just raised TYPECHECK, since P is classified
  // before the map is needed.
  EXPECT_EQ(resolve_role(*doc, p), 1);
}

} // namespace
