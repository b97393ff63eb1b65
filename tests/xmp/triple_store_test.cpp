// The triple table: what puts, replacements and removals count as changes, merged arrays,
// blank node names and the subject index under changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/xmp_support.h"
#include "xmp/schema_tables.h"
#include "xmp/triple_store.h"
#include "xmp/xmpdoc.h"

using namespace varnel;

namespace {

// The tests fill a table with raw puts and adds or by reading a packet, then check two things: the
// running change counter and the table printed one string per statement, in table order, as
// subject, predicate, object and qualifier. Names and subjects are looked up by pointer, so the
// tests pool a text or take a node from an earlier statement before searching for it. Lookups are
// mixed with edits on purpose, because the subject index has to stay right while statements are
// appended, detached, removed or cleared.
std::vector<std::string> lines(const vtest::XmpPacket& p) { return p.triples(); }

TEST(TripleStore, ConstructionHoldsTheTablesAndNoStatement) {
  XMPDOC xmp;
  xmp_create(xmp, nullptr);
  EXPECT_EQ(xmp.triple_count, 0);
  EXPECT_EQ(xmp.property_count, kXmpBuiltinProperties);
  EXPECT_EQ(xmp.field_count, kXmpBuiltinFields);
  EXPECT_EQ(xmp.ext_type_count, 0);
  EXPECT_STREQ(xmp.std_ns[12].second, "pdf");
  EXPECT_STREQ(xmp.std_ns[31].first, "http://www.w3.org/1999/02/22-rdf-syntax-ns#");
  // Keyword tokens carry the namespace of their prefix.
  EXPECT_EQ(xmp.keywords[KW_RDF_LI].uri, xmp.std_ns[31].first);
  EXPECT_EQ(xmp.keywords[KW_X_XMPMETA].uri, xmp.std_ns[10].first);
  EXPECT_STREQ(xmp.levels.ptr[0].lang, "text-lang");
  // Every pooled name compares by identity with its pooled text.
  EXPECT_EQ(xmp.names.dc_title, xmp_pool(xmp, "dc:title"));
  // Checking the last slot catches a list of value type names that is shorter than the constant or
  // shifted against it.
  EXPECT_EQ(xmp.names.value_types[kXmpValueTypeNames - 1], xmp_pool(xmp, "Schema"));
  xmp_destroy(xmp);
  xmp_destroy(xmp); // destroying twice is harmless
}

TEST(TripleStore, PutReplaceAndNoOpCountChanges) {
  vtest::XmpPacket p;
  XMPDOC& xmp = p.xmp();
  const char* a = xmp_pool(xmp, "a");
  const char* t = xmp.names.text_lang;
  // The rows run in order on one table, and changes_after is the running total, not the cost of
  // the row. After the two adds, subject a has two x:p statements, which is what lets the puts
  // show that they touch only the first.
  const struct {
    char op; // 'a' add, 'p' put
    const char* subject;
    const char* predicate;
    const char* object;
    const char* qualifier;
    int changes_after;
  } steps[] = {
      {'a', a, "x:p", "1", t, 0},                                   // adding is never a change
      {'a', a, "x:p", "2", t, 0},       {'p', a, "x:p", "1", t, 0}, // equal to the first: nothing
      {'p', a, "x:p", "3", t, 1},                                   // replaces the first only
      {'p', a, "x:p", "3", "de", 2},                                // the qualifier alone differs
      {'p', a, "x:q", "4", t, 3},                                   // appended
      {'p', nullptr, "x:q", "5", t, 4},                             // no subject: the empty text
  };
  // Adding gets a pooled predicate, while putting gets plain text and must still match the stored
  // statement, so the put has to go from the text to the pooled name itself.
  for (const auto& s : steps) {
    if (s.op == 'a')
      xmp_add_triple(xmp, s.subject, xmp_pool(xmp, s.predicate), s.object, s.qualifier);
    else
      xmp_put_triple(xmp, s.subject, s.predicate, s.object, s.qualifier);
    EXPECT_EQ(xmp.changes, s.changes_after) << s.predicate << " " << s.object;
  }
  // The statement with object 2 survives because each put stops at the first match. The null
  // subject prints as nothing before the first separator, unlike a detached statement, which
  // prints as a dash.
  EXPECT_EQ(lines(p),
            (std::vector<std::string>{"a $ x:p $ 3 $ de", "a $ x:p $ 2 $ text-lang",
                                      "a $ x:q $ 4 $ text-lang", " $ x:q $ 5 $ text-lang"}));
  // set_text changes the first top-level statement's object, or puts one.
  xmp_set_text(xmp, "pdf:Producer", "P");
  // Of the three calls, the first appends (4 to 5), this repeat finds an equal object and counts
  // nothing, and the next one replaces it (5 to 6).
  xmp_set_text(xmp, "pdf:Producer", "P");
  xmp_set_text(xmp, "pdf:Producer", "Q");
  EXPECT_EQ(xmp.changes, 6);
  EXPECT_STREQ(xmp_find(xmp, kXmpAbout, xmp_pool(xmp, "pdf:Producer"))->object, "Q");
}

// An array node with the items, as the reader makes it.
const char* add_array(XMPDOC& xmp, const char* predicate, const char* kind,
                      const std::vector<const char*>& items) {
  const char* node = xmp_new_blank_node(xmp);
  // The node pointer is stored as the object as it is, so a caller can take the object of the
  // property and use it as the subject of the items.
  xmp_add_triple(xmp, kXmpAbout, xmp_pool(xmp, predicate), node, xmp.names.blank);
  xmp_add_triple(xmp, node, xmp.names.rdf_type, kind, xmp.names.resource);
  // Item predicates count from 1, so i = 0 gives rdf:_1. An empty list leaves a node that has a
  // type and no items.
  for (size_t i = 0; i < items.size(); ++i)
    xmp_add_triple(xmp, node, xmp_item_predicate(xmp, int64_t(i) + 1), items[i],
                   xmp.names.text_lang);
  return node;
}

TEST(TripleStore, FirstAndMergedValues) {
  vtest::XmpPacket p;
  XMPDOC& xmp = p.xmp();
  // Everything here is added, not put, so the counter is still 0 when the merging starts and later
  // totals come from merging alone.
  xmp_add_triple(xmp, kXmpAbout, xmp_pool(xmp, "pdf:Producer"), "plain", xmp.names.text_lang);
  add_array(xmp, "dc:creator", "rdf:Seq", {"a", "b", "c"});
  add_array(xmp, "dc:title", "rdf:Alt", {"only"});
  add_array(xmp, "dc:subject", "rdf:Bag", {});
  XMPTRIPLE* plain = xmp_find(xmp, kXmpAbout, xmp.names.pdf_Producer);
  // A statement whose object is plain text is its own value: both functions hand back the same
  // pointer.
  EXPECT_EQ(xmp_first_value(xmp, plain), plain);
  EXPECT_EQ(xmp_merged_value(xmp, plain), plain);
  // The bag has its rdf:type statement but no item, and the type must not be taken for a value.
  EXPECT_EQ(xmp_first_value(xmp, xmp_find(xmp, kXmpAbout, xmp_pool(xmp, "dc:subject"))), nullptr);

  XMPTRIPLE* title = xmp_merged_value(xmp, xmp_find(xmp, kXmpAbout, xmp.names.dc_title));
  ASSERT_NE(title, nullptr);
  EXPECT_STREQ(title->object, "only");
  EXPECT_EQ(xmp.changes, 0); // one item: unchanged

  XMPTRIPLE* creator = xmp_merged_value(xmp, xmp_find(xmp, kXmpAbout, xmp.names.dc_creator));
  ASSERT_NE(creator, nullptr);
  EXPECT_STREQ(creator->object, "a; b; c");
  // Three items end as one joined text in the first item and cost 2 changes, where the single
  // title above cost none.
  EXPECT_EQ(xmp.changes, 2);
  // Items hang from the node and not from the property, so the node is fetched first. The lookups
  // of items 2 and 3 must then fail, although their statements are still in the table.
  const char* node = xmp_find(xmp, kXmpAbout, xmp.names.dc_creator)->object;
  EXPECT_EQ(xmp_find(xmp, node, xmp_item_predicate(xmp, 2)), nullptr);
  EXPECT_EQ(xmp_find(xmp, node, xmp_item_predicate(xmp, 3)), nullptr);
  // The detached items stay in the table with no subject.
  int detached = 0;
  // Searching backwards from position 0 can only match at the start of the line, so this is a
  // prefix test, and its result adds 0 or 1.
  for (const std::string& l : lines(p))
    detached += l.rfind("- $ rdf:_", 0) == 0;
  EXPECT_EQ(detached, 2);
}

TEST(TripleStore, RemovingAPropertyRemovesEveryTopLevelOccurrence) {
  vtest::XmpPacket p;
  XMPDOC& xmp = p.xmp();
  const char* subject = xmp_pool(xmp, "dc:subject");
  xmp_add_triple(xmp, kXmpAbout, subject, "one", xmp.names.text_lang);
  xmp_add_triple(xmp, kXmpAbout, xmp.names.pdf_Producer, "P", xmp.names.text_lang);
  const char* node = add_array(xmp, "dc:title", "rdf:Alt", {"t"});
  // Same predicate under a different subject: a removal that looked at the predicate alone would
  // take this one too.
  xmp_add_triple(xmp, node, subject, "nested", xmp.names.text_lang); // not top-level
  xmp_add_triple(xmp, kXmpAbout, subject, "two", xmp.names.text_lang);
  ASSERT_NE(xmp_find(xmp, kXmpAbout, subject), nullptr); // the index is built
  xmp_remove_property(xmp, "dc:subject");
  EXPECT_EQ(xmp.changes, 2);
  EXPECT_EQ(xmp_find(xmp, kXmpAbout, subject), nullptr);
  // Seven statements went in and the two top-level subjects are gone; the other five keep their
  // order. The nested one moves from position 5 to 4, counting from 0, so an index still holding
  // old positions would miss it.
  EXPECT_EQ(lines(p), (std::vector<std::string>{"XMP rdf:about $ pdf:Producer $ P $ text-lang",
                                                "XMP rdf:about $ dc:title $ zzz_001 $ blank",
                                                "zzz_001 $ rdf:type $ rdf:Alt $ resource",
                                                "zzz_001 $ rdf:_1 $ t $ text-lang",
                                                "zzz_001 $ dc:subject $ nested $ text-lang"}));
  // The index follows the compacted table.
  EXPECT_STREQ(xmp_find(xmp, node, subject)->object, "nested");
  // Nothing is left to remove at the top level, so the counter stays at 2.
  xmp_remove_property(xmp, "dc:subject");
  EXPECT_EQ(xmp.changes, 2);
}

TEST(TripleStore, BlankNodesAreNamedByTheirCountAndKnownByIdentity) {
  vtest::XmpPacket p;
  XMPDOC& xmp = p.xmp();
  // A packet that names a node "zzz_001" itself, and has one blank node.
  p.read("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
         "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
         "xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:source><rdf:Description "
         "rdf:about='zzz_001' dc:format='x'/></dc:source><dc:subject><rdf:Bag><rdf:li>a</rdf:li>"
         "</rdf:Bag></dc:subject></rdf:Description></rdf:RDF></x:xmpmeta>");
  const char* named = xmp_find(xmp, kXmpAbout, xmp_pool(xmp, "dc:source"))->object;
  const char* blank = xmp_find(xmp, kXmpAbout, xmp_pool(xmp, "dc:subject"))->object;
  EXPECT_STREQ(named, "zzz_001");
  EXPECT_STREQ(blank, "zzz_001");
  // Equal text, different pointers: one name came from the packet, the other was made for the bag.
  // Comparing by text would join two unrelated nodes.
  EXPECT_NE(named, blank);
  EXPECT_FALSE(xmp_is_blank_node(xmp, named));
  EXPECT_TRUE(xmp_is_blank_node(xmp, blank));
  EXPECT_EQ(xmp_pool(xmp, blank), blank); // pooling keeps a blank node's identity
  EXPECT_STREQ(xmp_find(xmp, named, xmp_pool(xmp, "dc:format"))->object, "x");
  // The format belongs to the named node only and must not show up under the blank one of the same
  // spelling.
  EXPECT_EQ(xmp_find(xmp, blank, xmp_pool(xmp, "dc:format")), nullptr);

  // Counting starts again with every parse: the first is zzz_001, the thousandth zzz_1000.
  p.read("<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'/>");
  EXPECT_EQ(xmp.blank_count, 0);
  EXPECT_STREQ(xmp_new_blank_node(xmp), "zzz_001");
  const char* last = nullptr;
  // Starts at 2 because zzz_001 was taken just above. The number is padded to three digits and
  // simply grows wider at 1000.
  for (int i = 2; i <= 1000; ++i)
    last = xmp_new_blank_node(xmp);
  EXPECT_STREQ(last, "zzz_1000");
  EXPECT_TRUE(xmp_is_blank_node(xmp, last));
  EXPECT_FALSE(xmp_is_blank_node(xmp, xmp_pool(xmp, "zzz_1000")));
}

TEST(TripleStore, LangAltAndSeqValues) {
  vtest::XmpPacket p;
  XMPDOC& xmp = p.xmp();
  xmp_set_lang_alt(xmp, "dc:title", "T");
  xmp_set_seq(xmp, "dc:creator", "C", "rdf:Seq");
  // Each call writes three statements, the link to the node, its type and one item, and each
  // counts: 2 x 3 = 6.
  EXPECT_EQ(xmp.changes, 6);
  EXPECT_EQ(lines(p), (std::vector<std::string>{"XMP rdf:about $ dc:title $ zzz_001 $ blank",
                                                "zzz_001 $ rdf:type $ rdf:Alt $ resource",
                                                "zzz_001 $ rdf:_1 $ T $ x-default",
                                                "XMP rdf:about $ dc:creator $ zzz_002 $ blank",
                                                "zzz_002 $ rdf:type $ rdf:Seq $ resource",
                                                "zzz_002 $ rdf:_1 $ C $ text-lang"}));
  // A second title replaces the first statement's object: the new node is the value.
  xmp_set_lang_alt(xmp, "dc:title", "U");
  XMPTRIPLE* value = xmp_first_value(xmp, xmp_find(xmp, kXmpAbout, xmp.names.dc_title));
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value->object, "U");
}

