// The host's file functions, process-wide. A null slot means the library's own descriptor
// layer (core/file_io.h) does that operation. The export layer fills the slots from a tagged
// callback table; they stay in force across calls until another tagged table replaces them.
#pragma once

#include <cstdint>

namespace varnel {

struct HostFileSlots {
  int (*read)(int fd, void* buffer, unsigned count) = nullptr;
  int (*write)(int fd, const void* buffer, unsigned count) = nullptr;
  int64_t (*seek)(int fd, int64_t offset, int origin) = nullptr; // origin is always 0
  int64_t (*length)(int fd) = nullptr;
  int (*open)(const char* utf8_path, int oflag, int pmode) = nullptr;
  void (*close)(int fd) = nullptr;
};

// The one set of slots of the process.
HostFileSlots& host_file_slots();

} // namespace varnel
