#include "core/file_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/errors.h"
#include "core/file_io.h"
#include "core/host_files.h"

namespace varnel {

namespace {

FILTER* new_file_filter(int fd) {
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

FILTER* open_with(const char* path, int flags, int mode) {
  int fd = open_file_utf8(path, flags, mode);
  if (fd < 0) return nullptr;
  return new_file_filter(fd);
}

// An export's output through the library's own file layer: the file is truncated, or created,
// when the first bytes go to it (or the stream is positioned or measured).
class OutputFileStream final : public FILTER {
public:
  // fd: the existing file opened without truncation, or -1 for a file still to be created.
  OutputFileStream(OUTPUTFILE& file, int fd) : file_(file) {
    this->fd = fd;
    md5_init(digest);
  }
  ~OutputFileStream() override {
    try {
      OutputFileStream::close();
    } catch (...) {
    }
  }

  void fill() override {
    start();
    FILTER::fill();
  }
  void flush() override {
    if (write_mode && dend > buf_start) start();
    errno = 0;
    try {
      FILTER::flush();
    } catch (...) {
      file_.error = errno;
      throw;
    }
  }
  void seek(int64_t offset) override {
    start();
    FILTER::seek(offset);
  }
  int64_t length() override {
    start();
    return FILTER::length();
  }

private:
  void start() {
    if (started_ || eod) return;
    started_ = true;
    if (fd >= 0) {
      // Only a regular file holds bytes to drop (a device or a pipe is written as it is).
      struct stat st;
      if (::fstat(fd, &st) == 0 && (!S_ISREG(st.st_mode) || ::ftruncate(fd, 0) == 0)) return;
    } else {
      const int flags = O_RDWR | O_CREAT | O_CLOEXEC;
      for (;;) {
        fd = ::open(file_.path, flags | O_EXCL, kPosixOutputMode);
        if (fd >= 0) {
          file_.created = true;
          return;
        }
        if (errno == EINTR) continue;
        if (errno != EEXIST) break;
        // Made by someone else since the export began: written over, never removed.
        fd = ::open(file_.path, flags | O_TRUNC, kPosixOutputMode);
        if (fd >= 0 || errno != EINTR) break;
      }
      if (fd >= 0) return;
    }
    file_.error = errno;
    throw_ioerror();
  }

  OUTPUTFILE& file_;
  bool started_ = false;
};

// Whether a new file can be made at path: its directory exists and may be written.
int directory_refusal(const char* path) {
  std::string dir(path);
  const size_t slash = dir.find_last_of('/');
  dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return errno;
  return 0;
}

} // namespace

FILTER* filter_open_read(const char* utf8_path) {
  FILTER* f = open_with(utf8_path, kOpenFlagsRead, 0);
  // The host's file functions may hand out a handle shared with a writer: measured each time.
  if (f && !host_file_slots().open) f->read_only = true;
  return f;
}

FILTER* filter_open_write(const char* utf8_path) {
  return open_with(utf8_path, kOpenFlagsWrite, kOpenModeWrite);
}

FILTER* filter_open_output(OUTPUTFILE& file) {
  file.error = 0;
  if (host_file_slots().open) return open_with(file.path, kOpenFlagsWrite, kOpenModeWrite);
  if (!utf8_path_acceptable(file.path)) {
    file.error = EINVAL;
    return nullptr;
  }
  int fd;
  do {
    fd = ::open(file.path, O_RDWR | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    file.error = errno;
    if (errno != ENOENT) return nullptr;
    // Not there yet: made with the first bytes, when its directory allows it.
    file.error = directory_refusal(file.path);
    if (file.error != 0) return nullptr;
  }
  try {
    return new OutputFileStream(file, fd);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    throw;
  }
}

void remove_created_output(OUTPUTFILE& file) {
  if (!file.created || !file.path) return;
  ::unlink(file.path);
  file.created = false;
}

} // namespace varnel
