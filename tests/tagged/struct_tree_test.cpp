// The tag check over generated files: catalog /Lang and /MarkInfo, the StructTreeRoot, the
// walk of the elements, the ParentTree against the elements' MCIDs, number-tree lookups, and
// damaged trees (loops, repeats, depth, wrong key types).
#include <gtest/gtest.h>

#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/names.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "core/value_text.h"
#include "support/debug_capture.h"
#include "support/support.h"
#include "support/value_builders.h"
#include "tag_check_doc.h"
#include "tagged/number_tree.h"
#include "tagged/tagging.h"

using namespace varnel;
using namespace tagtest;
using checktest::Host;
using vtest::parse_value;

namespace {

// Sets the debug word for its lifetime.
struct DebugWord {
  explicit DebugWord(uint32_t w) : old(debug_word()) { set_debug_word(w); }
  ~DebugWord() { set_debug_word(old); }
  uint32_t old;
};

TEST(TagCheck, CatalogLanguage) {
  const struct {
    uint32_t mode;
    const char* lang; // the catalog's /Lang entry (empty: none)
    uint32_t debug;
    int32_t code; // 0: none
    const char* after;
  } cases[] = {
      {kPdfUA1, "/Lang (en-US)", 0, 0, "en-US"},
      {kPdfUA1, "/Lang (english)", 0, 534, "english"},
      {kPdfUA1, "", 0, 47, nullptr},
      {kPdfUA1, "/Lang /en", 0, 47, nullptr},
      {kPdfUA1, "/Lang 4 0 R", 0, 0, nullptr}, // an indirect string: (de-CH)
      {kPdfUA1, "/Lang <FEFF0065006E>", 0, 0, nullptr},
      {kPdfUA1, "/Lang <FEFF006500>", 0, 534, nullptr},
      {kPdfUA1, "/Lang (english)", 0x2000, 0, "en-US"},
      {kPdfUA1, "", 0x2000, 0, "en-US"},
      {kPdfUA2, "/Lang (x-klingon)", 0, 534, nullptr},
      {kAccess, "", 0, 47, nullptr},
      {kPdfA2a, "", 0, 0, nullptr}, // PDF/A does not ask for /Lang
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " debug " + std::to_string(c.debug));
    Host host;
    DebugWord word(c.debug);
    TaggedFile f;
    f.catalog = std::string(c.lang) + " /MarkInfo << /Marked true >> /StructTreeRoot 3 0 R";
    f.objects = {"(de-CH)"};
    auto doc = open_tagged(f, c.mode);
    check_tags(*doc);
    EXPECT_EQ(count(534) + count(47), c.code ? 1 : 0);
    if (c.code) EXPECT_EQ(count(c.code, 4), 1);
    if (c.after) {
      Value lang = dict_get(doc->catalog, N_Lang);
      ASSERT_EQ(resolve_ref(lang), PDF_STRING);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(lang->u.string->data),
                            size_t(lang->u.string->length)),
                c.after);
    }
  }
}

TEST(TagCheck, MarkInformation) {
  const struct {
    uint32_t mode;
    const char* mark_info; // the catalog's /MarkInfo entry
    bool do_not_fix_52;
    std::vector<int32_t> codes;
    bool suspects_kept;
  } cases[] = {
      {kPdfA2a, "", false, {53}, false},
      {kPdfA2a, "/MarkInfo << /Marked false >>", false, {51}, false},
      {kPdfA2a, "/MarkInfo << /Marked (true) >>", false, {51}, false},
      {kPdfA2a, "/MarkInfo 4 0 R", false, {52}, false}, // 4: << /Marked true /Suspects false >>
      {kPdfA2a, "/MarkInfo 4 0 R", true, {52}, true},
      {kPdfUA1, "/MarkInfo 4 0 R", false, {}, true},
      {kPdfUA1, "/MarkInfo << /Marked true /Suspects true >>", false, {377}, true},
      {kPdfA1a, "/MarkInfo << /Marked true /Suspects true >>", false, {52}, false},
      {kAccess, "", false, {}, false}, // no level A: /MarkInfo is not judged here
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mark_info);
    Host host;
    TaggedFile f;
    f.catalog = std::string("/Lang (en) ") + c.mark_info + " /StructTreeRoot 3 0 R";
    f.objects = {"<< /Marked true /Suspects false >>"};
    f.root = "/K [] /ParentTree << /Nums [] >>";
    auto doc = open_tagged(f, c.mode);
    if (c.do_not_fix_52) {
      dynarray_grow_byte(doc->do_not_fix, 52) = 1;
      doc->do_not_fix_length = 53;
    }
    check_tags(*doc);
    std::vector<int32_t> got;
    for (const CHECKMSG& m : Host::messages)
      if (m.code != 456) got.push_back(m.code);
    EXPECT_EQ(got, c.codes);
    for (const CHECKMSG& m : Host::messages)
      if (m.code == 52) EXPECT_EQ(m.flags, c.do_not_fix_52 ? 4u : 3u);
    Value info = dict_get(doc->catalog, N_MarkInfo);
    if (resolve_ref(info) == PDF_DICT)
      EXPECT_EQ(dict_get(info, N_Suspects).type() != PDF_NULL, c.suspects_kept);
  }
}

