#include "core/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "core/host_files.h"

namespace varnel {

namespace {

// UTF-16 units a path may hold before its terminating zero.
constexpr int kMaxPathUnits = 519;

// Host open flags (binary, write-only, read-write, append, create, truncate, exclusive) to
// POSIX flags; the binary bit has no meaning here.
int posix_open_flags(int flags) {
  int out = (flags & 0x0002) ? O_RDWR : (flags & 0x0001) ? O_WRONLY : O_RDONLY;
  if (flags & 0x0008) out |= O_APPEND;
  if (flags & 0x0100) out |= O_CREAT;
  if (flags & 0x0200) out |= O_TRUNC;
  if (flags & 0x0400) out |= O_EXCL;
  return out | O_CLOEXEC;
}

// Repeats the transfer until the count is met or it returns 0 (a short read is not the end of a
// file on every file system), past EINTR; io(done, left) moves at most left bytes at done. An
// error answers -1 when fail is set, otherwise what was moved.
template <typename Io> int transfer_all(unsigned count, bool fail, Io io) {
  if (count > INT_MAX) count = INT_MAX;
  unsigned done = 0;
  while (done < count) {
    const ssize_t n = io(done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (fail) return -1;
      break;
    }
    if (n == 0) break;
    done += unsigned(n);
  }
  return int(done);
}

// Files opened read-only through the POSIX layer are read through a few 64 KB chunks per
// descriptor: the streams' 4,096-byte block reads come back to the same parts of the file (the
// objects loaded, then their stream data copied and content scanned), and one positioned read
// per chunk costs much less than one per block. The chunks go when the descriptor is closed.
constexpr int64_t kChunkSize = 65536;
constexpr int kChunksPerFile = 8;

struct Chunk {
  int64_t start = -1; // offset of the chunk's first byte, a multiple of kChunkSize; -1 unused
  int32_t length = 0; // bytes held (fewer than kChunkSize at the end of the file)
  uint64_t used = 0;  // when it last served a read
  unsigned char* data = nullptr;
};

struct ReadCache {
  int fd = -1;
  uint64_t clock = 0;
  Chunk chunks[kChunksPerFile];
};

std::mutex g_read_cache_mutex;
std::vector<ReadCache*> g_read_caches;

ReadCache* find_read_cache(int fd) {
  for (ReadCache* c : g_read_caches)
    if (c->fd == fd) return c;
  return nullptr;
}

void drop_read_cache(int fd) {
  std::lock_guard<std::mutex> lock(g_read_cache_mutex);
  for (size_t i = 0; i < g_read_caches.size(); ++i) {
    ReadCache* c = g_read_caches[i];
    if (c->fd != fd) continue;
    for (Chunk& chunk : c->chunks)
      std::free(chunk.data);
    delete c;
    g_read_caches[i] = g_read_caches.back();
    g_read_caches.pop_back();
    return;
  }
}

void add_read_cache(int fd) {
  drop_read_cache(fd);
  auto* c = new (std::nothrow) ReadCache;
  if (!c) return;
  c->fd = fd;
  std::lock_guard<std::mutex> lock(g_read_cache_mutex);
  try {
    g_read_caches.push_back(c);
  } catch (...) {
    delete c;
  }
}

int pread_all(int fd, int64_t offset, void* buffer, unsigned count) {
  unsigned char* p = static_cast<unsigned char*>(buffer);
  return transfer_all(count, true, [&](unsigned done, unsigned left) {
    return ::pread(fd, p + done, left, off_t(offset + done));
  });
}

// A read served from the descriptor's chunks: -2 when the descriptor has none or the range does
// not lie in one chunk (the caller reads the file itself), else what pread would answer.
int cached_read(int fd, int64_t offset, void* buffer, unsigned count) {
  const int64_t start = offset - offset % kChunkSize;
  if (count > kChunkSize || offset + int64_t{count} > start + kChunkSize) return -2;
  std::lock_guard<std::mutex> lock(g_read_cache_mutex);
  ReadCache* c = find_read_cache(fd);
  if (!c) return -2;
  Chunk* hit = nullptr;
  Chunk* oldest = &c->chunks[0];
  for (Chunk& chunk : c->chunks) {
    if (chunk.start == start) hit = &chunk;
    if (chunk.used < oldest->used) oldest = &chunk;
  }
  if (!hit) {
    if (!oldest->data) {
      oldest->data = static_cast<unsigned char*>(std::malloc(kChunkSize));
      if (!oldest->data) return -2;
    }
    oldest->start = -1;
    const int n = pread_all(fd, start, oldest->data, unsigned(kChunkSize));
    if (n < 0) return -1;
    oldest->start = start;
    oldest->length = n;
    hit = oldest;
  }
  hit->used = ++c->clock;
  const int64_t from = offset - start;
  const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, hit->length - from));
  if (n > 0) std::memcpy(buffer, hit->data + from, size_t(n));
  return int(n);
}

} // namespace

