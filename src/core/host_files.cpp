/*
 * Holds the process's single set of host file functions, all null at first.
 */
#include "core/host_files.h"

namespace varnel {

HostFileSlots& host_file_slots() {
  static HostFileSlots slots;
  return slots;
}

} // namespace varnel
