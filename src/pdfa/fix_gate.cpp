/*
 * Decides whether a numbered fix may be applied, finds the indirect object that holds a value so
 * that a message can point at it, and writes log lines without repeats. Lookups try the
 * recent-load ring, then a map of container bodies kept in the document's check state, or a walk
 * over the cross-reference sections. The map is rebuilt when its stamps no longer match the
 * document.
 */
#include "pdfa/fix_gate.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/c_locale.h"
#include "core/debug.h"
#include "core/document.h"
#include "core/object_load.h"
#include "core/value_access.h"

namespace varnel {

// The casts reject negative codes: -1 becomes 4294967295. The test against cap keeps the index
// inside the buffer even if the length is larger.
bool fix_blocked(const PDFDOC& doc, int32_t code) {
  return static_cast<uint32_t>(code) < static_cast<uint32_t>(doc.do_not_fix_length) &&
         static_cast<uint32_t>(code) < doc.do_not_fix.cap && doc.do_not_fix.ptr[code] != 0;
}

// The fix is reported as applied before the caller has changed anything, so ask only when the
// change will follow a return of 1.
int32_t may_fix(PDFDOC& doc, int32_t code, const char* text1, const char* text2) {
  if (fix_blocked(doc, code)) {
    debug_print("NOT FIXING: %d\n", code);
    report_check_msg(doc, kMsgError, code, text1, text2);
    return 0;
  }
  report_check_msg(doc, kMsgFixApplied, code, text1, text2);
  return 1;
}

namespace {

bool is_container(const PDFVALUE& v) {
  // For an array, u.dict serves only as the address of the body, which is also the map key.
  return (v.type == PDF_DICT || v.type == PDF_ARRAY) && v.u.dict;
}

// The map of the locator, made afresh when it is not the one of this check pass or when
// objects were made or the cross-reference data rebuilt since. Chain order: the first holder
// of a body wins. False when it cannot be made (no memory).
bool locator_ready(PDFDOC& doc) {
  OBJECTLOCATOR& l = doc.checks.locator;
  if (l.pass == doc.checks.check_pass && l.next_object_number == doc.next_object_number &&
      l.repair_counter == doc.repair_counter && l.chain == doc.xref)
    return true;
  try {
    // Marks the map as invalid while it is being filled, so a build that throws is not taken for a
    // finished one on the next call.
    l.pass = -1;
    l.holders.clear();
    for (const XREFSECTION* s = doc.xref; s; s = s->next)
      for (int32_t i = 0; i < s->count; ++i) {
        const XREFENTRY& e = s->entries[i];
        if (is_container(e.value))
          l.holders.try_emplace(e.value.u.dict, OBJECTHOLDER{s->first + i, e.generation});
      }
  } catch (...) {
    l.holders.clear();
    return false;
  }
  l.pass = doc.checks.check_pass;
  l.next_object_number = doc.next_object_number;
  l.repair_counter = doc.repair_counter;
  l.chain = doc.xref;
  return true;
}

// The holder the map names, when that object still holds the body.
Value locate_by_map(PDFDOC& doc, const PDFVALUE& value) {
  const auto& holders = doc.checks.locator.holders;
  auto it = holders.find(value.u.dict);
  if (it == holders.end()) return Value();
  const XREFENTRY* e = find_xref_entry(doc, it->second.num, it->second.gen);
  // A cached value can be replaced without changing any stamp, so the hit is compared again before
  // a reference is made from it.
  if (!e || !values_equal(e->value, value)) return Value();
  return Value::adopt(ref_value(it->second.num, it->second.gen, &doc));
}

} // namespace

Value find_object_ref(PDFDOC& doc, const PDFVALUE& value) {
  if (value.type == PDF_REF || value.type == PDF_NULL) return Value(value);
  for (int i = 1; i <= kLoadRingSize; ++i) {
    // Adding twice the ring size keeps the dividend positive: with 8 slots, index 2 and i = 3 give
    // 15 % 8, slot 7.
    const LOADRINGSLOT& slot =
        doc.load_ring[(doc.load_ring_index - i + kLoadRingSize * 2) % kLoadRingSize];
    if (!slot.entry) break;
    if (values_equal(slot.entry->value, value))
      return Value::adopt(ref_value(slot.objnum, slot.entry->generation, &doc));
  }
  // Containers match by identity: one map lookup instead of a walk over every object.
  if (is_container(value) && locator_ready(doc)) return locate_by_map(doc, value);
  for (const XREFSECTION* s = doc.xref; s; s = s->next) {
    for (int32_t i = 0; i < s->count; ++i) {
      const XREFENTRY& e = s->entries[i];
      if (e.value.type == PDF_MISSING) continue;
      // Simple values match by content, so a number 5 stored directly in some dictionary is
      // attributed to the first object whose value is 5.
      if (values_equal(e.value, value))
        return Value::adopt(ref_value(s->first + i, e.generation, &doc));
    }
  }
  return Value();
}

void set_msg_object(PDFDOC& doc, const PDFVALUE& value) {
  Value ref = find_object_ref(doc, value);
  if (ref.type() == PDF_REF) {
    doc.loc.object = ref->u.ref.num;
    doc.loc.generation = ref->u.ref.gen;
  } else {
    doc.loc.object = 0;
    doc.loc.generation = 0;
  }
}

void report_object_msg(PDFDOC& doc, const PDFVALUE& value, uint32_t flags, int32_t code,
                       const char* text1, const char* text2) {
  set_msg_object(doc, value);
  report_check_msg(doc, flags, code, text1, text2);
  // The location is cleared, not restored: a caller that had set an object must set it again.
  doc.loc.object = 0;
  doc.loc.generation = 0;
}

namespace {

void log_text(LOGSINK& sink, const char* prefix, const char* format, va_list args) {
  char text[1024];
  if (c_vsnprintf(text, sizeof text, format, args) < 0) return;
  int added = 0;
  try {
    // The key is the text without its prefix, so a text already logged as INFO is not repeated as
    // WARNING. It is remembered even when no callback is set, and a callback installed later will
    // not get it.
    pool_intern(sink.keys, text, &added);
  } catch (...) {
    added = 1; // a text that cannot be remembered is still logged
  }
  if (!added || !sink.callback) return;
  sink.callback(prefix);
  sink.callback(text);
  sink.callback("'\n");
}

} // namespace

void log_info(LOGSINK& sink, const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_text(sink, "INFO:    '", format, args);
  va_end(args);
}

void log_warning(LOGSINK& sink, const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_text(sink, "WARNING: '", format, args);
  va_end(args);
}

void log_not_checked(PDFDOC& doc, const char* what) {
  int added = 0;
  try {
    pool_intern(doc.checks.not_checked, what, &added);
  } catch (...) {
    added = 1;
  }
  // log_warning filters again by the whole text, so both pools must be new to it before a line
  // goes out.
  if (added) log_warning(doc.log, "not checked yet: %s", what);
}

void dump_hex(const uint8_t* data, size_t count, const char* label) {
  // The last line is padded to full width: 20 bytes give two lines, the second with 4 bytes and 12
  // blanks. A count of 0 prints nothing.
  for (size_t line = 0; line < count; line += 16) {
    char hex[16 * 3 + 1];
    char chars[16 + 1];
    for (size_t i = 0; i < 16; ++i) {
      if (line + i < count) {
        uint8_t b = data[line + i];
        // Writes three characters and a NUL, which the next group overwrites; the last group's NUL
        // lands on hex[48], the final element.
        c_snprintf(hex + 3 * i, 4, "%02X ", b);
        chars[i] = (b >= 32 && b <= 254) ? static_cast<char>(b) : '.';
      } else {
        std::memcpy(hex + 3 * i, "   ", 4);
        chars[i] = ' ';
      }
    }
    hex[48] = '\0';
    chars[16] = '\0';
    debug_print("%-10.10s: %s |%s|\n", line == 0 && label ? label : "", hex, chars);
  }
}

} // namespace varnel