TEST(TagCheck, StructTreeRoot) {
  const struct {
    uint32_t mode;
    const char* catalog_root;
    const char* root;
    int32_t code;
    uint32_t flags;
  } cases[] = {
      {kPdfA2a, "", "", 156, 4},
      {kPdfA2a, "/StructTreeRoot 3 0 R", "/K 4 0 R", 0, 0},
      {kPdfA2a, "/StructTreeRoot 4 0 R", "", 155, 4}, // 4: no /Type
      {kPdfA2a | 0x20, "", "", 156, 1},               // ReTag: the tagger rebuilds it
      {kAccess, "", "", 0, 0},                        // 156 is a level-A rule
  };
  for (const auto& c : cases) {
    Host host;
    TaggedFile f;
    f.catalog = std::string("/Lang (en) /MarkInfo << /Marked true >> ") + c.catalog_root;
    f.root = c.root;
    f.objects = {"<< /S /Document /K [] >>"};
    auto doc = open_tagged(f, c.mode);
    check_tags(*doc);
    EXPECT_EQ(count(156) + count(155), c.code ? 1 : 0) << c.catalog_root;
    if (c.code) EXPECT_EQ(count(c.code, c.flags), 1) << c.catalog_root;
  }
  // A root of the wrong type is not walked: its element's wrong /Type goes unseen.
  Host host;
  TaggedFile f;
  f.root = "/K 4 0 R";
  f.catalog = "/MarkInfo << /Marked true >> /StructTreeRoot 5 0 R";
  f.objects = {"<< /Type /Foo /S /P >>", "<< /Type /Catalog /K 4 0 R >>"};
  auto doc = open_tagged(f, kPdfA2a);
  check_tags(*doc);
  EXPECT_EQ(codes(), std::vector<int32_t>{155});
}

// Element types: 174 for a wrong /Type, 158 for a type that is not standard; under PDF/A-1a a
// missing /Type is a notice and the repair is kept.
TEST(TagCheck, ElementTypes) {
  Host host;
  TaggedFile f;
  f.root = "/K [4 0 R 5 0 R 6 0 R 7 0 R] /RoleMap << /Fancy /P /Odd /Stranger >>";
  f.objects = {"<< /S /P >>", "<< /Type /Foo /S /P >>", "<< /Type /StructElem /S /Fancy >>",
               "<< /Type /StructElem /S /Odd >>"};
  for (uint32_t mode : {kPdfA1a, kPdfA2a}) {
    Host host;
    auto doc = open_tagged(f, mode);
    check_tags(*doc);
    EXPECT_EQ(count(174, 4), 1);
    EXPECT_EQ(object_of(174), 5);
    EXPECT_EQ(count(158, 4), 1);
    EXPECT_EQ(text(158), "Stranger");
    EXPECT_EQ(object_of(158), 7);
    EXPECT_EQ(count(175, 0x10), mode == kPdfA1a ? 1 : 0);
    EXPECT_EQ(count(175), count(175, 0x10));
    Value type = dict_get(Value::adopt(ref_value(4, 0, doc.get())), N_Type);
    EXPECT_EQ(type.type() == PDF_NAME, mode == kPdfA1a) << "the repair";
  }
}

