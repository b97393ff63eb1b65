/*
 * Walks everything the trailers of the xref sections lead to, stamps each object found with the
 * pass number and gives it its place in the output sequence. reset_check_run clears the old marks
 * and starts one walk per trailer; the walk also shortens reference chains and copies simple
 * values into their containers. check_values_read_before then picks its objects by that stamp, so
 * it has to run after reset_check_run and before the stamp changes again.
 */
#include "pdfa/reachability.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "core/check_msg.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/lexer.h"
#include "core/limits.h"
#include "core/object_load.h"
#include "core/objwalk.h"
#include "pdfa/check_services.h"

namespace varnel {

// With 5 holding a reference to 6 and 6 one to 7, a dictionary, ref ends as the reference to 7 and
// the entry of 7 is returned.
XREFENTRY* collapse_reference(PDFVALUE& ref) {
  XREFENTRY* e = load_object(ref);
  int links = 0;
  while (e->value.type == PDF_REF) {
    if (++links > limits::kMaxReferenceChain) {
      // A loop, or a chain too long to follow, names no object: the reference becomes null
      // where it stands, so that the walk goes on without it.
      release_value(ref);
      return load_object(ref);
    }
    assign_value(ref, e->value);
    e = load_object(ref);
  }
  return e;
}

// Strings, arrays and dictionaries are not in the list and stay objects of their own. PDF_MISSING
// is not either, so the walk has to test for it separately.
bool is_inlined_type(uint8_t t) {
  return t == PDF_NULL || t == PDF_BOOLEAN || t == PDF_INTEGER || t == PDF_INTEGER2 ||
         t == PDF_REAL || t == PDF_KEYWORD || t == PDF_NAME;
}

void mark_reachable_objects(PDFDOC& doc, PDFVALUE& root) {
  OBJWALK& w = doc.walk;
  const bool pdfa1 = doc.targets.pdfa && doc.targets.pdfa1;
  const bool pdfa2 = doc.targets.pdfa && doc.targets.pdfa2plus;
  w.current = &root;
  objwalk_push(w);
  while (objwalk_next(w)) {
    PDFVALUE* c = w.current;
    const int32_t i = w.index;
    switch (c->type) {
    case PDF_DICT: {
      PDFDICT* d = c->u.dict;
      // Each container comes round once per slot, so the limit is tested at index 0 only. The test
      // stands before the key test because slot 0 may be empty. 4095 entries pass, 4096 are
      // reported.
      if (i == 0 && pdfa1 && d->count_entries() > 4095) report_check_msg(doc, 4, 162);
      if (d->slots[i].key) {
        w.current = &d->slots[i].value;
        objwalk_push(w);
      }
      break;
    }
    case PDF_ARRAY: {
      PDFARRAY* a = c->u.array;
      if (i == 0 && pdfa1 && a->length > 8191) report_check_msg(doc, 4, 161);
      w.current = &a->elems[i];
      objwalk_push(w);
      break;
    }
    case PDF_STRING:
      if (pdfa2 && c->u.string && c->u.string->length > 32767) report_check_msg(doc, 4, 244);
      break;
    case PDF_REF: {
      // A loop or a chain over the cap leaves null in the container.
      XREFENTRY* e = collapse_reference(*c);
      if (is_inlined_type(e->value.type)) {
        PDFVALUE copy = e->value; // a simple value: no counts to take
        assign_value(*c, copy);
        break;
      }
      if (e->value.type == PDF_MISSING || e->pass_stamp == doc.pass_stamp) break;
      // Stamped before its value is entered, so a cycle such as a page and its /Parent ends at the
      // second meeting. It also numbers a parent ahead of the objects first reached through it.
      e->pass_stamp = doc.pass_stamp;
      e->section = doc.writer.current_section;
      e->kind = 13;
      e->sequence = doc.writer.next_sequence++;
      w.current = &e->value;
      objwalk_push(w);
      break;
    }
    default:
      break;
    }
  }
}

void reset_check_run(PDFDOC& doc) {
  for (XREFSECTION* s = doc.xref; s; s = s->next)
    for (int32_t i = 0; i < s->count; ++i) {
      XREFENTRY& e = s->entries[i];
      e.pass_stamp = e.section = e.kind = e.sequence = e.write_position = 0;
    }
  // Raised once for all the trailers, so an object that two of them reach is numbered only once.
  ++doc.pass_stamp;
  ++doc.checks.check_pass;
  int64_t top = 0;
  for (XREFSECTION* s = doc.xref; s; s = s->next) {
    mark_reachable_objects(doc, s->trailer);
    // Sections covering 0 to 9 and 10 to 14 give 15, the first number free in all of them. The sum
    // is 64-bit, so a section near the top of the range cannot overflow it.
    top = std::max<int64_t>(top, int64_t(s->first) + s->count);
  }
  if (doc.next_object_number == 0)
    doc.next_object_number = int32_t(std::min<int64_t>(top, INT32_MAX));
}

void check_values_read_before(PDFDOC& doc) {
  if (!doc.targets.pdfa) return;
  const CHECKLOC saved = doc.loc;
  // Kept across all roots: a body that two objects share is searched once, and its findings are
  // placed at the first of them.
  std::unordered_set<const void*> seen; // container bodies may be shared
  std::vector<const PDFVALUE*> todo;
  // The written trailer is no object: its keys and values are found at no object.
  std::vector<std::pair<const PDFVALUE*, const XREFENTRY*>> roots;
  if (doc.xref) roots.emplace_back(&doc.xref->trailer, nullptr);
  for (XREFSECTION* s = doc.xref; s; s = s->next)
    for (int32_t i = 0; i < s->count; ++i) {
      const XREFENTRY& e = s->entries[i];
      if (e.pass_stamp != doc.pass_stamp || e.value.type == PDF_MISSING) continue;
      roots.emplace_back(&e.value, &e);
    }
  for (const auto& [root, e] : roots) {
    doc.loc.object = e ? e->objnum : 0;
    doc.loc.generation = e ? e->generation : 0;
    todo.push_back(root);
    while (!todo.empty()) {
      const PDFVALUE& v = *todo.back();
      todo.pop_back();
      switch (v.type) {
      case PDF_INTEGER:
      case PDF_REAL:
        report_number_findings(doc, number_findings(v));
        break;
      case PDF_NAME:
        if (v.u.name && v.u.name->text)
          report_name_limits(doc, v.u.name->text, int32_t(std::strlen(v.u.name->text)));
        break;
      case PDF_STRING:
        // Under the later parts the reachability walk reports long strings itself.
        if (doc.targets.pdfa1 && v.u.string) report_string_limits(doc, v.u.string->length);
        break;
      case PDF_ARRAY:
        if (v.u.array && seen.insert(v.u.array).second)
          for (int32_t k = 0; k < v.u.array->length; ++k)
            todo.push_back(&v.u.array->elems[k]);
        break;
      case PDF_DICT:
        if (v.u.dict && seen.insert(v.u.dict).second)
          for (int32_t k = 0; k < v.u.dict->nslots; ++k) {
            const PDFDICTSLOT& slot = v.u.dict->slots[k];
            if (!slot.key) continue;
            if (slot.key->text)
              report_name_limits(doc, slot.key->text, int32_t(std::strlen(slot.key->text)));
            todo.push_back(&slot.value);
          }
        break;
      // References end here. A reachable target is a root itself, so its findings carry its own
      // object number.
      default:
        break;
      }
    }
  }
  doc.loc = saved;
}

} // namespace varnel
