// Reading an embedded font program whole into memory for the program readers.
#pragma once

#include <cstdint>
#include <vector>

namespace varnel {

struct FILTER;

// Appends every byte of the stream to out; INVALIDFONT when the program is larger than
// limits::kMaxFontProgramBytes.
void read_program_bytes(FILTER& stream, std::vector<uint8_t>& out);

} // namespace varnel
