// Data sinks and sources, and the MQ coder adapters over them.
#include "jbig2/encode/jb2_datasink.h"

#include <cstring>

#include "jbig2/encode/mq_coder.h"
#include "jbig2/err/vek_state.h"

// Moves bytes between the library and windows supplied by a record's owner. Writing fills the
// sink's window and calls moreData when it is full; reading drains the source's buffer and calls
// refill when it is empty. These calls return 0 on success, while byte_out and data_in translate
// to the MQ coder's convention, where 1 is success. A decoder started on a source keeps its own
// read pointer, so the source's position is out of date until dsFinalVekEncode_MQDecoder sets it
// again.
#define VEK_FILE "jbig2/encode/jb2_datasink"

// --- Sink -----------------------------------------------------------------------------------

namespace {

// Asks the owner for a new window after the current one is full.
int nextWindow(Jb2DataSink* sink, const char* func) {
  if (sink->moreData == nullptr) return VEK_REPORT(sink->state, func, VEK_ERR_NULL_POINTER);
  int rc = sink->moreData(sink);
  if (rc != 0) return VEK_REPORT(sink->state, func, rc);
  // A callback that succeeds but leaves no room counts as an error. Otherwise _dsPutc would store
  // past the window, and dsWrite and dsMark could loop without progress.
  if (sink->fill >= sink->capacity) return VEK_REPORT(sink->state, func, VEK_ERR_FILE_LENGTH);
  return 0;
}

} // namespace

int _dsPutc(Jb2DataSink* sink, uint8_t byte) {
  if (sink->fill >= sink->capacity) {
    int rc = nextWindow(sink, "_dsPutc");
    if (rc != 0) return rc;
  }
  sink->buffer[sink->fill++] = byte;
  ++sink->count;
  return 0;
}

int dsWrite(Jb2DataSink* sink, uint64_t length, const uint8_t* bytes, uint64_t* written) {
  static const char kFunc[] = "dsWrite";
  uint64_t done = 0;
  if (written != nullptr) *written = 0;
  // Comparing against the remaining room avoids an overflow of fill + length, and needs fill <=
  // capacity. With capacity 10, fill 7 and length 12, 3 bytes go out first and 9 follow in the
  // next window. Data that exactly fills the window does not enter the loop, so no new window is
  // requested until another byte comes.
  while (length - done > sink->capacity - sink->fill) {
    const uint64_t room = sink->capacity - sink->fill;
    if (room > 0) std::memcpy(sink->buffer + sink->fill, bytes + done, room);
    done += room;
    sink->count += room;
    sink->fill = sink->capacity;
    // Updated before the window change, so that after a failure the caller knows how many bytes
    // the sink took.
    if (written != nullptr) *written = done;
    int rc = nextWindow(sink, kFunc);
    if (rc != 0) return rc;
  }
  const uint64_t rest = length - done;
  if (rest > 0) std::memcpy(sink->buffer + sink->fill, bytes + done, rest);
  sink->fill += rest;
  sink->count += rest;
  if (written != nullptr) *written = length;
  return 0;
}

int dsMark(Jb2DataSink* sink, uint64_t n) {
  static const char kFunc[] = "dsMark";
  if (sink->mark == nullptr) return VEK_REPORT(sink->state, kFunc, VEK_ERR_NULL_POINTER);
  // The callback must run before fill moves, because it remembers the current position as the
  // mark.
  int rc = sink->mark(sink, n);
  if (rc != 0) return VEK_REPORT(sink->state, kFunc, rc);
  while (n > sink->capacity - sink->fill) {
    // Reserved bytes are skipped, not cleared: they hold whatever the window held until dsFillMark
    // writes them. They are also left out of count.
    n -= sink->capacity - sink->fill;
    sink->fill = sink->capacity;
    rc = nextWindow(sink, kFunc);
    if (rc != 0) return rc;
  }
  sink->fill += n;
  return 0;
}

int dsFillMark(Jb2DataSink* sink, uint64_t length, const uint8_t* bytes) {
  static const char kFunc[] = "dsFillMark";
  if (sink->writeAtMark == nullptr) return VEK_REPORT(sink->state, kFunc, VEK_ERR_NULL_POINTER);
  int rc = sink->writeAtMark(sink, length, bytes);
  if (rc != 0) return VEK_REPORT(sink->state, kFunc, rc);
  return 0;
}

void dsResetCount(Jb2DataSink* sink) { sink->count = 0; }
uint64_t dsGetCount(const Jb2DataSink* sink) { return sink->count; }
void dsAddCount(Jb2DataSink* sink, uint64_t n) { sink->count += n; }

int byte_out(uint8_t byte, void* user) {
  auto* sink = static_cast<Jb2DataSink*>(user);
  int rc = dsPutc(sink, byte);
  // The encoder learns only that the byte was refused; the actual error code survives just in this
  // report.
  if (rc != 0) {
    VEK_REPORT(sink->state, "byte_out", rc);
    return 0;
  }
  return 1;
}

