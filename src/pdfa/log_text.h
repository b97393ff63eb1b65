// Informational lines for the host's log: each distinct text is sent once per document.
#pragma once

namespace varnel {

struct LOGSINK;

// Formats the text (cut at 1,023 bytes) and, the first time the document sees it, sends
// "INFO:    '<text>'\n" (log_info) or "WARNING: '<text>'\n" (log_warning) to the log
// callback; nothing without a callback. Never throws.
void log_info(LOGSINK& sink, const char* format, ...) __attribute__((format(printf, 2, 3)));
void log_warning(LOGSINK& sink, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace varnel
