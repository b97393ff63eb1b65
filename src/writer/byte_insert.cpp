#include "writer/byte_insert.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/alloc.h"
#include "core/errors.h"
#include "core/file_io.h"
#include "core/filter.h"

namespace varnel {

namespace {

// Largest single descriptor transfer.
constexpr uint64_t kMaxTransfer = uint64_t(1) << 30;

struct FreeRing {
  void operator()(uint8_t* p) const noexcept { std::free(p); }
};

void read_at(int fd, int64_t offset, uint8_t* dest, uint64_t n) {
  if (fd_seek(fd, offset) != offset) throw_ioerror();
  while (n > 0) {
    unsigned k = unsigned(std::min(n, kMaxTransfer));
    int c = fd_read(fd, dest, k);
    if (c <= 0 || unsigned(c) > k) throw_ioerror(); // the data end earlier than promised
    dest += c;
    n -= uint64_t(c);
  }
}

void write_at(int fd, int64_t offset, const uint8_t* src, uint64_t n) {
  if (fd_seek(fd, offset) != offset) throw_ioerror();
  while (n > 0) {
    unsigned k = unsigned(std::min(n, kMaxTransfer));
    int c = fd_write(fd, src, k);
    if (c < 0 || unsigned(c) != k) throw_ioerror();
    src += k;
    n -= k;
  }
}

} // namespace

uint64_t insert_ring_size(uint64_t n, uint64_t buffer_size) {
  const uint64_t limit = 2 * (n + 2 * buffer_size);
  uint64_t r = 1;
  while (r <= limit / 2)
    r <<= 1;
  return r;
}

void insert_bytes(FILTER& out, int64_t end, int64_t at, const uint8_t* bytes, size_t n) {
  if (at < 0 || end < at) throw_ioerror();
  out.flush();
  if (n == 0) return;
  const int fd = out.fd;
  if (fd < 0) throw_ioerror();
  const uint64_t buffer = uint64_t(std::max<int64_t>(out.buf_end - out.buf_start, 1));
  const uint64_t size = insert_ring_size(n, buffer);
  std::unique_ptr<uint8_t, FreeRing> ring(static_cast<uint8_t*>(checked_malloc(size)));
  uint8_t* r = ring.get();
  // The ring holds the bytes still to be written, oldest at head: first the n new bytes, then
  // the tail as it is read. Reading at rpos never falls behind writing at wpos, since the
  // ring always keeps the n bytes by which the write position trails the read position.
  std::memcpy(r, bytes, n);
  uint64_t head = 0, count = n;
  int64_t rpos = at, wpos = at;
  while (count > 0) {
    // Read as much of the tail as the ring has room for.
    while (rpos < end && count < size) {
      const uint64_t tailpos = (head + count) % size;
      uint64_t k = std::min({size - count, size - tailpos, uint64_t(end - rpos)});
      read_at(fd, rpos, r + tailpos, k);
      rpos += int64_t(k);
      count += k;
    }
    // Write what lies wholly before the unread part (all of it once the tail is read).
    uint64_t m = rpos < end ? count - n : count;
    while (m > 0) {
      uint64_t k = std::min(m, size - head);
      write_at(fd, wpos, r + head, k);
      wpos += int64_t(k);
      head = (head + k) % size;
      count -= k;
      m -= k;
    }
  }
}

} // namespace varnel
