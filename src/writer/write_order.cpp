/*
 * Turns the marks that reachability passes leave in the cross-reference entries into one sorted
 * array of output slots. order_objects_plain marks from the catalog and the trailer, then
 * renumber_objects collects the placed entries, sorts them and stores each one's index in
 * write_position. That field is the collection order up to the sort and the output position after
 * it. Marking must be complete before renumbering, because entries other than object 0 whose
 * section is still 0 are left out.
 */
#include "writer/write_order.h"

#include <algorithm>

#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/limits.h"
#include "core/object_load.h"
#include "core/xref.h"
#include "pdfa/check_services.h"
#include "pdfa/reachability.h"

namespace varnel {

namespace {

// Collection order is unique per slot, which settles ties that std::sort would otherwise leave in
// arbitrary order.
bool write_order_less(const XREFENTRY* a, const XREFENTRY* b) {
  if (a->section != b->section) return a->section < b->section;
  if (a->kind != b->kind) return a->kind < b->kind;
  if (a->sequence != b->sequence) return a->sequence < b->sequence;
  return a->write_position < b->write_position;
}

} // namespace

void clear_write_fields(PDFDOC& doc) {
  for (XREFSECTION* s = doc.xref; s; s = s->next)
    for (int32_t i = 0; i < s->count; ++i) {
      XREFENTRY& e = s->entries[i];
      e.pass_stamp = e.section = e.kind = e.sequence = e.write_position = 0;
    }
}

XREFENTRY* find_slot_of_number(PDFDOC& doc, int32_t num) {
  for (XREFSECTION* s = doc.xref; s; s = s->next) {
    if (num < s->first || int64_t(num) - s->first >= s->count) continue;
    XREFENTRY& e = s->entries[num - s->first];
    // An in-use entry of another generation does not end the search: a later section in the chain
    // may still match.
    if (e.generation == 0 || e.offset < 0) return &e;
  }
  return nullptr;
}

void order_objects_plain(PDFDOC& doc) {
  WRITERSTATE& w = doc.writer;
  w.current_section = kSectionPlain;
  ++doc.pass_stamp;
  mark_reachable_objects(doc, doc.root);
  if (doc.xref) mark_reachable_objects(doc, doc.xref->trailer);
  if (doc.xref) {
    Value enc = dict_get(doc.xref->trailer, N_Encrypt);
    if (enc.type() == PDF_REF) {
      XREFENTRY* e = find_xref_entry(doc, enc->u.ref.num, enc->u.ref.gen);
      if (e) {
        // Kind 2 in the first group sorts after object 0 with its kind 0 and before everything in
        // kSectionPlain.
        e->section = kSectionFirst;
        e->kind = 2;
      }
    }
  }
  renumber_objects(doc, false);
}

void renumber_objects(PDFDOC& doc, bool linearised) {
  WRITERSTATE& w = doc.writer;
  int64_t total = 0;
  for (XREFSECTION* s = doc.xref; s; s = s->next)
    total += s->count;
  // With 1000 entries and 5 pages this is 1000 + 10 + 5 + 16 = 1031 slots, which leaves room for
  // an added object 0.
  int64_t want = total + total / 100 + doc.page_count + 16;
  if (want >= int64_t(limits::kMaxArrayIndex)) throw_limitcheck();
  dynarray_at(w.slots, want - 1);
  int32_t p = 0;
  bool zero_seen = false;
  auto collect = [&](XREFSECTION* s) {
    for (int32_t i = 0; i < s->count; ++i) {
      XREFENTRY& e = s->entries[i];
      e.objnum = s->first + i;
      // Object 0 takes the one slot kept for it, also when an input gives it a generation
      // in use and when the order is renumbered after it was placed.
      if (e.objnum != 0 && e.section != 0 && e.generation < kFreeGeneration && e.generation >= 0) {
        if (e.section < kSectionExcluded) {
          dynarray_at(w.slots, p) = &e;
          e.write_position = p++;
        } else {
          e.write_position = -1;
        }
      } else if (!zero_seen && e.objnum == 0) {
        zero_seen = true;
        e.kind = kKindObjectZero;
        e.sequence = 0;
        e.section = linearised ? 2 : kSectionFirst;
        dynarray_at(w.slots, p) = &e;
        e.write_position = p++;
      } else {
        // Unplaced and free entries land here, and so does a second entry for object 0.
        e.section = kSectionUnreached;
        e.sequence = p;
        e.write_position = -1;
      }
    }
  };
  for (XREFSECTION* s = doc.xref; s; s = s->next)
    collect(s);
  if (!zero_seen) {
    XREFSECTION* s = xref_section_new(0, 1);
    s->entries[0].generation = kFreeGeneration;
    xref_chain_append(doc.xref, s);
    collect(s);
  }
  w.slot_count = p;
  std::sort(w.slots.ptr, w.slots.ptr + p, write_order_less);
  int32_t first = 0;
  // The positions used as tie-breaks are overwritten only now, when sorting is over.
  for (int32_t i = 0; i < p; ++i) {
    w.slots.ptr[i]->write_position = i;
    if (w.slots.ptr[i]->section == kSectionFirst) ++first;
  }
  w.first_page_count = first;
  w.main_count = p - first;
  if (!linearised) {
    w.main_count = p;
    w.first_page_count = 0;
  }
}

} // namespace varnel
