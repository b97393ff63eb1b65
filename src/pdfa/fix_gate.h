// The fix gate, the location of a finding at the object that holds a value, and the
// de-duplicated INFO and WARNING log.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/check_msg.h"
#include "core/values.h"

namespace varnel {

struct PDFDOC;

// Whether the DoNotFix table holds the fix number.
bool fix_blocked(const PDFDOC& doc, int32_t code);

// Reports the fix number and returns 1 to apply it (flags 3); when the DoNotFix table blocks
// it, traces "NOT FIXING: %d\n", reports it with flags 4 and returns 0.
int32_t may_fix(PDFDOC& doc, int32_t code, const char* text1 = nullptr,
                const char* text2 = nullptr);

// A reference (number, generation, document) to the indirect object whose cached value equals
// the value (containers by identity): the recent-load ring newest first, then every entry of
// every section in chain order (for arrays and dictionaries through a map made once per check
// pass); null when none holds it. A reference or null is returned as a
// copy of itself.
Value find_object_ref(PDFDOC& doc, const PDFVALUE& value);
// CHECKLOC's object and generation from find_object_ref, or 0 and 0.
void set_msg_object(PDFDOC& doc, const PDFVALUE& value);
// set_msg_object, report, then the location's object and generation back to 0.
void report_object_msg(PDFDOC& doc, const PDFVALUE& value, uint32_t flags, int32_t code,
                       const char* text1 = nullptr, const char* text2 = nullptr);

// Formats into 1,024 bytes (cut at 1,023) and, the first time the text is seen in this
// document, sends "INFO:    '", the text and "'\n" (log_info) or "WARNING: '", ... (log_warning)
// to the sink's callback. Never throws.
void log_info(LOGSINK& sink, const char* format, ...) __attribute__((format(printf, 2, 3)));
void log_warning(LOGSINK& sink, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A rule pass that is not in the library yet: logs the WARNING "not checked yet: <what>" the
// first time the document meets it (the re-check does not repeat it), so that a host can tell
// a partial verdict. Never throws.
void log_not_checked(PDFDOC& doc, const char* what);

// Hexadecimal trace dump, 16 bytes a line, the label on the first line.
void dump_hex(const uint8_t* data, size_t count, const char* label);

} // namespace varnel
