/*
 * Checks the life cycle of a PDF document and the lookups made on its object tree. Small trees are
 * built in memory with node() and hung under a catalog by doc_with_pages(); indirect references
 * are resolved by FakeObjects, whose load counter shows how often objects are fetched, or by
 * load_from_sections(), which reads the document's own cross-reference sections. The object loader
 * is shared by the tests, so one that replaces it has to put the old one back. Documents are held
 * in DocPtr, whose deleter releases what a test leaves in them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/document.h"
#include "core/names.h"

using namespace varnel;

namespace {

using DocPtr = std::unique_ptr<PDFDOC, DocumentDeleter>;

TEST(Document, CreateResetsEveryGroupToItsStartState) {
  DocPtr doc(document_create());
  EXPECT_EQ(doc->version_index, 3);
  EXPECT_EQ(doc->loc.page, -1);
  EXPECT_EQ(doc->loc.element, -1);
  EXPECT_EQ(doc->loc.element_kind, -1);
  EXPECT_EQ(doc->loc.object, 0);
  EXPECT_EQ(doc->targets.from_xmp, 1);
  EXPECT_EQ(doc->options.min_version, 3);
  EXPECT_EQ(doc->options.max_version, 10);
  EXPECT_EQ(doc->current_resources.type, PDF_INTEGER);
  // These two are pointers back to the document that contains them, so a PDFDOC cannot be copied
  // or moved byte by byte without setting them again.
  EXPECT_EQ(doc->xmp.doc, doc.get());
  EXPECT_EQ(doc->converter.document, doc.get());
  EXPECT_EQ(doc->gstate.fill.colorspace.type, PDF_NAME);
  EXPECT_EQ(doc->gstate.inv_ctm_det, 1.0);
  // A lower bound, because names interned by tests that ran earlier in the same process raise the
  // last id.
  EXPECT_EQ(last_name_id() >= 710, true);
}

} // namespace

#include "core/dict.h"
#include "core/document_ops.h"
#include "core/value_access.h"
#include "core_test_util.h"

namespace {

using coretest::FakeObjects;
using coretest::int_array;

PDFNAME* nm(const char* t) { return intern_name(t); }

// A dictionary value with /Type and optional /Kids, /Count and /Parent.
Value node(const char* type) {
  // Only /Type goes in here; the tests add the other keys with dict_put.
  Value d;
  new_dict_value(d.get(), 4);
  Value t;
  set_name_value(t.get(), nm(type));
  dict_put(d, nm("Type"), t);
  return d;
}

TEST(DocumentOps, TypedGetters) {
  Value d;
  new_dict_value(d.get(), 4);
  dict_put(d, nm("I"), int_value(7));
  dict_put(d, nm("R"), real_value(2.5));
  dict_put(d, nm("A"), int_array({1}));
  EXPECT_EQ(dict_get_number(d, nm("I"), -1), 7);
  EXPECT_EQ(dict_get_number(d, nm("R"), -1), 2.5);
  // An array is not a number, so the caller's default comes back instead of an error.
  EXPECT_EQ(dict_get_number(d, nm("A"), -1), -1);
  EXPECT_EQ(dict_get_array(d, nm("A")).type(), PDF_ARRAY);
  // A missing key gives null, while a key holding another type throws, as the next check shows.
  EXPECT_EQ(dict_get_array(d, nm("none")).type(), PDF_NULL);
  EXPECT_THROW(dict_get_array(d, nm("I")), VarnelError);
  // A real asked for as an integer is rounded, not cut off: 2.5 gives 3.
  EXPECT_EQ(dict_get_typed(d, nm("R"), PDF_INTEGER)->u.i, 3);
  EXPECT_EQ(dict_get_typed(d, nm("I"), PDF_INTEGER)->u.i, 7);
  // Written out instead of EXPECT_THROW because the code matters: a missing key reports UNDEFINED
  // and an unsuitable type TYPECHECK. FAIL() returns from the test, so the handler does not
  // swallow it.
  try {
    dict_get_typed(d, nm("none"), PDF_INTEGER);
    FAIL();
  } catch (const VarnelError& e) {
    EXPECT_EQ(e.code, UNDEFINED);
  }
  try {
    dict_get_typed(d, nm("A"), PDF_DICT);
    FAIL();
  } catch (const VarnelError& e) {
    EXPECT_EQ(e.code, TYPECHECK);
  }
}

TEST(DocumentOps, CloneShallow) {
  Value a = int_array({1, 2, 3});
  Value c = clone_shallow(a);
  ASSERT_EQ(c.type(), PDF_ARRAY);
  // The copy has one null element more than the source: three elements give length 4, with the
  // last value at index 2 and null at index 3.
  EXPECT_EQ(c->u.array->length, 4);
  EXPECT_EQ(c->u.array->elems[2].u.i, 3);
  EXPECT_EQ(c->u.array->elems[3].type, PDF_NULL);

  Value s = node("XObject");
  // The attached record is what makes the dictionary a stream. The clone gets a dictionary body of
  // its own without the record, so it is a plain dictionary with the same keys.
  s->u.dict->stream = new STREAMREC;
  Value p = clone_shallow(s);
  ASSERT_EQ(p.type(), PDF_DICT);
  EXPECT_NE(p->u.dict, s->u.dict);
  EXPECT_EQ(p->u.dict->stream, nullptr);
  EXPECT_EQ(p->u.dict->nslots, s->u.dict->nslots);
  EXPECT_EQ(name_id(dict_get(p, nm("Type"))), name_id(dict_get(s, nm("Type"))));
  EXPECT_TRUE(is_stream(s.get()));
  EXPECT_FALSE(is_stream(p.get()));
  Value i = clone_shallow(int_value(5));
  EXPECT_EQ(i->u.i, 5);
}

// A document whose catalog's /Pages is the given node.
DocPtr doc_with_pages(const Value& pages) {
  DocPtr doc(document_create());
  new_dict_value(doc->catalog, 2);
  dict_put(doc->catalog, nm("Pages"), pages);
  return doc;
}

TEST(DocumentOps, PageListIsWalkedOnce) {
  FakeObjects objs;
  Value root = node("Pages");
  Value kids;
  new_array_value(kids.get(), 6000);
  for (int i = 0; i < 6000; ++i) {
    Value leaf = node("Page");
    dict_put(leaf, nm("N"), int_value(i));
    objs.set(100 + i, leaf);
    array_put(kids, i, objs.ref(100 + i));
  }
  dict_put(root, nm("Kids"), kids);
  dict_put(root, nm("Count"), int_value(6000));
  DocPtr doc = doc_with_pages(root);
  // Building the tree is left out of the count, so what follows measures get_page alone.
  objs.loads = 0;
  Value page = get_page(*doc, 5999);
  ASSERT_EQ(page.type(), PDF_DICT);
  EXPECT_EQ(dict_get(page, nm("N"))->u.i, 5999);
  EXPECT_EQ(objs.loads, 6001); // every leaf once, and the page handed out
  // Every further lookup comes from the list: it resolves only its own page.
  for (int i = 0; i < 6000; ++i) {
    Value p = get_page(*doc, i);
    ASSERT_EQ(p.type(), PDF_DICT);
    EXPECT_EQ(dict_get(p, nm("N"))->u.i, i);
  }
  // 6001 from the first call plus one load for each of the 6000 lookups; a second walk of the tree
  // would show up here.
  EXPECT_EQ(objs.loads, 12001);
  // An index past the end yields the page count as an integer, so callers must check the type
  // before using the result as a page.
  Value count = get_page(*doc, 999999999);
  ASSERT_EQ(count.type(), PDF_INTEGER);
  EXPECT_EQ(count->u.i, 6000);
}

TEST(DocumentOps, NestedTreeWhateverTheCounts) {
  // Root -> [A (Count 2: p0 p1), p2]; A's /Count too small, or wrong in the root: the pages
  // are the leaves the kids reach, as readers find them.
  for (int a_count : {2, 1, 0}) {
    Value p[3];
    for (int i = 0; i < 3; ++i) {
      p[i] = node("Page");
      dict_put(p[i], nm("N"), int_value(i));
    }
    Value a = node("Pages");
    Value akids;
    new_array_value(akids.get(), 2);
    array_put(akids, 0, p[0]);
    array_put(akids, 1, p[1]);
    dict_put(a, nm("Kids"), akids);
    dict_put(a, nm("Count"), int_value(a_count));
    Value root = node("Pages");
    Value rkids;
    new_array_value(rkids.get(), 2);
    array_put(rkids, 0, a);
    array_put(rkids, 1, p[2]);
    dict_put(root, nm("Kids"), rkids);
    // Correct only in the first round. With a_count 1 and 0 the root claims 2 and 1 pages, yet
    // index 2 must still find the last page and index 3 must report 3.
    dict_put(root, nm("Count"), int_value(a_count + 1));
    DocPtr doc = doc_with_pages(root);
    for (int i = 0; i < 3; ++i) {
      Value page = get_page(*doc, i);
      ASSERT_EQ(page.type(), PDF_DICT) << i;
      EXPECT_EQ(dict_get(page, nm("N"))->u.i, i);
    }
    Value count = get_page(*doc, 3);
    ASSERT_EQ(count.type(), PDF_INTEGER);
    EXPECT_EQ(count->u.i, 3);
  }
}

TEST(DocumentOps, PageTreeErrors) {
  DocPtr doc(document_create());
  new_dict_value(doc->catalog, 2);
  EXPECT_THROW(get_page(*doc, 0), VarnelError); // no /Pages
  // The same document is asked again after a failure, now with a /Pages of the wrong type; the
  // first attempt must not have left a page list behind.
  dict_put(doc->catalog, nm("Pages"), int_value(1));
  try {
    get_page(*doc, 0);
    FAIL();
  } catch (const VarnelError& e) {
    EXPECT_EQ(e.code, TYPECHECK);
  }
}

TEST(DocumentOps, InheritedAttributes) {
  FakeObjects objs;
  Value grand = node("Pages");
  dict_put(grand, nm("Resources"), int_value(1));
  objs.set(1, grand);
  Value parent = node("Pages");
  dict_put(parent, nm("Resources"), int_value(2));
  dict_put(parent, nm("Parent"), objs.ref(1));
  objs.set(2, parent);
  Value page = node("Page");
  dict_put(page, nm("Parent"), objs.ref(2));
  // The chain is page, object 2, object 1. Both ancestors have /Resources, and the nearer one
  // wins, so 2 is expected and not 1.
  EXPECT_EQ(get_inherited_attr(page, nm("Resources"))->u.i, 2);
  EXPECT_EQ(get_inherited_attr(page, nm("Rotate")).type(), PDF_NULL);
  // After the copy a plain dict_get, which does not look at parents, finds the value on the page
  // itself.
  copy_inherited_attr(page, nm("Resources"));
  EXPECT_EQ(dict_get(page, nm("Resources"))->u.i, 2);

  // A /Parent cycle ends with null.
  Value loop = node("Pages");
  objs.set(3, loop);
  dict_put(loop, nm("Parent"), objs.ref(3));
  EXPECT_EQ(get_inherited_attr(loop, nm("MediaBox")).type(), PDF_NULL);
  copy_inherited_attr(loop, nm("MediaBox"));
  EXPECT_EQ(dict_get(loop, nm("MediaBox")).type(), PDF_NULL);
  dict_remove(loop, nm("Parent")); // break the cycle so the objects can be freed
}

// Loads objects from the cached values of the document's own sections.
void load_from_sections(const PDFVALUE& ref, PDFVALUE& out) {
  for (XREFSECTION* s = ref.u.ref.doc->xref; s; s = s->next) {
    // Widened to 64 bits before subtracting, so a number below the section gives a negative index:
    // object 2 in a section starting at 5 gives -3, and the search goes on to the next section.
    int64_t i = int64_t{ref.u.ref.num} - s->first;
    // An entry marked missing does not end the search; a later section may hold the object. If
    // none does, out is left as the caller passed it.
    if (i >= 0 && i < s->count && s->entries[i].value.type != PDF_MISSING) {
      copy_value(out, s->entries[i].value);
      return;
    }
  }
}

TEST(DocumentOps, LinearizedTest) {
  // The loader outlives this test, so the previous one is restored at the end. The checks in
  // between are EXPECT and not ASSERT, so that a failed one still gets there.
  OBJECT_LOADER previous = set_object_loader(load_from_sections);
  DocPtr doc(document_create());
  EXPECT_FALSE(is_linearized(*doc));
  // Objects 5 to 7 come first in the chain, followed by a section for 0 to 4, so the first section
  // begins right where the second one ends.
  XREFSECTION* first = xref_section_new(5, 3);
  XREFSECTION* second = xref_section_new(0, 5);
  first->offset = 900;
  second->offset = 5000;
  xref_chain_append(doc->xref, first);
  xref_chain_append(doc->xref, second);
  Value lin;
  new_dict_value(lin.get(), 2);
  dict_put(lin, nm("Linearized"), real_value(1.2));
  // The entry and lin share one dictionary body, so the later dict_put calls on lin change what
  // the loader returns.
  assign_value(first->entries[0].value, lin);
  EXPECT_TRUE(is_linearized(*doc));
  // The first section's offset counts too: 900 was accepted and 1025 is not. It is set to 10
  // afterwards so that the next failures come from the /Linearized value.
  first->offset = 1025;
  EXPECT_FALSE(is_linearized(*doc));
  first->offset = 10;
  dict_put(lin, nm("Linearized"), int_value(2));
  EXPECT_FALSE(is_linearized(*doc));
  dict_put(lin, nm("Linearized"), int_array({1}));
  EXPECT_THROW(is_linearized(*doc), VarnelError);
  // The value is still the array that threw just above; getting false now shows that the section
  // numbers are judged before the value's type.
  first->first = 4;
  EXPECT_FALSE(is_linearized(*doc));
  set_object_loader(previous);
}

TEST(Document, CloseFreesSectionsAndStreamsAndReopensClean) {
  DocPtr doc(document_create());
  XREFSECTION* s = xref_section_new(0, 10);
  new_dict_value(s->trailer, 3);
  new_array_value(s->entries[3].value, 2);
  xref_chain_append(doc->xref, s);
  // The ring points into the section's entries, so closing has to clear it along with the sections
  // or it would point at freed memory.
  doc->load_ring[0] = {&s->entries[3], 3};
  doc->load_ring_index = 1;
  doc->errors = 5;
  pool_intern(doc->log.keys, "kept across close");
  new_dict_value(doc->catalog, 1);
  doc->string_key.method = kCryptAES;
  doc->string_key.key[0] = 0x55;
  std::strcpy(doc->user_password, "secret");
  document_close(*doc);
  EXPECT_EQ(doc->xref, nullptr);
  EXPECT_EQ(doc->load_ring[0].entry, nullptr);
  EXPECT_EQ(doc->errors, 0);
  EXPECT_EQ(doc->catalog.type, PDF_NULL);
  EXPECT_EQ(doc->string_key.method, 0);
  EXPECT_EQ(doc->string_key.key[0], 0);
  EXPECT_EQ(doc->user_password[0], 0);
  // The document can be used again; everything left is freed by the deleter (LSan checks).
  xref_chain_append(doc->xref, xref_section_new(0, 1));
}

TEST(Document, BuiltinNamesAreInternedOnce) {
  DocPtr a(document_create());
  int32_t after_first = last_name_id();
  DocPtr b(document_create());
  // Creating a second document must add no names, or ids would grow with each document opened.
  EXPECT_EQ(last_name_id(), after_first);
  // A built-in name's id equals its N_ constant, so the two can be compared directly.
  EXPECT_EQ(builtin_name(N_DeviceGray)->id, N_DeviceGray);
}

} // namespace

#include "core/file_stream.h"
#include "core/filter.h"
#include "support/support.h"

namespace {

TEST(Document, CloseFlushesAndReleasesTheStreams) {
  std::string out_path = vtest::temp_dir() + "/out.bin";
  DocPtr doc(document_create());
  doc->pdffile = filter_open_read((vtest::source_dir() + "/tests/fixtures/sample.pdf").c_str());
  ASSERT_NE(doc->pdffile, nullptr);
  // Two pointers to one stream: closing must release it once and clear both.
  doc->lexer_input = doc->pdffile;
  doc->output = filter_open_write(out_path.c_str());
  ASSERT_NE(doc->output, nullptr);
  doc->output->write("%PDF-1.4\n", 9);
  document_close(*doc);
  EXPECT_EQ(doc->pdffile, nullptr);
  EXPECT_EQ(doc->lexer_input, nullptr);
  EXPECT_EQ(doc->output, nullptr);
  // Nothing flushed the nine bytes explicitly, so finding them in the file shows that
  // document_close did.
  EXPECT_EQ(vtest::read_file(out_path), "%PDF-1.4\n");
  // Destroying a document that still holds streams closes them too.
  doc->pdffile = filter_open_read(out_path.c_str());
  ASSERT_NE(doc->pdffile, nullptr);
}

} // namespace
