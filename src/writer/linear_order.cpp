#include "writer/linear_order.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/dict.h"
#include "core/document.h"
#include "core/document_ops.h"
#include "core/errors.h"
#include "core/limits.h"
#include "core/names.h"
#include "core/object_load.h"
#include "core/objwalk.h"
#include "core/page_list.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "core/xref.h"
#include "pdfa/reachability.h"
#include "writer/page_resources.h"
#include "writer/write_order.h"

namespace varnel {

namespace {

constexpr int32_t kSectionThreadInfo = 400000002;
constexpr int32_t kKindCatalog = 1;
constexpr int32_t kKindEncryptDict = 2;
constexpr int32_t kKindCatalogPart = 3;
constexpr int32_t kKindBead = 5;
constexpr int32_t kKindContent = 9;
constexpr int32_t kKindFontProgram = 11;
constexpr int32_t kKindThumbnail = 12;

// Walk user words: the kind, the visited count and the weight (an int32: weights are byte
// positions, clamped so that a huge content cannot wrap them).
enum { kUserKind = 0, kUserVisited = 1, kUserWeight = 2 };

int32_t clamp_weight(int64_t w) {
  if (w > 0x7FFFFFF0) return 0x7FFFFFF0;
  if (w < -16) return -16;
  return int32_t(w);
}

void drop_slot(XREFENTRY& e) {
  e.section = kSectionDropped;
  e.write_position = -1;
}

// Collapses the reference's chain; simple values are copied in (slot dropped) and a missing
// object drops its slot. Returns the slot of an object that stays, else null.
XREFENTRY* settle_reference(PDFVALUE& ref) {
  XREFENTRY* e = collapse_reference(ref);
  if (is_inlined_type(e->value.type)) {
    PDFVALUE copy = e->value;
    drop_slot(*e);
    assign_value(ref, copy);
    return nullptr;
  }
  if (e->value.type == PDF_MISSING) {
    drop_slot(*e);
    return nullptr;
  }
  return e;
}

// The section a slot placed from section c gets: new slots take c; a slot of the first-page
// part keeps it; one another page reached before becomes shared by the later page; a
// thumbnail's object that another thumbnail or page uses goes to the shared thumbnails.
void apply_section_rule(XREFENTRY& e, int32_t c, int32_t kind, int32_t& counter) {
  const int32_t s = e.section;
  if (s == 0) {
    e.section = c;
    e.kind = kind;
    e.sequence = counter++;
    return;
  }
  if (s == c || s == kSectionFirst) return;
  if (c < kSectionThumbnail) {
    if (s > 1 && s != c + kSectionShared) e.section = c + kSectionShared;
  } else if (c < kSectionSharedThumbnail) {
    e.section = kSectionSharedThumbnail;
  }
}

void add_page_ref(PDFDOC& doc, LINEARSTATE& lin, XREFENTRY* e, int64_t weight) {
  (void)doc;
  dynarray_at(lin.page_refs, lin.page_ref_count) = PAGEREF{e, clamp_weight(weight)};
  ++lin.page_ref_count;
}

// The lookups below look at entries the walk has not entered yet: a reference that names no
// object (a loop, a chain past the cap) reads as null there, as the walk will make it.
bool is_type(const PDFVALUE& dict, int32_t type_name) {
  Value t = dict_get(dict, N_Type);
  if (t.get().type == PDF_REF) resolve_ref_or_null(t);
  return is_name(t, BUILTIN_NAME(type_name));
}

bool resolves_to_page(const PDFVALUE& v) {
  Value c(v);
  return resolve_ref_or_null(c) == PDF_DICT && is_type(c, N_Page);
}

// Whether key k is the built-in name id (interned names are unique: the built-in record is the
// only one with its id).
bool key_is(const PDFNAME* k, BUILTIN_NAME id) { return k->id == id; }

// Whether the walk skips dictionary D's entry with key k and value target. The walk asks for
// every entry: the key is looked at first, the dictionary only for the keys that may be skipped.
bool skip_entry(PDFVALUE& d, const PDFNAME* k, const PDFVALUE& target) {
  if ((key_is(k, N_Parent) || key_is(k, N_Thumb) || key_is(k, N_B)) && is_type(d, N_Page))
    return true;
  if (key_is(k, N_Prev) || key_is(k, N_Last) || key_is(k, N_T) || key_is(k, N_P) ||
      key_is(k, N_V) || key_is(k, N_Pg)) {
    Value t(target);
    if (resolve_ref_or_null(t) != PDF_DICT || value_is_stream(t)) return false;
    if (dict_get(d, N_Subtype).get().type != PDF_NULL) return true;
    if (is_type(t, N_Page)) return true;
    Value p = dict_get(d, N_P);
    if (resolves_to_page(p)) return true;
    Value r = dict_get(d, N_R);
    if (resolve_ref_or_null(r) == PDF_ARRAY) return true;
  }
  return false;
}

bool non_symbolic(PDFVALUE& d) {
  Value f = dict_get(d, N_Flags);
  return f.get().type == PDF_INTEGER && (f.get().u.i & 32) != 0;
}

void new_pass(PDFDOC& doc) { ++doc.pass_stamp; }

Value resolved(const PDFVALUE& v) {
  Value c(v);
  resolve_ref(c);
  return c;
}

// place_ref_once: 1 when the caller should descend into out.
int place_ref_once(PDFDOC& doc, Value& out, PDFVALUE& ref, int32_t kind) {
  if (ref.type != PDF_REF) return 0;
  XREFENTRY* e = settle_reference(ref);
  if (!e) return 0;
  out = Value(e->value);
  if (e->pass_stamp == doc.pass_stamp) return 0;
  e->pass_stamp = doc.pass_stamp;
  if (e->section == 0) {
    e->section = doc.writer.current_section;
    e->kind = kind;
    e->sequence = doc.writer.next_sequence++;
  }
  return 1;
}

// Places, through place_ref_once, everything below value, without entering pages.
void place_subtree(PDFDOC& doc, PDFVALUE& root, int32_t kind) {
  std::vector<Value> stack;
  auto visit = [&](PDFVALUE& v) {
    if (v.type == PDF_REF) {
      // A page belongs to no outline, also one outside the page tree (readers count outline
      // objects without pages): such a page goes with the objects no part claims.
      if (kind == kKindOutline && resolves_to_page(v)) return;
      Value out;
      if (place_ref_once(doc, out, v, kind)) stack.push_back(std::move(out));
    } else if (v.type == PDF_ARRAY || v.type == PDF_DICT) {
      stack.emplace_back(v);
    }
  };
  stack.clear();
  visit(root);
  while (!stack.empty()) {
    Value v = std::move(stack.back());
    stack.pop_back();
    PDFVALUE& c = v.get();
    if (c.type == PDF_ARRAY) {
      PDFARRAY* a = c.u.array;
      for (int32_t i = a->length - 1; i >= 0; --i)
        visit(a->elems[i]);
    } else if (c.type == PDF_DICT && !is_type(c, N_Page)) {
      PDFDICT* d = c.u.dict;
      for (int32_t i = d->nslots - 1; i >= 0; --i)
        if (d->slots[i].key) visit(d->slots[i].value);
    }
  }
}

void place_outlines(PDFDOC& doc, PDFVALUE& root, bool first_pass) {
  std::vector<Value> stack;
  stack.emplace_back(root);
  while (!stack.empty()) {
    Value v = std::move(stack.back());
    stack.pop_back();
    if (v.get().type == PDF_REF) {
      if (resolves_to_page(v)) continue;
      Value out;
      if (place_ref_once(doc, out, v.get(), kKindOutline)) stack.push_back(std::move(out));
      continue;
    }
    PDFVALUE& c = v.get();
    if (c.type != PDF_DICT || is_type(c, N_Page)) continue;
    Value count = dict_get(c, N_Count);
    Value first, next;
    PDFDICT* d = c.u.dict;
    for (int32_t i = 0; i < d->nslots; ++i) {
      PDFNAME* k = d->slots[i].key;
      if (!k) continue;
      if (k == builtin_name(N_First)) {
        if (first_pass && count.get().type == PDF_INTEGER && count.get().u.i <= 0)
          first = Value(d->slots[i].value);
      } else if (k == builtin_name(N_Next)) {
        next = Value(d->slots[i].value);
      } else {
        place_subtree(doc, d->slots[i].value, kKindOutline);
      }
    }
    if (next.get().type != PDF_NULL) stack.push_back(std::move(next));
    if (first.get().type != PDF_NULL) stack.push_back(std::move(first));
  }
}

// The scanner's placements go to the order of the page being placed.
struct OrderPlacer : SCANPLACER {
  PDFDOC& doc;
  LINEARSTATE& lin;
  OrderPlacer(PDFDOC& d, LINEARSTATE& l) : doc(d), lin(l) {}
  void place_object(PDFVALUE& v, int32_t kind, int64_t weight) override {
    varnel::place_object(doc, lin, v, kind, weight);
  }
  void place_walk(PDFVALUE& v, int32_t kind, int64_t weight) override {
    varnel::place_walk(doc, lin, v, kind, weight);
  }
};

// The page references in document order, from the mended page tree (core/page_list.h).
void collect_pages(PDFDOC& doc, LINEARSTATE& lin) {
  const PAGELIST& list = mend_page_tree(doc);
  lin.pages = list.pages;
  lin.tree_nodes = list.nodes;
}

Value page_at(LINEARSTATE& lin, int32_t i) {
  if (i < 0 || size_t(i) >= lin.pages.size()) return Value();
  return lin.pages[size_t(i)];
}

bool page_dict(Value& page) {
  Value c(page);
  return resolve_ref(c) == PDF_DICT;
}

void preplace_pages(PDFDOC& doc, LINEARSTATE& lin) {
  WRITERSTATE& w = doc.writer;
  for (int32_t i = 0; i < doc.page_count; ++i)
    dynarray_at(lin.thumb_flags, i) = 0;
  for (int32_t i = 0;; ++i) {
    w.current_section = i + 1;
    new_pass(doc);
    Value page = page_at(lin, i);
    if (!page_dict(page)) break;
    place_walk(doc, lin, page, kKindOther, -1);
    place_object(doc, lin, page, kKindPage, -1);
  }
  for (int32_t i = 0;; ++i) {
    w.current_section = kSectionThumbnail + i;
    new_pass(doc);
    Value page = page_at(lin, i);
    Value pd = resolved(page);
    if (pd.get().type != PDF_DICT) break;
    Value thumb = dict_get(pd, N_Thumb);
    if (thumb.get().type == PDF_REF) {
      dynarray_at(lin.thumb_flags, i) = 1;
      place_walk(doc, lin, thumb, kKindThumbnail, -1);
    }
  }
}

void place_page_beads(PDFDOC& doc, LINEARSTATE& lin, PDFVALUE& page) {
  Value b = dict_get(page, N_B);
  place_object(doc, lin, b, kKindOther, -1);
  if (resolve_ref(b) != PDF_ARRAY) return;
  PDFARRAY* a = b.get().u.array;
  for (int32_t i = 0; i < a->length; ++i) {
    Value el(a->elems[i]);
    if (el.get().type != PDF_REF) continue;
    XREFENTRY* slot = collapse_reference(el);
    int32_t s0 = slot->section;
    place_object(doc, lin, el, kKindBead, -1);
    Value bead = resolved(el);
    if (bead.get().type != PDF_DICT) continue;
    Value r = dict_get(bead, N_R);
    place_object(doc, lin, r, kKindBead, -1);
    if (s0 != 0) continue;
    Value next = dict_get(bead, N_N);
    for (int guard = 0; guard < 1 << 24; ++guard) {
      if (!place_object(doc, lin, next, kKindBead, -1)) break;
      Value nd = resolved(next);
      if (nd.get().type != PDF_DICT) break;
      Value nr = dict_get(nd, N_R);
      place_object(doc, lin, nr, kKindBead, -1);
      next = dict_get(nd, N_N);
    }
  }
}

void normalise_weights(LINEARSTATE& lin, int32_t from, int64_t length) {
  const int64_t l = length > 1 ? length : 1;
  for (int32_t r = from; r < lin.page_ref_count; ++r) {
    PAGEREF& ref = dynarray_at(lin.page_refs, r);
    int64_t w = ref.weight;
    ref.weight = w < 0 ? int32_t(w & 15) : int32_t(w * 8 / l);
  }
}

void place_pages(PDFDOC& doc, LINEARSTATE& lin) {
  WRITERSTATE& w = doc.writer;
  lin.page_ref_count = 0;
  OrderPlacer placer(doc, lin);
  int32_t i = 0;
  for (;; ++i) {
    w.current_section = i + 1;
    new_pass(doc);
    Value page = page_at(lin, i);
    if (!page_dict(page)) break;
    place_object(doc, lin, page, kKindPage, -1);
    Value pd = resolved(page);
    copy_inherited_attr(pd, builtin_name(N_Resources));
    copy_inherited_attr(pd, builtin_name(N_MediaBox));
    copy_inherited_attr(pd, builtin_name(N_CropBox));
    copy_inherited_attr(pd, builtin_name(N_Rotate));
    new_pass(doc);
    const int32_t start = lin.page_ref_count;
    dynarray_at(lin.page_start, i) = start;
    // A content stream is recorded for its page (weight 0), so that a stream several pages
    // share is listed among each page's shared objects.
    PDFDICT* body = pd.get().u.dict;
    int32_t ci = body->find(builtin_name(N_Contents));
    if (ci >= 0) place_object(doc, lin, body->slots[ci].value, kKindContent, 0);
    Value contents = dict_get(pd, N_Contents);
    Value resources = dict_get(pd, N_Resources);
    int64_t length = scan_page(&doc, contents, resources, &placer);
    body = pd.get().u.dict;
    int32_t ai = body->find(builtin_name(N_Annots));
    if (ai >= 0) place_walk(doc, lin, body->slots[ai].value, kKindOther, -16);
    body = pd.get().u.dict;
    int32_t ri = body->find(builtin_name(N_Resources));
    if (ri >= 0) place_walk(doc, lin, body->slots[ri].value, kKindOther, -7);
    place_page_beads(doc, lin, pd);
    // Whatever else the page reaches (its group, metadata, other entries) is recorded too,
    // so that every shared object a page uses is listed for it.
    place_walk(doc, lin, page, kKindOther, -7);
    if (i == 0) lin.page_ref_count = 0;
    normalise_weights(lin, i == 0 ? 0 : start, length);
  }
  lin.page_count = i;
  // The header counts the pages the tables describe.
  if (i > 0) doc.page_count = i;
  dynarray_at(lin.page_start, i) = lin.page_ref_count;
  // Every page now holds its own inherited attributes: the tree nodes drop theirs, so that
  // no page can pick up a second value from above.
  if (size_t(i) == lin.pages.size())
    for (Value& node : lin.tree_nodes)
      for (int32_t key : {N_Resources, N_MediaBox, N_CropBox, N_Rotate})
        dict_remove(node, builtin_name(key));
  if (i == 0) dynarray_at(lin.page_start, 0) = 0;
}

// Threads and their beads open with the document: they go to the first-page part ahead of
// the first page (a bead placed earlier for its page moves there too).
void force_first_part(PDFVALUE& ref) {
  if (ref.type != PDF_REF) return;
  XREFENTRY* e = collapse_reference(ref);
  if (e->write_position < 0 || e->section == 0) return;
  e->section = kSectionFirst;
  e->kind = kKindCatalogPart;
}

void place_threads(PDFDOC& doc, LINEARSTATE& lin, PDFVALUE& catalog) {
  WRITERSTATE& w = doc.writer;
  Value threads = dict_get(catalog, N_Threads);
  if (resolve_ref(threads) != PDF_ARRAY) return;
  new_pass(doc);
  PDFARRAY* a = threads.get().u.array;
  for (int32_t i = 0; i < a->length; ++i) {
    w.current_section = kSectionFirst;
    Value el(a->elems[i]);
    if (el.get().type == PDF_REF) {
      place_object(doc, lin, el, kKindBead, -1);
      force_first_part(el);
    }
    Value thread = resolved(el);
    if (thread.get().type != PDF_DICT) continue;
    w.current_section = kSectionThreadInfo;
    Value info = dict_get(thread, N_I);
    place_walk(doc, lin, info, kKindOther, -1);
    w.current_section = kSectionFirst;
    Value f = dict_get(thread, N_F);
    while (f.get().type == PDF_REF) {
      XREFENTRY* e = collapse_reference(f);
      if (e->pass_stamp == doc.pass_stamp) break;
      place_object(doc, lin, f, kKindBead, -1);
      force_first_part(f);
      Value bead = resolved(f);
      if (bead.get().type != PDF_DICT) break;
      Value r = dict_get(bead, N_R);
      place_walk(doc, lin, r, kKindBead, -1);
      f = dict_get(bead, N_N);
    }
  }
}

// Every object still reachable from the trailer that no pass placed (reached only through an
// entry the passes skip) goes to the last section, so nothing reachable is written as null.
void place_leftovers(PDFDOC& doc) {
  new_pass(doc);
  OBJWALK& w = doc.walk;
  w.current = &doc.xref->trailer;
  objwalk_push(w);
  while (objwalk_next(w)) {
    PDFVALUE* c = w.current;
    const int32_t i = w.index;
    if (c->type == PDF_REF) {
      XREFENTRY* e = settle_reference(*c);
      if (!e || e->pass_stamp == doc.pass_stamp) continue;
      e->pass_stamp = doc.pass_stamp;
      if (e->section == 0) {
        e->section = kSectionPlain;
        e->kind = kKindOther;
        e->sequence = doc.writer.next_sequence++;
      }
      w.current = &e->value;
      objwalk_push(w);
    } else if (c->type == PDF_ARRAY) {
      w.current = &c->u.array->elems[i];
      objwalk_push(w);
    } else if (c->type == PDF_DICT) {
      PDFDICT* d = c->u.dict;
      if (d->slots[i].key) {
        w.current = &d->slots[i].value;
        objwalk_push(w);
      }
    }
  }
}

// Walks everything reachable from root without entering pages (no key is skipped) and calls
// claim on each object slot that is written.
template <typename Claim> void walk_document_part(PDFDOC& doc, PDFVALUE& root, Claim claim) {
  OBJWALK& w = doc.walk;
  w.current = &root;
  objwalk_push(w);
  while (objwalk_next(w)) {
    PDFVALUE* c = w.current;
    const int32_t i = w.index;
    if (c->type == PDF_REF) {
      XREFENTRY* e = settle_reference(*c);
      if (!e || e->pass_stamp == doc.pass_stamp) continue;
      e->pass_stamp = doc.pass_stamp;
      if (e->value.type == PDF_DICT && is_type(e->value, N_Page)) continue;
      if (e->write_position >= 0) claim(*e);
      w.current = &e->value;
      objwalk_push(w);
    } else if (c->type == PDF_ARRAY) {
      w.current = &c->u.array->elems[i];
      objwalk_push(w);
    } else if (c->type == PDF_DICT) {
      PDFDICT* d = c->u.dict;
      if (d->slots[i].key &&
          !(d->slots[i].value.type == PDF_DICT && is_type(d->slots[i].value, N_Page))) {
        w.current = &d->slots[i].value;
        objwalk_push(w);
      }
    }
  }
}

// What the document needs to open (the catalog parts and the security dictionary) belongs to
// no page: an object placed with a page (or shared by pages) that they also reach moves to the
// front of the first-page part, ahead of the first page. Objects reached from the outlines
// belong to the outlines, whichever page also uses them: they move to the outline section, the
// outline root first. Viewers check the hint tables against exactly this view.
void claim_document_parts(PDFDOC& doc, PDFVALUE& catalog, XREFENTRY* root_slot,
                          XREFENTRY* encrypt_slot) {
  WRITERSTATE& w = doc.writer;
  new_pass(doc);
  auto claim_open = [&](XREFENTRY& e) {
    if (&e == root_slot || &e == encrypt_slot) return;
    if (e.section == 0 || e.section >= kSectionOutlines) return;
    if (e.section == kSectionFirst && e.kind <= kKindCatalogPart) return;
    e.section = kSectionFirst;
    e.kind = kKindCatalogPart;
    e.sequence = w.next_sequence++;
  };
  for (int32_t key : {N_ViewerPreferences, N_Threads, N_OpenAction, N_AcroForm}) {
    int32_t ki = catalog.u.dict->find(builtin_name(key));
    if (ki >= 0) walk_document_part(doc, catalog.u.dict->slots[ki].value, claim_open);
  }
  // An object of one page (other than the first) that a document-level entry also reaches
  // belongs to the document: it goes to that entry's section.
  auto claim_other = [&](PDFVALUE& holder, PDFNAME* key, int32_t section) {
    new_pass(doc);
    int32_t ki = holder.u.dict->find(key);
    if (ki < 0) return;
    walk_document_part(doc, holder.u.dict->slots[ki].value, [&](XREFENTRY& e) {
      if (&e == root_slot || &e == encrypt_slot) return;
      if (e.section <= kSectionFirst || e.section >= kSectionShared) return;
      e.section = section;
      e.kind = kKindOther;
      e.sequence = w.next_sequence++;
    });
  };
  auto section_of_key = [](const PDFNAME* k) {
    if (k == builtin_name(N_Names) || k == builtin_name(N_Dests)) return kSectionNames;
    if (k == builtin_name(N_PageLabels)) return kSectionPageLabels;
    if (k == builtin_name(N_StructTreeRoot)) return int32_t(400000006);
    if (k == builtin_name(N_Pages)) return int32_t(400000020);
    if (k == builtin_name(N_Metadata)) return int32_t(400000030);
    if (k == builtin_name(N_JT)) return int32_t(400000040);
    if (k == builtin_name(N_Info)) return kSectionInfo;
    return kSectionPlain;
  };
  std::vector<PDFNAME*> keys;
  for (int32_t i = 0; i < catalog.u.dict->nslots; ++i)
    if (PDFNAME* k = catalog.u.dict->slots[i].key) keys.push_back(k);
  for (PDFNAME* k : keys) {
    bool own = k == builtin_name(N_Outlines);
    for (int32_t open : {N_ViewerPreferences, N_Threads, N_OpenAction, N_AcroForm})
      own = own || k == builtin_name(open);
    if (!own) claim_other(catalog, k, section_of_key(k));
  }
  PDFVALUE& trailer = doc.xref->trailer;
  if (trailer.type == PDF_DICT) {
    keys.clear();
    for (int32_t i = 0; i < trailer.u.dict->nslots; ++i)
      if (PDFNAME* k = trailer.u.dict->slots[i].key) keys.push_back(k);
    for (PDFNAME* k : keys)
      if (k != builtin_name(N_Root) && k != builtin_name(N_Encrypt))
        claim_other(trailer, k, section_of_key(k));
  }
  int32_t oi = catalog.u.dict->find(builtin_name(N_Outlines));
  if (oi < 0) return;
  Value mode = dict_get(catalog, N_PageMode);
  const int32_t section = is_name(mode, N_UseOutlines) ? kSectionFirst : kSectionOutlines;
  new_pass(doc);
  bool first = true;
  walk_document_part(doc, catalog.u.dict->slots[oi].value, [&](XREFENTRY& e) {
    if (&e == root_slot || &e == encrypt_slot) return;
    const bool root = first;
    first = false;
    if (e.section == section && e.kind == kKindOutline && !root) return;
    e.section = section;
    e.kind = kKindOutline;
    e.sequence = root ? 0 : w.next_sequence++;
  });
}

// Outlines held directly in the catalog become an object of their own, so that their hint
// table can name the outline root.
void make_outlines_indirect(PDFDOC& doc, PDFVALUE& catalog) {
  Value outlines = dict_get(catalog, N_Outlines);
  if (outlines.get().type != PDF_DICT) return;
  int32_t num = 0;
  XREFENTRY* e = new_object_number(doc, num);
  assign_value(e->value, outlines.get());
  Value ref = Value::adopt(ref_value(num, 0, &doc));
  dict_put(catalog, N_Outlines, ref.get());
}

} // namespace

int place_object(PDFDOC& doc, LINEARSTATE& lin, PDFVALUE& v, int32_t kind, int64_t weight) {
  if (v.type != PDF_REF) return 0;
  XREFENTRY* e = settle_reference(v);
  if (!e || e->write_position < 0) return 0;
  WRITERSTATE& w = doc.writer;
  const bool fresh = e->pass_stamp != doc.pass_stamp;
  if (fresh && weight != -1) add_page_ref(doc, lin, e, weight);
  e->pass_stamp = doc.pass_stamp;
  const int32_t before = e->section;
  apply_section_rule(*e, w.current_section, kind, w.next_sequence);
  if (before != 0 && e->section == w.current_section) {
    e->kind = kind;
    e->sequence = w.next_sequence++;
  }
  return fresh ? 1 : 0;
}

void place_walk(PDFDOC& doc, LINEARSTATE& lin, PDFVALUE& root, int32_t kind, int64_t weight,
                int32_t visited) {
  WRITERSTATE& ws = doc.writer;
  OBJWALK& w = doc.walk;
  w.user[kUserKind] = kind;
  w.user[kUserVisited] = visited;
  w.user[kUserWeight] = weight == -1 ? -1 : clamp_weight(weight);
  w.current = &root;
  objwalk_push(w);
  while (objwalk_next(w)) {
    PDFVALUE* c = w.current;
    const int32_t i = w.index;
    if (c->type == PDF_REF) {
      XREFENTRY* e = settle_reference(*c);
      if (!e || e->pass_stamp == doc.pass_stamp) continue;
      e->pass_stamp = doc.pass_stamp;
      if (w.user[kUserVisited] > 0 && e->value.type == PDF_DICT && is_type(e->value, N_Page))
        continue;
      if (e->write_position >= 0)
        apply_section_rule(*e, ws.current_section, w.user[kUserKind], ws.next_sequence);
      if (w.user[kUserWeight] != -1) add_page_ref(doc, lin, e, w.user[kUserWeight]);
      ++w.user[kUserVisited];
      w.current = &e->value;
      objwalk_push(w);
    } else if (c->type == PDF_ARRAY) {
      w.current = &c->u.array->elems[i];
      objwalk_push(w);
    } else if (c->type == PDF_DICT) {
      PDFDICT* d = c->u.dict;
      PDFNAME* k = d->slots[i].key;
      if (!k) continue;
      PDFVALUE& target = d->slots[i].value;
      if (skip_entry(*c, k, target)) continue;
      if ((key_is(k, N_FontFile) || key_is(k, N_FontFile2) || key_is(k, N_FontFile3)) &&
          non_symbolic(*c))
        w.user[kUserKind] = kKindFontProgram;
      // An annotation's action stays recorded for its page: readers count it among the
      // objects the page needs.
      w.current = &d->slots[i].value;
      objwalk_push(w);
    }
  }
}

bool has_first_page(PDFDOC& doc) {
  // A /Pages entry naming a dictionary that is neither a node nor the child of one (no
  // /Kids, no /Parent) is no page tree at all.
  Value catalog(doc.root);
  if (resolve_ref(catalog) != PDF_DICT) return false;
  Value top = resolved(dict_get(catalog, N_Pages));
  if (top.get().type != PDF_DICT) return false;
  Value kids = resolved(dict_get(top, N_Kids));
  Value parent = resolved(dict_get(top, N_Parent));
  if (kids.get().type != PDF_ARRAY && parent.get().type != PDF_DICT) return false;
  return get_page(doc, 0).type() == PDF_DICT;
}

void order_objects_linearized(PDFDOC& doc, LINEARSTATE& lin, XREFENTRY** lin_dict,
                              XREFENTRY** hint_stream) {
  WRITERSTATE& w = doc.writer;
  int32_t lin_num = 0, hint_num = 0;
  XREFENTRY* ld = new_object_number(doc, lin_num);
  XREFENTRY* hs = new_object_number(doc, hint_num);
  w.next_sequence = 1;
  w.current_section = kSectionFirst;
  new_pass(doc);
  Value root(doc.root);
  place_object(doc, lin, root, kKindCatalog, -1);
  PDFVALUE& trailer = doc.xref->trailer;
  {
    PDFDICT* t = trailer.type == PDF_DICT ? trailer.u.dict : nullptr;
    int32_t ei = t ? t->find(builtin_name(N_Encrypt)) : -1;
    if (ei >= 0) place_object(doc, lin, t->slots[ei].value, kKindEncryptDict, -1);
  }
  Value catalog = resolved(root);
  if (catalog.get().type == PDF_DICT) make_outlines_indirect(doc, catalog);
  if (catalog.get().type == PDF_DICT) {
    for (int32_t key : {N_ViewerPreferences, N_Threads, N_OpenAction, N_AcroForm}) {
      PDFDICT* cd = catalog.get().u.dict;
      int32_t ki = cd->find(builtin_name(key));
      if (ki < 0) continue;
      // The form and the viewer preferences come whole with the catalog: a viewer needs
      // them to open the document, before the first page.
      if (key == N_AcroForm || key == N_ViewerPreferences)
        place_walk(doc, lin, cd->slots[ki].value, kKindCatalogPart, -1);
      else
        place_object(doc, lin, cd->slots[ki].value, kKindCatalogPart, -1);
    }
  }
  collect_pages(doc, lin);
  preplace_pages(doc, lin);
  place_pages(doc, lin);
  if (catalog.get().type == PDF_DICT) {
    place_threads(doc, lin, catalog);
    Value mode = dict_get(catalog, N_PageMode);
    w.current_section = is_name(mode, N_UseOutlines) ? kSectionFirst : kSectionOutlines;
    PDFDICT* cd = catalog.get().u.dict;
    int32_t oi = cd->find(builtin_name(N_Outlines));
    if (oi >= 0) {
      new_pass(doc);
      place_outlines(doc, cd->slots[oi].value, true);
      new_pass(doc);
      cd = catalog.get().u.dict;
      place_outlines(doc, cd->slots[cd->find(builtin_name(N_Outlines))].value, false);
    }
    {
      Value enc = dict_get(trailer, N_Encrypt);
      XREFENTRY* enc_slot = enc.get().type == PDF_REF ? collapse_reference(enc) : nullptr;
      claim_document_parts(
          doc, catalog, root.get().type == PDF_REF ? collapse_reference(root) : nullptr, enc_slot);
    }
    new_pass(doc);
    const std::pair<int32_t, int32_t> parts[] = {{kSectionNames, N_Names},
                                                 {kSectionNames, N_Dests},
                                                 {kSectionInfo, -1},
                                                 {kSectionPageLabels, N_PageLabels},
                                                 {400000006, N_StructTreeRoot},
                                                 {400000010, N_AcroForm},
                                                 {400000020, N_Pages},
                                                 {400000030, N_Metadata},
                                                 {400000040, N_JT}};
    for (auto [section, key] : parts) {
      w.current_section = section;
      PDFVALUE* holder = key < 0 ? &trailer : &catalog.get();
      int32_t name = key < 0 ? N_Info : key;
      if (holder->type != PDF_DICT) continue;
      int32_t ki = holder->u.dict->find(builtin_name(name));
      if (ki >= 0) place_subtree(doc, holder->u.dict->slots[ki].value, kKindOther);
    }
  }
  w.current_section = kSectionPlain;
  place_subtree(doc, trailer, kKindOther);
  place_leftovers(doc);
  {
    Value enc = dict_get(trailer, N_Encrypt);
    if (enc.get().type == PDF_REF) {
      XREFENTRY* e = collapse_reference(enc);
      if (e->write_position >= 0) {
        e->section = kSectionFirst;
        e->kind = kKindEncryptDict;
      }
    }
  }
  ld->section = kSectionFirst, ld->kind = 0, ld->sequence = 0;
  hs->section = kSectionFirst, hs->kind = kKindHintStream, hs->sequence = 0;
  PDFVALUE three = int_value(3);
  assign_value(ld->value, three);
  assign_value(hs->value, three);
  renumber_objects(doc, true);
  *lin_dict = ld;
  *hint_stream = hs;
}

} // namespace varnel
