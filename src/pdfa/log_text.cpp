#include "pdfa/log_text.h"

#include <cstdarg>
#include <cstdio>

#include "core/c_locale.h"
#include "core/check_msg.h"
#include "core/errors.h"
#include "core/string_pool.h"

namespace varnel {

namespace {

void log_line(LOGSINK& sink, const char* prefix, const char* format, va_list args) {
  if (!sink.callback) return;
  char text[1024];
  c_vsnprintf(text, sizeof text, format, args);
  char line[1100];
  std::snprintf(line, sizeof line, "%s'%s'\n", prefix, text);
  // The whole line is remembered, so log texts never meet the check-message keys of the set.
  int added = 1;
  try {
    pool_intern(sink.keys, line, &added);
  } catch (const VarnelError&) {
    added = 1; // a text that cannot be remembered is sent
  }
  if (added) sink.callback(line);
}

} // namespace

void log_info(LOGSINK& sink, const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_line(sink, "INFO:    ", format, args);
  va_end(args);
}

void log_warning(LOGSINK& sink, const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_line(sink, "WARNING: ", format, args);
  va_end(args);
}

} // namespace varnel
