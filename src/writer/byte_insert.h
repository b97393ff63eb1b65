// Inserting bytes into the middle of a file that is being written, moving its tail forward in
// one pass through a bounded ring (the file is never held in memory as a whole).
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnel {

struct FILTER;

// Size of the ring that moves a tail for an insertion of n bytes through a stream buffer of
// buffer_size bytes: the highest power of two not above 2 * (n + 2 * buffer_size).
uint64_t insert_ring_size(uint64_t n, uint64_t buffer_size);

// Inserts the n bytes at offset `at` of the file under out, whose data end at `end`: the bytes
// from at to end move n bytes forward. Pending output is flushed first; afterwards the stream
// must be repositioned (seek) before it is written again. A failed read or write, or a file
// shorter than end, raises IOERROR; the ring is freed on every path.
void insert_bytes(FILTER& out, int64_t end, int64_t at, const uint8_t* bytes, size_t n);

} // namespace varnel
