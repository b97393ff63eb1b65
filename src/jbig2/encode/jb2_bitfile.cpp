// Bit reader and writer over sinks and sources.
#include "jbig2/encode/jb2_bitfile.h"

#include "jbig2/encode/jb2_datasink.h"
#include "jbig2/err/vek_state.h"

#define VEK_FILE "jbig2/encode/jb2_bitfile"

namespace {

// A 32-bit shift by 32 is undefined in C++, so the full width is handled apart. A width of 3 gives
// 7 and a width of 0 gives 0.
inline uint32_t lowMask(int n) { return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1; }

// The next window; an empty one (a callback that claims success without bytes) is refused so
// that readers and writers cannot spin.
int getmore(Jb2BitFile* bf) {
  static const char kFunc[] = "getmore";
  if (bf->window == nullptr) return VEK_REPORT(bf->state, kFunc, VEK_ERR_NULL_POINTER);
  int rc = bf->window(&bf->base, &bf->left, bf->user);
  if (rc != 0) return VEK_REPORT(bf->state, kFunc, rc);
  bf->current = bf->base;
  if (bf->left == 0 || bf->base == nullptr) {
    // Clearing the length also covers a null base with a nonzero length, so a later call asks for
    // a window again instead of using the null pointer.
    bf->left = 0;
    return VEK_REPORT(bf->state, kFunc, VEK_ERR_FILE_LENGTH);
  }
  return 0;
}

// Stores the full bit buffer of a writer.
int storebuf(Jb2BitFile* bf) {
  if (bf->left == 0) {
    int rc = getmore(bf);
    if (rc != 0) return rc;
  }
  // Bytes go out from the high end, so the bit written first becomes the top bit of the first
  // byte. Callers come here with no free bits left in the buffer.
  if (bf->left >= 4) {
    bf->current[0] = static_cast<uint8_t>(bf->bit_buffer >> 24);
    bf->current[1] = static_cast<uint8_t>(bf->bit_buffer >> 16);
    bf->current[2] = static_cast<uint8_t>(bf->bit_buffer >> 8);
    bf->current[3] = static_cast<uint8_t>(bf->bit_buffer);
    bf->current += 4;
    bf->left -= 4;
    bf->emitted += 4;
    bf->bit_buffer = 0;
    bf->bit_count = 32;
    return 0;
  }
  // 1 to 3 bytes left in the window: store those, move the rest up.
  const int k = static_cast<int>(bf->left);
  for (int i = 0; i < k; ++i)
    *bf->current++ = static_cast<uint8_t>(bf->bit_buffer >> (24 - 8 * i));
  // With one byte left and 0x11223344 in the buffer, 0x11 is stored, the buffer becomes 0x22334400
  // and its low 8 bits are free again. The next store then asks for a new window.
  bf->bit_buffer <<= 8 * k;
  bf->bit_count = 8 * k;
  bf->emitted += bf->left;
  bf->left = 0;
  return 0;
}

// Loads up to 4 bytes into a reader's bit buffer.
int loadbuf(Jb2BitFile* bf) {
  if (bf->left == 0) {
    int rc = getmore(bf);
    if (rc != 0) return rc;
  }
  // The old buffer is overwritten, so this may run only when all its bits are consumed. A window
  // with 3 bytes left gives 24 valid bits, held at the low end.
  const int k = bf->left < 4 ? static_cast<int>(bf->left) : 4;
  uint32_t v = 0;
  for (int i = 0; i < k; ++i)
    v = (v << 8) | *bf->current++;
  bf->bit_buffer = v;
  bf->bit_count = 8 * k;
  bf->left -= static_cast<uint64_t>(k);
  return 0;
}

// Writer: pads to a byte and stores every pending byte. Reader: steps back to the first byte
// not yet consumed and empties the bit buffer.
int clearCurVek_Int32(Jb2BitFile* bf) {
  if (!bf->writing) {
    // With 19 unread bits the reader steps back 2 bytes, and the 3 bits left of a partly read byte
    // are dropped. The step stays inside the window because a new one is fetched only when the
    // buffer is empty.
    const uint64_t unread = static_cast<uint64_t>(bf->bit_count / 8);
    bf->current -= unread;
    bf->left += unread;
    bf->bit_buffer = 0;
    bf->bit_count = 0;
    return 0;
  }
  // With 13 bits free, 19 are in use: the free count rounds down to 8, so 3 bytes are stored and
  // the last ends in 5 zero bits. An empty buffer has 32 free and stores nothing.
  int free_bits = bf->bit_count - bf->bit_count % 8;
  const int pending = 4 - free_bits / 8;
  for (int i = 0; i < pending; ++i) {
    if (bf->left == 0) {
      int rc = getmore(bf);
      if (rc != 0) return rc;
    }
    *bf->current++ = static_cast<uint8_t>(bf->bit_buffer >> (24 - 8 * i));
    --bf->left;
    ++bf->emitted;
  }
  bf->bit_buffer = 0;
  bf->bit_count = 32;
  return 0;
}

} // namespace

