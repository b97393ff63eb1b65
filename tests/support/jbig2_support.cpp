#include "support/jbig2_support.h"

#include <cstdarg>
#include <cstdio>

namespace vtest {

bool VekRecorder::has_code(int code) const {
  for (const VekReport& r : reports)
    if (r.code == code) return true;
  return false;
}

bool VekRecorder::has_message(const std::string& message) const {
  for (const VekReport& r : reports)
    if (r.message == message) return true;
  return false;
}

void vek_record_callback(void* user, const char* file, const char* func, int line, int code,
                         const char* format, ...) {
  auto* recorder = static_cast<VekRecorder*>(user);
  VekReport r;
  r.file = file ? file : "";
  r.func = func ? func : "";
  r.line = line;
  r.code = code;
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format ? format : "", args);
  va_end(args);
  r.message = buffer;
  recorder->reports.push_back(r);
}

Vek_State* make_vek_state(VekRecorder* recorder) {
  Vek_State* state = nullptr;
  int rc = Vek_InitVekState(&state, nullptr, nullptr, recorder,
                            recorder ? vek_record_callback : nullptr, 0, 0);
  return rc == 0 ? state : nullptr;
}

} // namespace vtest
