// Reading a whole outside file (an image or a file to attach) into memory for document
// assembly.
#pragma once

#include <cstdint>

namespace varnel {

struct PDFDOC;
struct PDFOSTREAM;

// Message reported when a file named by an assembly option cannot be opened.
inline constexpr int32_t kMsgFileNotOpened = 34;

// The whole file in a new memory stream that the caller owns. A file that cannot be opened
// gives null after message 34 (an error, first text the path). A file larger than a memory
// stream can hold is refused whole with LIMITCHECK (traced with its size) rather than cut;
// read errors (IOERROR) pass on.
PDFOSTREAM* read_file_contents(PDFDOC& doc, const char* path);

} // namespace varnel