int jbfOpen(uint8_t* window, uint64_t length, Jb2WindowFn callback, void* user, uint8_t writing,
            Vek_State* state, Jb2BitFile** out) {
  static const char kFunc[] = "jbfOpen";
  if (out == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NULL_POINTER);
  *out = nullptr;
  // The first window is fetched before the record is allocated, so a failure here leaves nothing
  // to free.
  if (window == nullptr || length == 0) {
    if (callback == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NULL_POINTER);
    int rc = callback(&window, &length, user);
    if (rc != 0) return VEK_REPORT(state, kFunc, rc);
    if (window == nullptr || length == 0) return VEK_REPORT(state, kFunc, VEK_ERR_FILE_LENGTH);
  }
  auto* bf = static_cast<Jb2BitFile*>(state->malloc_fn(sizeof(Jb2BitFile)));
  if (bf == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
  bf->base = window;
  bf->current = window;
  bf->left = length;
  bf->emitted = 0;
  // The count has two meanings: free bits in a writer, unread bits in a reader. Both start with an
  // empty buffer, so the first read loads one.
  bf->bit_count = writing ? 32 : 0;
  bf->bit_buffer = 0;
  bf->window = callback;
  bf->user = user;
  bf->state = state;
  bf->writing = writing ? 1 : 0;
  *out = bf;
  return 0;
}

int dsink_callback(uint8_t** base, uint64_t* length, void* user) {
  static const char kFunc[] = "dsink_callback";
  auto* sink = static_cast<Jb2DataSink*>(user);
  // A window is requested only when no room is left, so the sink is marked full before moreData
  // runs. The new window starts at whatever fill moreData leaves; if that is still the capacity,
  // the empty window is refused by the caller.
  sink->fill = sink->capacity;
  if (sink->moreData == nullptr) return VEK_REPORT(sink->state, kFunc, VEK_ERR_NULL_POINTER);
  int rc = sink->moreData(sink);
  if (rc != 0) return VEK_REPORT(sink->state, kFunc, rc);
  *base = sink->buffer + sink->fill;
  *length = sink->capacity - sink->fill;
  return 0;
}

int dsrc_callback(uint8_t** base, uint64_t* length, void* user) {
  static const char kFunc[] = "dsrc_callback";
  auto* source = static_cast<Jb2DataSource*>(user);
  if (source->refill == nullptr) return VEK_REPORT(source->state, kFunc, VEK_ERR_NULL_POINTER);
  // The refill has to set position and end, as the new window is the range between them.
  int rc = source->refill(source);
  if (rc != 0) return VEK_REPORT(source->state, kFunc, rc);
  *base = source->buffer + source->position;
  *length = source->end - source->position;
  return 0;
}

int jbfOpenFromDataSink(Jb2DataSink* sink, Jb2BitFile** out) {
  int rc = jbfOpen(sink->buffer ? sink->buffer + sink->fill : nullptr, sink->capacity - sink->fill,
                   dsink_callback, sink, 1, sink->state, out);
  if (rc != 0) return VEK_REPORT(sink->state, "jbfOpenFromDataSink", rc);
  return 0;
}

int jbfOpenFromDataSource(Jb2DataSource* source, Jb2BitFile** out) {
  int rc = jbfOpen(source->buffer ? source->buffer + source->position : nullptr,
                   source->end - source->position, dsrc_callback, source, 0, source->state, out);
  if (rc != 0) return VEK_REPORT(source->state, "jbfOpenFromDataSource", rc);
  return 0;
}

int jbfWriteBits(Jb2BitFile* bf, uint32_t value, int n) {
  static const char kFunc[] = "jbfWriteBits";
  VEK_ASSERT(bf->state, kFunc, (n >= 0) && (n <= 32));
  // Stray bits above n would otherwise be ORed over bits already in the buffer.
  value &= lowMask(n);
  // Writing the 12 bits 0xABC with 5 free puts the top five, 0x15, into the buffer, stores it and
  // leaves the 7 bits 0x3C for the code below. A value that fits exactly does not enter the loop;
  // the full buffer waits for the next write or flush.
  while (n > bf->bit_count) {
    const int f = bf->bit_count;
    if (f > 0) {
      n -= f;
      bf->bit_buffer |= (value >> n) & lowMask(f);
      value &= lowMask(n);
      bf->bit_count = 0;
    }
    int rc = storebuf(bf);
    if (rc != 0) return VEK_REPORT(bf->state, kFunc, rc);
  }
  // Skipping n of 0 also avoids a shift by 32 when the buffer is empty.
  if (n > 0) {
    bf->bit_buffer |= value << (bf->bit_count - n);
    bf->bit_count -= n;
  }
  return 0;
}

int jbfReadBits(Jb2BitFile* bf, int n, uint32_t* value) {
  static const char kFunc[] = "jbfReadBits";
  VEK_ASSERT(bf->state, kFunc, (n >= 0) && (n <= 32));
  *value = 0;
  // It is 64 bits wide because the last step may shift it by 32, when a full word is read at once.
  uint64_t result = 0;
  while (n > bf->bit_count) {
    const int c = bf->bit_count;
    if (c > 0) {
      result = (result << c) | (bf->bit_buffer & lowMask(c));
      n -= c;
      bf->bit_count = 0;
    }
    int rc = loadbuf(bf);
    if (rc != 0) return VEK_REPORT(bf->state, kFunc, rc);
  }
  if (n > 0) {
    // Consumed bits are not erased; they stay above bit_count and the mask removes them.
    bf->bit_count -= n;
    result = (result << n) | ((bf->bit_buffer >> bf->bit_count) & lowMask(n));
  }
  *value = static_cast<uint32_t>(result);
  return 0;
}

// Returns the next 8 bits without consuming them. It looks no further than the current window:
// with fewer than 8 bits buffered and no bytes left there, it returns -1 without asking the
// callback for more.
int jbfPeekByte(Jb2BitFile* bf) {
  int c = bf->bit_count;
  if (c < 8) {
    if (bf->left == 0) return -1;
    // Up to 7 bits are still buffered, so 3 more bytes make at most 31 and fit the 32-bit buffer,
    // where 4 would push unread bits out.
    const int k = bf->left < 3 ? static_cast<int>(bf->left) : 3;
    for (int i = 0; i < k; ++i)
      bf->bit_buffer = (bf->bit_buffer << 8) | *bf->current++;
    bf->left -= static_cast<uint64_t>(k);
    c += 8 * k;
    bf->bit_count = c;
  }
  return static_cast<int>((bf->bit_buffer >> (c - 8)) & 0xFF);
}

// Rounding the count down suits both directions: a writer with 13 free bits goes on with 8, and a
// reader drops the rest of a partly read byte.
int jbfAlign(Jb2BitFile* bf) {
  bf->bit_count -= bf->bit_count % 8; // a writer's padding bits are already 0
  return 0;
}

int jbfPos(Jb2BitFile* bf, uint8_t** position) {
  if (bf->writing) {
    int rc = clearCurVek_Int32(bf);
    if (rc != 0) return VEK_REPORT(bf->state, "jbfPos", rc);
    *position = bf->current;
    return 0;
  }
  // Unlike the writer's branch, this keeps the buffered bytes, so the position is found by
  // counting back over them and reading can simply go on.
  jbfAlign(bf);
  *position = bf->current - bf->bit_count / 8;
  return 0;
}

// Hands the position back to the sink or source so that other code can use it directly; jbfResume
// must come before the next read or write. It works only on a file whose user pointer is a
// Jb2DataSink or Jb2DataSource.
int jbfSuspend(Jb2BitFile* bf) {
  int rc = clearCurVek_Int32(bf);
  if (rc != 0) return VEK_REPORT(bf->state, "jbfSuspend", rc);
  if (bf->writing) {
    auto* sink = static_cast<Jb2DataSink*>(bf->user);
    sink->fill = static_cast<uint64_t>(bf->current - sink->buffer);
    sink->count += bf->emitted;
    // The bytes are now in the sink's count, and closing adds emitted again, so it restarts at 0.
    bf->emitted = 0;
  } else {
    auto* source = static_cast<Jb2DataSource*>(bf->user);
    source->position = static_cast<uint64_t>(bf->current - source->buffer);
  }
  return 0;
}

// Takes buffer and position afresh, as they may have moved since the suspension. Clearing the bit
// buffer loses nothing, because jbfSuspend has already stored or given back its whole bytes.
int jbfResume(Jb2BitFile* bf) {
  if (bf->writing) {
    auto* sink = static_cast<Jb2DataSink*>(bf->user);
    bf->base = bf->current = sink->buffer + sink->fill;
    bf->left = sink->capacity - sink->fill;
    bf->emitted = 0;
    bf->bit_count = 32;
  } else {
    auto* source = static_cast<Jb2DataSource*>(bf->user);
    bf->base = bf->current = source->buffer + source->position;
    bf->left = source->end - source->position;
    bf->bit_count = 0;
  }
  bf->bit_buffer = 0;
  return 0;
}

int jbfCloseFromDataSink(Jb2BitFile* bf) {
  if (bf == nullptr) return 0;
  Vek_State* state = bf->state;
  auto* sink = static_cast<Jb2DataSink*>(bf->user);
  uint8_t* position = nullptr;
  int rc = jbfPos(bf, &position);
  if (rc == 0) {
    sink->fill = static_cast<uint64_t>(position - sink->buffer);
    sink->count += bf->emitted;
  }
  // The record is freed even when the final flush failed, so the caller must not close it twice;
  // the sink itself stays with the caller.
  state->free_fn(bf);
  if (rc != 0) return VEK_REPORT(state, "jbfCloseFromDataSink", rc);
  return 0;
}

int jbfCloseFromDataSource(Jb2BitFile* bf) {
  if (bf == nullptr) return 0;
  Vek_State* state = bf->state;
  auto* source = static_cast<Jb2DataSource*>(bf->user);
  uint8_t* position = nullptr;
  // For a reader jbfPos makes no callback and returns 0 with the position set, so its result needs
  // no check.
  jbfPos(bf, &position);
  source->position = static_cast<uint64_t>(position - source->buffer);
  state->free_fn(bf);
  return 0;
}
