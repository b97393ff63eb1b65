// File streams opened by UTF-8 path (through the host's file functions when installed).
#pragma once

#include "core/filter.h"

namespace varnel {

// A new stream reading the file, or null when it cannot be opened.
FILTER* filter_open_read(const char* utf8_path);
// A new stream writing the file (created or truncated, owner read and write), with its
// digest of written bytes started; null when it cannot be opened.
FILTER* filter_open_write(const char* utf8_path);

} // namespace varnel
