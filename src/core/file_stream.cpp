#include "core/file_stream.h"

#include "core/file_io.h"

namespace varnel {

namespace {

FILTER* open_with(const char* path, int flags, int mode) {
  int fd = open_file_utf8(path, flags, mode);
  if (fd < 0) return nullptr;
  FILTER* f;
  try {
    f = new FILTER();
  } catch (...) {
    fd_close(fd);
    throw;
  }
  f->fd = fd;
  md5_init(f->digest);
  return f;
}

} // namespace

FILTER* filter_open_read(const char* utf8_path) { return open_with(utf8_path, kOpenFlagsRead, 0); }

FILTER* filter_open_write(const char* utf8_path) {
  return open_with(utf8_path, kOpenFlagsWrite, kOpenModeWrite);
}

} // namespace varnel
