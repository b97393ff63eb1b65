// Descriptor input and output: each operation goes to the host's file function when the host
// installed one (core/host_files.h), else to the POSIX layer here.
#pragma once

#include <cstdint>

namespace varnel {

// Open flags as the host's file_open receives them.
inline constexpr int kOpenFlagsRead = 0x8000;  // binary, read-only
inline constexpr int kOpenFlagsWrite = 0x8302; // binary, read-write, create, truncate
inline constexpr int kOpenModeWrite = 0x180;   // owner read and write (what a host receives)

// The permission bits the library's own file layer creates output files with, less the
// process umask, as other tools create them.
inline constexpr int kPosixOutputMode = 0666;

// Bytes read (fewer than asked only at the end of the file), or negative on error.
int fd_read(int fd, void* buffer, unsigned count);
// Bytes written; fewer than asked means the write failed.
int fd_write(int fd, const void* buffer, unsigned count);
// Moves to offset from the start of the file; the new offset, or negative on failure.
int64_t fd_seek(int fd, int64_t offset);

// Reads (writes) count bytes at offset, as fd_seek then fd_read (fd_write) would; without host
// file functions in one positioned call each. A failed seek answers -1.
int fd_read_at(int fd, int64_t offset, void* buffer, unsigned count);
int fd_write_at(int fd, int64_t offset, const void* buffer, unsigned count);
// Length of the file in bytes, or negative on failure.
int64_t fd_length(int fd);
void fd_close(int fd);

// Whether a UTF-8 path is acceptable: one- to four-byte sequences (a four-byte one counts as
// two UTF-16 units), no overlong forms, nothing beyond U+10FFFF, no stray or missing
// continuation bytes, and at most 519 UTF-16 units.
bool utf8_path_acceptable(const char* utf8_path);

// Opens a file by UTF-8 path with the flags above: the host's file_open with the path and
// values unchanged when installed, else the POSIX layer after checking the path (where the
// write mode 0x180 becomes kPosixOutputMode). Returns the descriptor or -1 (errno set by the
// POSIX layer; EINVAL for a path it refuses).
int open_file_utf8(const char* utf8_path, int flags, int mode);

} // namespace varnel
