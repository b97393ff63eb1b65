// The host's callbacks, process-wide. The export layer copies a host's callback table into
// these slots; every slot always holds a callable function (the defaults below stand in for
// the slots a table leaves empty). Debug text has its own sink (core/debug.h).
#pragma once

#include "varnel.h"

namespace varnel {

struct HostCallbackSlots {
  void (*on_progress)(int done, int total);
  void (*locate_font_file)(void* request);
  char* (*get_profile_path)(int which);
  char* (*get_cmap_path)(const char* cmap_name);
  void (*on_log_text)(const char* text);
  void (*on_check_message)(CHECKMSG* msg);
  int (*get_page_structure)(int page, int** program);
};

// The one set of slots of the process (starts with the defaults).
HostCallbackSlots& host_callbacks();

// Puts every slot back to its default: no-ops, null paths, an empty page structure, and no
// debug text sink.
void reset_host_callbacks();

// The defaults.
void default_on_progress(int done, int total);
void default_locate_font_file(void* request);
char* default_get_profile_path(int which);
char* default_get_cmap_path(const char* cmap_name);
void default_on_log_text(const char* text);
void default_on_check_message(CHECKMSG* msg);
int default_get_page_structure(int page, int** program);

} // namespace varnel
