// Helpers for tests of the JBIG2 codec library: an error recorder to install as a state's
// callback, and a state made with it.
#pragma once

#include <string>
#include <vector>

#include "jbig2/err/vek_state.h"

namespace vtest {

struct VekReport {
  std::string file;
  std::string func;
  int line = 0;
  int code = 0;
  std::string message; // the format with its arguments filled in
};

// Collects every report passed to vek_record_callback with this recorder as user data.
struct VekRecorder {
  std::vector<VekReport> reports;
  bool has_code(int code) const;
  bool has_message(const std::string& message) const;
};

// A Vek_ErrorCallback; user data is a VekRecorder.
void vek_record_callback(void* user, const char* file, const char* func, int line, int code,
                         const char* format, ...);

// A library state with C run-time allocators, built-in pools and the recorder as callback
// (no callback when recorder is NULL). Freed with Vek_FreeVekState.
Vek_State* make_vek_state(VekRecorder* recorder);

} // namespace vtest
