// Caps that protect the engine against hostile input, in one place so they can be seen and
// tuned together. Each line says what it bounds and why.
#pragma once

#include <cstdint>

namespace varnel::limits {

// Longest chain of indirect references followed before SYNTAXERROR (a 4,096th link fails).
inline constexpr int kMaxReferenceChain = 4095;

// Widest row the JBIG2 library's MMR codec accepts: its changing-element arrays and row
// buffers take a few bytes per column, so a hostile width cannot ask for gigabytes.
inline constexpr int32_t kMaxMmrWidth = 1 << 24;

// Largest number in the header of a portable anymap file (width, height, maximum sample):
// keeps sizes within 32-bit signed arithmetic; the image budget bounds their product.
inline constexpr uint32_t kMaxPnmHeaderNumber = 0x7FFFFFFF;

// Operand stack depth at which a push throws STACKOVERFLOW.
inline constexpr int32_t kOperandStackDepth = 0x800000;

// Growable-array indices at or above this are bogus (LIMITCHECK).
inline constexpr uint32_t kMaxArrayIndex = 0x40000000;

}  // namespace varnel::limits
