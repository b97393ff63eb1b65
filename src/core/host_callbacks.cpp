/*
 * Holds the process's single table of host callbacks, which starts out with do-nothing defaults so
 * that callers need no null test.
 */
#include "core/host_callbacks.h"

#include "core/debug.h"

namespace varnel {

void default_on_progress(int, int) {}
void default_locate_font_file(void*) {}
char* default_get_profile_path(int) { return nullptr; }
char* default_get_cmap_path(const char*) { return nullptr; }
void default_on_log_text(const char*) {}
void default_on_check_message(CHECKMSG*) {}
int default_get_page_structure(int, int**) { return 0; }

namespace {
// Initialised by position, so the order must follow the fields of HostCallbackSlots.
constexpr HostCallbackSlots kDefaults = {
    default_on_progress,        default_locate_font_file, default_get_profile_path,
    default_get_cmap_path,      default_on_log_text,      default_on_check_message,
    default_get_page_structure,
};
} // namespace

HostCallbackSlots& host_callbacks() {
  static HostCallbackSlots slots = kDefaults;
  return slots;
}

void reset_host_callbacks() {
  host_callbacks() = kDefaults;
  // The sink lives outside the slots, so the assignment above does not reset it.
  set_debug_text_sink(nullptr);
}

} // namespace varnel