TEST(TripleStore, SubjectWalkSeesDetachingAndAppending) {
  vtest::XmpPacket p;
  XMPDOC& xmp = p.xmp();
  const char* n = xmp_pool(xmp, "n");
  const char* f = xmp_pool(xmp, "x:f");
  for (const char* v : {"1", "2", "3"})
    xmp_add_triple(xmp, n, f, v, xmp.names.text_lang);
  xmp_detach(xmp, xmp_find(xmp, n, f), kXmpDeleted);
  EXPECT_STREQ(xmp_find(xmp, n, f)->object, "2"); // the next one is the first now
  // The lookup below must still skip this statement, so a hit from the index has to be checked
  // against the subject in the table.
  xmp_find(xmp, n, f)->subject = nullptr;         // detached without the index knowing
  EXPECT_STREQ(xmp_find(xmp, n, f)->object, "3");
  std::string walked;
  size_t cursor = 0;
  while (XMPTRIPLE* t = xmp_next_of_subject(xmp, n, cursor)) {
    walked += t->object;
    // Appends once, after the first value has been read, when walked is "3". The cursor must then
    // go on to the new statement, which gives "34".
    if (walked.size() == 1) xmp_add_triple(xmp, n, f, "4", xmp.names.text_lang);
  }
  EXPECT_EQ(walked, "34");
  xmp_clear_triples(xmp);
  // Clearing must empty the index as well, or this lookup would reach statements that are gone.
  EXPECT_EQ(xmp_find(xmp, n, f), nullptr);
  EXPECT_FALSE(xmp_has_subject(xmp, n));
}

} // namespace
