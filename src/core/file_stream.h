// File streams opened by UTF-8 path (through the host's file functions when installed).
#pragma once

#include "core/filter.h"

namespace varnel {

// A new stream reading the file, or null when it cannot be opened (errno set by the library's
// own file layer).
FILTER* filter_open_read(const char* utf8_path);
// A new stream writing the file (created or truncated at once; new files 0666 less the umask
// with the library's own file layer, a host's file_open gets mode 0x180), with its digest of
// written bytes started; null when it cannot be opened.
FILTER* filter_open_write(const char* utf8_path);

// One output file of an export, as the export needs to know it to report a failure and to
// clean up after one.
struct OUTPUTFILE {
  const char* path = nullptr;
  bool created = false; // this call created the file (set, never cleared, by the stream)
  int error = 0;        // errno of the last failure to open, create or write it; 0 unknown
};

// Opens an export's output file. With the host's file functions it is opened at once as
// filter_open_write opens it. Otherwise nothing changes on disk until the first bytes are
// flushed: an existing file is opened now without being truncated (and truncated then), a new
// one is created then (0666 less the umask; file.created set), so that an export which fails
// early or has nothing to write leaves what was there. Null when the file cannot be opened, or
// a new one could not be created in its directory (file.error set).
FILTER* filter_open_output(OUTPUTFILE& file);

// Removes the file when this call created it (after a failed export); a file that was there
// before the call is never removed.
void remove_created_output(OUTPUTFILE& file);

} // namespace varnel
