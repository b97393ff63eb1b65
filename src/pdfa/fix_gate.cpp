#include "pdfa/fix_gate.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/c_locale.h"
#include "core/debug.h"
#include "core/document.h"
#include "core/value_access.h"

namespace varnel {

int32_t may_fix(PDFDOC& doc, int32_t code, const char* text1, const char* text2) {
  if (static_cast<uint32_t>(code) < static_cast<uint32_t>(doc.do_not_fix_length) &&
      static_cast<uint32_t>(code) < doc.do_not_fix.cap && doc.do_not_fix.ptr[code] != 0) {
    debug_print("NOT FIXING: %d\n", code);
    report_check_msg(doc, kMsgError, code, text1, text2);
    return 0;
  }
  report_check_msg(doc, kMsgFixApplied, code, text1, text2);
  return 1;
}

Value find_object_ref(PDFDOC& doc, const PDFVALUE& value) {
  if (value.type == PDF_REF || value.type == PDF_NULL) return Value(value);
  for (int i = 1; i <= kLoadRingSize; ++i) {
    const LOADRINGSLOT& slot =
        doc.load_ring[(doc.load_ring_index - i + kLoadRingSize * 2) % kLoadRingSize];
    if (!slot.entry) break;
    if (values_equal(slot.entry->value, value))
      return Value::adopt(ref_value(slot.objnum, slot.entry->generation, &doc));
  }
  for (const XREFSECTION* s = doc.xref; s; s = s->next) {
    for (int32_t i = 0; i < s->count; ++i) {
      const XREFENTRY& e = s->entries[i];
      if (e.value.type == PDF_MISSING) continue;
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
  doc.loc.object = 0;
  doc.loc.generation = 0;
}

namespace {

void log_text(LOGSINK& sink, const char* prefix, const char* format, va_list args) {
  char text[1024];
  if (c_vsnprintf(text, sizeof text, format, args) < 0) return;
  int added = 0;
  try {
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

void dump_hex(const uint8_t* data, size_t count, const char* label) {
  for (size_t line = 0; line < count; line += 16) {
    char hex[16 * 3 + 1];
    char chars[16 + 1];
    for (size_t i = 0; i < 16; ++i) {
      if (line + i < count) {
        uint8_t b = data[line + i];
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
