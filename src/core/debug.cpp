#include "core/debug.h"

#include <cstdarg>
#include <cstdio>

#include "core/c_locale.h"

namespace varnel {

namespace {
// Process-wide: where debug text goes; null (the default) discards it.
DEBUG_TEXT_SINK debug_text_sink = nullptr;
// Process-wide: the trace bits and requests of the current call.
uint32_t debug_flags = 0;
} // namespace

uint32_t debug_word() { return debug_flags; }
void set_debug_word(uint32_t word) { debug_flags = word; }

void debug_print(const char* format, ...) {
  if (!debug_text_sink) return;
  char buffer[1024];
  va_list args;
  va_start(args, format);
  int n = c_vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return;
  debug_text_sink(buffer);
}

bool debug_text_wanted() { return debug_text_sink != nullptr; }

DEBUG_TEXT_SINK set_debug_text_sink(DEBUG_TEXT_SINK sink) {
  DEBUG_TEXT_SINK old = debug_text_sink;
  debug_text_sink = sink;
  return old;
}

} // namespace varnel