int fd_read(int fd, void* buffer, unsigned count) {
  if (auto f = host_file_slots().read) return f(fd, buffer, count);
  unsigned char* p = static_cast<unsigned char*>(buffer);
  return transfer_all(count, true,
                      [&](unsigned done, unsigned left) { return ::read(fd, p + done, left); });
}

int fd_write(int fd, const void* buffer, unsigned count) {
  if (auto f = host_file_slots().write) return f(fd, buffer, count);
  const unsigned char* p = static_cast<const unsigned char*>(buffer);
  return transfer_all(count, false,
                      [&](unsigned done, unsigned left) { return ::write(fd, p + done, left); });
}

int64_t fd_seek(int fd, int64_t offset) {
  if (auto f = host_file_slots().seek) return f(fd, offset, 0);
  return ::lseek(fd, off_t(offset), SEEK_SET);
}

int fd_read_at(int fd, int64_t offset, void* buffer, unsigned count) {
  const HostFileSlots& host = host_file_slots();
  if (host.read || host.seek) {
    if (fd_seek(fd, offset) < 0) return -1;
    return fd_read(fd, buffer, count);
  }
  if (offset < 0) return -1;
  const int cached = cached_read(fd, offset, buffer, count);
  if (cached != -2) return cached;
  return pread_all(fd, offset, buffer, count);
}

int fd_write_at(int fd, int64_t offset, const void* buffer, unsigned count) {
  const HostFileSlots& host = host_file_slots();
  if (host.write || host.seek) {
    if (fd_seek(fd, offset) < 0) return -1;
    return fd_write(fd, buffer, count);
  }
  if (offset < 0) return -1;
  const unsigned char* p = static_cast<const unsigned char*>(buffer);
  return transfer_all(count, false, [&](unsigned done, unsigned left) {
    return ::pwrite(fd, p + done, left, off_t(offset + done));
  });
}

int64_t fd_length(int fd) {
  if (auto f = host_file_slots().length) return f(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

void fd_close(int fd) {
  if (auto f = host_file_slots().close) {
    f(fd);
    return;
  }
  drop_read_cache(fd);
  // The descriptor is released even when close reports EINTR; retrying could close another.
  ::close(fd);
}

bool utf8_path_acceptable(const char* path) {
  if (!path) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(path);
  int units = 0;
  while (*p) {
    unsigned c = *p;
    unsigned value;
    if (c < 0x80) {
      p += 1;
    } else if ((c & 0xE0) == 0xC0) {
      if ((p[1] & 0xC0) != 0x80) return false;
      value = (c & 0x1F) << 6 | (p[1] & 0x3F);
      if (value < 0x80) return false;
      p += 2;
    } else if ((c & 0xF0) == 0xE0) {
      if ((p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return false;
      value = (c & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
      if (value < 0x800) return false; // surrogate values pass as they are
      p += 3;
    } else if ((c & 0xF8) == 0xF0) {
      // A character beyond the BMP (a joined surrogate pair): two UTF-16 units.
      if ((p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return false;
      value = (c & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F);
      if (value < 0x10000 || value > 0x10FFFF) return false;
      p += 4;
      ++units;
    } else {
      return false; // stray continuation byte or invalid lead byte
    }
    if (++units > kMaxPathUnits) return false;
  }
  return true;
}

int open_file_utf8(const char* utf8_path, int flags, int mode) {
  if (auto f = host_file_slots().open) return f(utf8_path, flags, mode);
  if (!utf8_path_acceptable(utf8_path)) {
    errno = EINVAL;
    return -1;
  }
  if (mode == kOpenModeWrite) mode = kPosixOutputMode;
  for (;;) {
    int fd = ::open(utf8_path, posix_open_flags(flags), mode_t(mode & 07777));
    if (fd >= 0) {
      if ((posix_open_flags(flags) & O_ACCMODE) == O_RDONLY) add_read_cache(fd);
      return fd;
    }
    if (errno != EINTR) return -1;
  }
}

} // namespace varnel