// The ParentTree: every element listed at index i of an array must hold MCID i.
TEST(TagCheck, ParentTreeAgainstTheElementsMcids) {
  const struct {
    const char* nums;
    int reports;
    const char* mcid_text;
  } cases[] = {
      {"[0 [null null null null 4 0 R]]", 0, nullptr},
      {"[0 [null null null null null null 4 0 R]]", 1, "6"},
      {"[0 [5 0 R 5 0 R 5 0 R]]", 0, nullptr},   // 5: MCR kids, one an indirect /MCID
      {"[0 [5 0 R 5 0 R 5 0 R 5 0 R]]", 1, "3"}, // MCID 3 is not among them
      {"[0 6 0 R]", 0, nullptr},                 // an indirect array of one element (/K 0)
      {"[0 [4 0 R 4 0 R 4 0 R 4 0 R 4 0 R 4 0 R]]", 3, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nums);
    Host host;
    TaggedFile f;
    f.root = std::string("/K [4 0 R 5 0 R 7 0 R] /ParentTree << /Nums ") + c.nums + " >>";
    f.objects = {"<< /Type /StructElem /S /P /K [3 4 5] >>",
                 "<< /Type /StructElem /S /P /K [2 << /Type /MCR /MCID 1 >> << /MCID 8 0 R >>] "
                 ">>",
                 "[7 0 R]", "<< /Type /StructElem /S /P /K 0 >>", "0"};
    auto doc = open_tagged(f, kPdfA2a);
    check_tags(*doc);
    EXPECT_EQ(count(157, 4), c.reports);
    if (c.mcid_text) {
      EXPECT_EQ(text(157, 0), c.mcid_text);
      if (std::string(c.mcid_text) == "6") EXPECT_EQ(text(157, 1).rfind("-array:3(", 0), 0u);
    }
  }
}

TEST(TagCheck, ParentTreeUnderPdf20IsNotWalked) {
  Host host;
  TaggedFile f;
  f.root = "/K [4 0 R] /ParentTree << /Nums [0 [null 4 0 R]] >>";
  f.objects = {"<< /Type /StructElem /S /P /K 0 >>"};
  auto doc = open_tagged(f, kPdfUA2);
  check_tags(*doc);
  EXPECT_EQ(count(157), 0);
  auto doc2 = open_tagged(f, kPdfUA1);
  check_tags(*doc2);
  EXPECT_EQ(count(157), 1);
}

TEST(NumberTree, Lookup) {
  const struct {
    const char* tree;
    int64_t key;
    const char* found; // text of the value, nullptr for null
  } cases[] = {
      {"<< /Nums [1 /a 5 /b] >>", 5, "/b"},
      {"<< /Nums [1 /a 5 /b] >>", 2, nullptr},
      {"<< /Nums [1 /a (x) /b 5 /c] >>", 5, nullptr}, // a key that is no integer ends it
      {"<< /Kids [<< /Limits [0 10] /Nums [1 /a] >> << /Limits [0 20] /Nums [5 /b] >>] >>", 5,
       nullptr},
      {"<< /Kids [<< /Limits [0 10] /Nums [1 /a] >> << /Limits [11 20] /Nums [15 /b] >>] >>", 15,
       "/b"},
      {"<< /Kids [<< /Limits [0] /Nums [1 /a] >> << /Limits [0 20] /Nums [5 /b] >>] >>", 5,
       nullptr},
      {"<< /Kids [] /Nums [5 /b] >>", 5, nullptr},
      {"<< /Kids [5] >>", 5, nullptr},
      {"<< /Nums [5 4 0 R] >>", 5, "-ref:4:0-"}, // the value is a copy, references kept
      {"4 0 R", 7, "/seven"},
      {"<< /Kids [5 0 R] >>", 3, nullptr}, // 5: a node whose kid is itself
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tree);
    Host host;
    TaggedFile f;
    // The tree is object 6.
    f.objects = {"<< /Nums [7 /seven] >>", "<< /Limits [0 9] /Kids [5 0 R] >>", c.tree};
    auto doc = open_tagged(f, kPdfUA1);
    Value found = lookup_number_tree(Value::adopt(ref_value(6, 0, doc.get())), c.key);
    if (!c.found) {
      EXPECT_EQ(found.type(), PDF_NULL);
    } else {
      std::string t = value_to_text(found);
      EXPECT_EQ(t.substr(0, std::string(c.found).size()), c.found);
    }
  }
}

