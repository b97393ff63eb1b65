#include "pdfa/reachability.h"

#include <algorithm>
#include <cstdint>

#include "core/check_msg.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/limits.h"
#include "core/object_load.h"
#include "core/objwalk.h"
#include "pdfa/check_services.h"

namespace varnel {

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
  ++doc.pass_stamp;
  ++doc.checks.check_pass;
  int64_t top = 0;
  for (XREFSECTION* s = doc.xref; s; s = s->next) {
    mark_reachable_objects(doc, s->trailer);
    top = std::max<int64_t>(top, int64_t(s->first) + s->count);
  }
  if (doc.next_object_number == 0)
    doc.next_object_number = int32_t(std::min<int64_t>(top, INT32_MAX));
}

} // namespace varnel