int dsInitMQEncoder(Jb2DataSink* sink, MqEncoder* enc) {
  mqeInit(enc, byte_out, sink, sink->state);
  return 0;
}

int dsFinalVekEncode_MQEncoder(Jb2DataSink* sink, MqEncoder* enc) {
  // Flushing writes the last bytes through byte_out, so the sink holds the complete run only after
  // this succeeds.
  if (!mqeFlush(enc)) return VEK_REPORT(sink->state, "dsFinalVekEncode_MQEncoder", VEK_ERR_WRITE);
  return 0;
}

// --- Source ---------------------------------------------------------------------------------

namespace {

int refillSource(Jb2DataSource* source, const char* func) {
  if (source->refill == nullptr) return VEK_REPORT(source->state, func, VEK_ERR_NULL_POINTER);
  int rc = source->refill(source);
  if (rc != 0) return VEK_REPORT(source->state, func, rc);
  // An empty refill is an error even if the callback returned 0; dsRead would otherwise keep
  // asking, and _dsGetc would read past the valid bytes.
  if (source->position >= source->end) return VEK_REPORT(source->state, func, VEK_ERR_FILE_LENGTH);
  return 0;
}

} // namespace

int _dsGetc(Jb2DataSource* source, uint8_t* byte) {
  if (source->position >= source->end) {
    int rc = refillSource(source, "_dsGetc");
    if (rc != 0) return rc;
  }
  *byte = source->buffer[source->position++];
  return 0;
}

int dsRead(Jb2DataSource* source, uint64_t length, uint8_t* destination, uint64_t* read) {
  static const char kFunc[] = "dsRead";
  uint64_t done = 0;
  if (read != nullptr) *read = 0;
  // A request for exactly the bytes that are left skips the loop, so reading the last bytes of the
  // input does not fail for want of a further refill.
  while (length - done > source->end - source->position) {
    const uint64_t have = source->end - source->position;
    if (have > 0) std::memcpy(destination + done, source->buffer + source->position, have);
    done += have;
    source->position = source->end;
    if (read != nullptr) *read = done;
    int rc = refillSource(source, kFunc);
    if (rc != 0) return rc;
  }
  const uint64_t rest = length - done;
  if (rest > 0) std::memcpy(destination + done, source->buffer + source->position, rest);
  source->position += rest;
  if (read != nullptr) *read = length;
  return 0;
}

int data_in(const uint8_t** window, uint64_t* length, void* user) {
  static const char kFunc[] = "data_in";
  auto* source = static_cast<Jb2DataSource*>(user);
  if (source->refill == nullptr) {
    VEK_REPORT(source->state, kFunc, VEK_ERR_NULL_POINTER);
    return 0;
  }
  // An empty window is not refused here, because the decoder's nextByte treats length 0 as the end
  // of the input.
  int rc = source->refill(source);
  if (rc != 0) {
    VEK_REPORT(source->state, kFunc, rc);
    return 0;
  }
  // The decoder relies on the new data starting at buffer[0].
  source->position = 0;
  *window = source->buffer;
  *length = source->end;
  return 1;
}

int dsInitMQDecoder(Jb2DataSource* source, MqDecoder* dec) {
  // The decoder starts at the first unread byte and takes the rest of the window as its own.
  mqdInit(dec, source->buffer + source->position, source->end - source->position, data_in, source,
          source->state);
  return 0;
}

int dsFinalVekEncode_MQDecoder(Jb2DataSource* source, MqDecoder* dec) {
  static const char kFunc[] = "dsFinalVekEncode_MQDecoder";
  // A decoder that ran out of data has used all of it (the rest it read as 1-bits, as
  // encoders that drop the trailing bytes of their last flush expect).
  if (dec->status == MQD_EXHAUSTED) {
    source->position = source->end;
    return 0;
  }
  // This may fetch one more byte and so refill the source, which is why the buffer's address is
  // taken only afterwards.
  const uint8_t* end = mqdFinish(dec);
  if (end == nullptr) return VEK_REPORT(source->state, kFunc, VEK_ERR_NULL_POINTER);
  // The end lies in the source's current window (the decoder refills only through it).
  const uintptr_t base = reinterpret_cast<uintptr_t>(source->buffer);
  const uintptr_t at = reinterpret_cast<uintptr_t>(end);
  // An offset equal to end is valid: a marker in the last two bytes of a 100-byte window gives
  // position 100, and the next read refills.
  if (at < base || at - base > source->end)
    return VEK_REPORT(source->state, kFunc, VEK_ERR_NULL_POINTER);
  source->position = static_cast<uint64_t>(at - base);
  return 0;
}
