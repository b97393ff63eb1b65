#include "core/object_load.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/builtin_names.h"
#include "core/check_msg.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/object_locate.h"
#include "core/object_stream.h"
#include "core/opstack.h"
#include "core/parser.h"
#include "core/resolve.h"

namespace varnel {

namespace {

constexpr int32_t kAllocationBlock = 4096;

// What a reference that names no object loads: a null entry handed out afresh each time, so
// that a caller that writes into it changes nothing that lasts.
XREFENTRY* null_entry() {
  static XREFENTRY entry;
  release_value(entry.value);
  entry = XREFENTRY{};
  return &entry;
}

void note_in_load_ring(PDFDOC& doc, XREFENTRY* e, int32_t num) {
  doc.load_ring[doc.load_ring_index] = {e, num};
  doc.load_ring_index = (doc.load_ring_index + 1) % kLoadRingSize;
  if (doc.load_ring_count < kLoadRingSize) ++doc.load_ring_count;
}

// Restores the report location when the parse ends, also by a thrown code.
struct LocationScope {
  PDFDOC& doc;
  int32_t object, generation;
  LocationScope(PDFDOC& d, int32_t num, int32_t gen)
      : doc(d), object(d.loc.object), generation(d.loc.generation) {
    d.loc.object = num;
    d.loc.generation = gen;
  }
  ~LocationScope() {
    doc.loc.object = object;
    doc.loc.generation = generation;
  }
};

// A cross-reference stream's dictionary, whose strings are never encrypted.
bool is_xref_stream(const PDFVALUE& v) {
  if (!value_is_stream(v)) return false;
  Value type = dict_get(v, N_Type);
  return type.type() == PDF_NAME && type->u.name == builtin_name(N_XRef);
}

void load_at_offset(PDFDOC& doc, XREFENTRY* e, int32_t num, int32_t gen) {
  bool found = false;
  try {
    found = check_object_header(doc, e->offset, num, gen) != 0;
  } catch (const VarnelError&) {
    // The file cannot be read there: the object reads as null.
  }
  if (!found) {
    release_value(e->value); // a loaded null
    return;
  }
  const int64_t body = doc.pdffile->tell();
  set_entry_load_state(*e, kLoadBusy);
  OpstackGuard guard;
  try {
    LocationScope at(doc, num, gen);
    parse_object_body(doc, num, gen);
    if (doc.string_key.method != kCryptNone && opp > guard.depth() &&
        is_xref_stream(opstack_operand(1))) {
      // Read again with the strings as stored.
      opstack_pop_to(guard.depth());
      CRYPTKEY saved = doc.string_key;
      doc.string_key.method = kCryptNone;
      try {
        doc.pdffile->seek(body);
        parse_object_body(doc, num, gen);
      } catch (...) {
        doc.string_key = saved;
        throw;
      }
      doc.string_key = saved;
    }
  } catch (const VarnelError&) {
    // An object that cannot be read reads as null.
    opstack_pop_to(guard.depth());
    release_value(e->value);
    return;
  }
  PDFVALUE top{};
  if (opp > guard.depth()) opstack_pop_into(top);
  opstack_pop_to(guard.depth());
  if (top.type == PDF_MARK || top.type == PDF_MISSING) release_value(top);
  release_value(e->value);
  e->value = top;
}

void load_from_object_stream(PDFDOC& doc, XREFENTRY* e) {
  const int32_t depth = opp;
  try {
    load_object_stream(doc, static_cast<int32_t>(-e->offset));
  } catch (const VarnelError&) {
    opstack_pop_to(depth);
  }
  if (e->value.type == PDF_MARK || e->value.type == PDF_MISSING) release_value(e->value);
}

void load_through_xref(const PDFVALUE& ref, PDFVALUE& out) {
  if (ref.type != PDF_REF || !ref.u.ref.doc) return;
  XREFENTRY* e = load_object(ref);
  if (e->value.type != PDF_MISSING) copy_value(out, e->value);
}

} // namespace

Value get_trailer_value(PDFDOC& doc, const PDFNAME* key) {
  for (XREFSECTION* s = doc.xref; s; s = s->next) {
    if (s->trailer.type != PDF_DICT) continue;
    Value v = dict_get(s->trailer, key);
    if (v.type() != PDF_NULL) return v;
  }
  return Value();
}

XREFENTRY* find_xref_entry(PDFDOC& doc, int32_t num, int32_t gen) {
  if (num <= 0) return nullptr;
  for (XREFSECTION* s = doc.xref; s; s = s->next) {
    if (num < s->first || num - s->first >= s->count) continue;
    XREFENTRY* e = &s->entries[num - s->first];
    if (e->generation == gen || (gen == 0 && e->offset < 0)) return e;
  }
  return nullptr;
}

XREFENTRY* find_ref_entry(const PDFVALUE& ref) {
  if (ref.type != PDF_REF || !ref.u.ref.doc) return nullptr;
  return find_xref_entry(*ref.u.ref.doc, ref.u.ref.num, ref.u.ref.gen);
}

bool stamped_this_pass(PDFDOC& doc, const PDFVALUE& v) {
  XREFENTRY* e = find_ref_entry(v);
  if (!e) return false;
  if (e->pass_stamp == doc.pass_stamp) return true;
  e->pass_stamp = doc.pass_stamp;
  return false;
}

namespace {

// The first number and the size of the block the next new objects take. New numbers start
// above every section: loading a reference to a number the file does not hold adds a section
// of its own, which a new object must not share. A file numbered up to the top of the range of
// new numbers leaves less than a block there: the block shrinks to what is left, and when
// nothing is left it is the top of the highest run of numbers below that top that no section
// holds (the writers renumber every object, so a new object's number is never written).
// LIMITCHECK when every number is taken.
std::pair<int32_t, int32_t> allocation_block(PDFDOC& doc) {
  constexpr int64_t kNumberEnd = kNewObjectNumberEnd;
  int64_t top = doc.next_object_number;
  std::vector<std::pair<int64_t, int64_t>> taken; // [first, end) of every section
  for (XREFSECTION* t = doc.xref; t; t = t->next) {
    if (t->count <= 0) continue;
    taken.emplace_back(t->first, int64_t(t->first) + t->count);
    top = std::max(top, taken.back().second);
  }
  if (top < kNumberEnd)
    return {int32_t(top), int32_t(std::min<int64_t>(kAllocationBlock, kNumberEnd - top))};
  std::sort(taken.begin(), taken.end());
  // From the highest section down: the first gap between the end of the sections below and
  // the start of the ones above.
  int64_t above = kNumberEnd;
  std::vector<int64_t> ends(taken.size());
  int64_t reach = 1; // number 0 is never handed out
  for (size_t i = 0; i < taken.size(); ++i) {
    reach = std::max(reach, taken[i].second);
    ends[i] = reach; // highest end of sections 0 .. i
  }
  for (size_t i = taken.size(); i-- > 0;) {
    const int64_t below = i > 0 ? std::max<int64_t>(1, ends[i - 1]) : 1;
    above = std::min(above, taken[i].first);
    if (above > below) {
      const int64_t n = std::min<int64_t>(kAllocationBlock, above - below);
      return {int32_t(above - n), int32_t(n)};
    }
  }
  throw_limitcheck();
}

} // namespace

XREFENTRY* new_object_number(PDFDOC& doc, int32_t& num) {
  if (!doc.alloc_section) {
    auto [first, count] = allocation_block(doc);
    doc.next_object_number = first;
    XREFSECTION* s = xref_section_new(first, count);
    for (int32_t i = 0; i < s->count; ++i)
      s->entries[i].generation = kFreeGeneration;
    xref_chain_append(doc.xref, s);
    doc.alloc_section = s;
  }
  XREFSECTION* s = doc.alloc_section;
  num = doc.next_object_number;
  const int64_t next = int64_t(num) + 1;
  doc.next_object_number = int32_t(std::min<int64_t>(next, 0x7FFFFFFF));
  XREFENTRY* e = &s->entries[num - s->first];
  e->generation = 0;
  if (next - s->first >= s->count) doc.alloc_section = nullptr;
  return e;
}

void adopt_new_objects(PDFDOC& doc) {
  if (doc.alloc_section) {
    doc.alloc_section->count = doc.next_object_number - doc.alloc_section->first;
    doc.alloc_section = nullptr;
  }
  doc.object_count = std::max(doc.object_count, doc.next_object_number);
}

XREFENTRY* load_object(const PDFVALUE& ref) {
  PDFDOC* docp = ref.u.ref.doc;
  const int32_t num = ref.u.ref.num;
  const int32_t gen = ref.u.ref.gen;
  if (ref.type != PDF_REF || !docp || num <= 0) return null_entry();
  PDFDOC& doc = *docp;
  XREFENTRY* e = find_xref_entry(doc, num, gen);
  if (!doc.pdffile) {
    // A document made in memory holds only the objects made during the run.
    if (!e) return null_entry();
    if (e->value.type == PDF_MISSING && entry_load_state(*e) != kLoadLeftOut &&
        entry_load_state(*e) != kLoadNoData)
      return null_entry();
  }
  if (!e) {
    XREFSECTION* s = xref_section_new(num, 1);
    e = &s->entries[0];
    e->offset = doc.pdffile->length();
    e->generation = gen;
    set_entry_load_state(*e, kLoadAtOffset);
    xref_chain_append(doc.xref, s);
  }
  if (e->value.type == PDF_MISSING) {
    // Loading reads the file (or an object stream) through the lexer: the caller's input is
    // given back afterwards.
    struct RestoreInput {
      PDFDOC& doc;
      FILTER* input;
      ~RestoreInput() { doc.lexer_input = input ? input : doc.pdffile; }
    } restore{doc, doc.lexer_input};
    switch (entry_load_state(*e)) {
    case kLoadLeftOut:
      return e;
    case kLoadAtOffset:
    case kLoadAtOffsetStream:
      load_at_offset(doc, e, num, gen);
      break;
    case kLoadInObjStm:
      load_from_object_stream(doc, e);
      break;
    default:
      throw_undefinedresult();
    }
  }
  if (e->value.type == PDF_ARRAY || e->value.type == PDF_DICT) note_in_load_ring(doc, e, num);
  return e;
}

void install_object_loading() { set_object_loader(load_through_xref); }

Value add_new_object(PDFDOC& doc, const PDFVALUE& value) {
  // A document built in memory has no numbers handed out yet: they start at 1.
  if (doc.next_object_number < 1)
    doc.next_object_number = doc.object_count > 0 ? doc.object_count : 1;
  int32_t num = 0;
  XREFENTRY* e = new_object_number(doc, num);
  assign_value(e->value, value);
  return Value::adopt(ref_value(num, 0, &doc));
}

} // namespace varnel
