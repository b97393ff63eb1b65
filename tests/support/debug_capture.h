// Collects the engine's debug text while in scope.
#pragma once

#include <string>

namespace vtest {

// Points the engine's debug-text sink at a buffer; restores the previous sink on destruction.
// Only one may be active at a time.
class DebugCapture {
public:
  DebugCapture();
  ~DebugCapture();
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;
  const std::string& text() const;
  void clear();

private:
  void (*previous_)(const char*);
};

} // namespace vtest