// Inside an index scope a large leaf answers as the pair-by-pair read does: the first pair of
// a repeated key, keys by reference, nothing past a key that is no integer or for a key whose
// value is missing at the end; leaves are indexed each on their own.
TEST(NumberTree, IndexedLookupAnswersAsThePairByPairRead) {
  std::string big;
  for (int i = 0; i < 40; ++i)
    big += std::to_string(2 * i) + " /v" + std::to_string(i) + " ";
  const std::string trees[] = {
      "<< /Nums [" + big + "] >>",
      "<< /Nums [" + big + "10 /again 4 0 R /byref 3.0 /real 200 /late] >>",
      "<< /Nums [" + big + "(x) /hidden 300 /after] >>",
      "<< /Nums [" + big + "500] >>",
      "<< /Kids [<< /Limits [0 78] /Nums [" + big + "] >> << /Limits [79 999] /Nums [" + big +
          "79 /k 500 /m] >>] >>",
  };
  for (const std::string& tree : trees) {
    SCOPED_TRACE(tree.substr(tree.size() - 40));
    Host host;
    TaggedFile f;
    // Object 4 is the integer 7, the tree is object 5.
    f.objects = {"7", tree};
    auto doc = open_tagged(f, kPdfUA1);
    Value root = Value::adopt(ref_value(5, 0, doc.get()));
    // The text of what a lookup finds, without its reference count.
    auto found = [&](int64_t key) {
      const std::string t = value_to_text(lookup_number_tree(root, key));
      return t.substr(0, t.find('('));
    };
    const int64_t keys[] = {0, 2, 3, 7, 10, 78, 79, 80, 200, 300, 500, 999, -1};
    std::vector<std::string> plain, indexed;
    for (int64_t key : keys)
      plain.push_back(found(key));
    {
      NumberTreeIndex index;
      for (int round = 0; round < 2; ++round)
        for (int64_t key : keys)
          indexed.push_back(found(key));
    }
    const std::vector<std::string> once(plain);
    plain.insert(plain.end(), once.begin(), once.end());
    EXPECT_EQ(indexed, plain);
    EXPECT_EQ(plain[1], "/v1"); // a found key and a missing one
    EXPECT_EQ(plain[2], "null");
  }
}

// Damaged trees end: a /K loop, a repeated element, a ParentTree /Kids loop; a ParentTree key
// that is no number and nesting beyond 4,096 elements end the run with their return codes.
TEST(TagCheck, DamagedStructureTrees) {
  {
    Host host;
    TaggedFile f;
    f.root = "/K [4 0 R 4 0 R] /ParentTree 6 0 R";
    f.objects = {"<< /Type /StructElem /S /Div /K [5 0 R 0] >>",
                 "<< /Type /StructElem /S /P /K [4 0 R 5 0 R 1] >>",
                 "<< /Kids [6 0 R 7 0 R 6 0 R] >>", "<< /Kids [6 0 R] /Nums [0 [4 0 R 5 0 R]] >>"};
    auto doc = open_tagged(f, kPdfUA1);
    EXPECT_EQ(thrown_code(*doc), 0);
    EXPECT_EQ(count(157), 0);
  }
  {
    Host host;
    TaggedFile f;
    f.root = "/K [] /ParentTree << /Nums [(zero) [4 0 R]] >>";
    auto doc = open_tagged(f, kPdfUA1);
    EXPECT_EQ(thrown_code(*doc), TYPECHECK);
  }
  for (int depth : {4096, 4097}) {
    Host host;
    TaggedFile f;
    f.root = "/K 4 0 R";
    for (int i = 0; i < depth; ++i)
      f.objects.push_back("<< /Type /StructElem /S /Div /K " +
                          (i + 1 < depth ? std::to_string(5 + i) + " 0 R" : std::string("0")) +
                          " >>");
    auto doc = open_tagged(f, kPdfUA1);
    EXPECT_EQ(thrown_code(*doc), depth > 4096 ? LIMITCHECK : 0) << depth;
  }
}

// An element without /S is traced whatever the debug bits, and reports nothing.
TEST(TagCheck, ElementWithoutTypeNameIsTraced) {
  Host host;
  vtest::DebugCapture debug;
  TaggedFile f;
  f.root = "/K [4 0 R]";
  f.objects = {"<< /Type /StructElem /K 0 >>"};
  auto doc = open_tagged(f, kPdfUA1);
  check_tags(*doc);
  EXPECT_TRUE(codes().empty());
  EXPECT_NE(debug.text().find("S missing from -ref:4:0-\n<<\n/Type /StructElem"), std::string::npos)
      << debug.text();
}

} // namespace

namespace {

// A PDF/A-1a file whose structure elements have no /Type conforms: /Type is optional in a
// structure element, so the finding is a notice and the repair is kept.
TEST(TagCheck, ElementsWithoutTypeConformToPdfA1a) {
  if (vtest::corpus_dir().empty()) GTEST_SKIP() << "no corpus";
  const std::string path = vtest::corpus_dir() +
                           "/verapdf/PDF_A-1a/6.3 Fonts/6.3.8 Unicode character maps/"
                           "veraPDF test suite 6-3-8-t01-pass-a.pdf";
  Host host;
  VARNEL_CALLBACKS cb = Host::table();
  EXPECT_EQ(CheckPDFA(&cb, path.c_str(), "", 0x09000000), 0);
  EXPECT_GE(count(175, 0x10), 1);
  EXPECT_EQ(count(175), count(175, 0x10));
}

} // namespace
