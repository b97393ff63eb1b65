/*
 * Appends the engine's debug text to one buffer shared by the whole program, emptied when a
 * capture starts and kept after it ends.
 */
#include "support/debug_capture.h"

#include "core/debug.h"

namespace vtest {

namespace {
std::string captured;
void capture(const char* text) { captured += text; }
} // namespace

DebugCapture::DebugCapture() {
  captured.clear();
  previous_ = varnel::set_debug_text_sink(capture);
}

DebugCapture::~DebugCapture() { varnel::set_debug_text_sink(previous_); }

const std::string& DebugCapture::text() const { return captured; }

void DebugCapture::clear() { captured.clear(); }

} // namespace vtest
