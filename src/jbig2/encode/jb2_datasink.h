// Data sinks and data sources: the library's only output and input. Both are records with a
// buffer window and callbacks supplied by their owner; the library never allocates the
// caller's output and never seeks.
#pragma once

#include <cstdint>

struct Vek_State;
struct MqEncoder;
struct MqDecoder;

struct Jb2DataSink {
  uint8_t* buffer;   // current output window
  uint64_t capacity; // window size in bytes
  uint64_t fill;     // bytes of the window used
  uint64_t count;    // bytes written since the last dsResetCount (reserved bytes excluded)
  // Called only when fill == capacity: takes over buffer[0 .. fill) and installs a new window.
  int (*moreData)(Jb2DataSink* sink);
  // Called by dsMark before n bytes are reserved: remembers buffer + fill as the mark.
  int (*mark)(Jb2DataSink* sink, uint64_t n);
  // Writes length bytes at the remembered mark (the window may have moved on since).
  int (*writeAtMark)(Jb2DataSink* sink, uint64_t length, const uint8_t* bytes);
  void* user;
  Vek_State* state;
};

struct Jb2DataSource {
  uint8_t* buffer;
  uint64_t end;      // valid bytes in the buffer
  uint64_t position; // next byte to read
  // Called when the buffer is used up: new bytes in buffer[0 .. end), position 0, returns 0;
  // an error code when no input is left.
  int (*refill)(Jb2DataSource* source);
  void* user;
  Vek_State* state;
};

// --- Sink -----------------------------------------------------------------------------------

int _dsPutc(Jb2DataSink* sink, uint8_t byte);
// Puts one byte: the fast path inline, the window boundary through _dsPutc.
inline int dsPutc(Jb2DataSink* sink, uint8_t byte) {
  if (sink->fill < sink->capacity) {
    sink->buffer[sink->fill++] = byte;
    ++sink->count;
    return 0;
  }
  return _dsPutc(sink, byte);
}
int dsWrite(Jb2DataSink* sink, uint64_t length, const uint8_t* bytes, uint64_t* written);
// Reserves n bytes at the current position for a later dsFillMark.
int dsMark(Jb2DataSink* sink, uint64_t n);
int dsFillMark(Jb2DataSink* sink, uint64_t length, const uint8_t* bytes);
void dsResetCount(Jb2DataSink* sink);
uint64_t dsGetCount(const Jb2DataSink* sink);
void dsAddCount(Jb2DataSink* sink, uint64_t n);

// The MQ encoder's byte output over a sink (user: the sink); 1 on success, 0 after a report.
int byte_out(uint8_t byte, void* sink);
int dsInitMQEncoder(Jb2DataSink* sink, MqEncoder* enc);
// Flushes the encoder; a failed flush gives 2001.
int dsFinalVekEncode_MQEncoder(Jb2DataSink* sink, MqEncoder* enc);

// --- Source ---------------------------------------------------------------------------------

int _dsGetc(Jb2DataSource* source, uint8_t* byte);
inline int dsGetc(Jb2DataSource* source, uint8_t* byte) {
  if (source->position < source->end) {
    *byte = source->buffer[source->position++];
    return 0;
  }
  return _dsGetc(source, byte);
}
int dsRead(Jb2DataSource* source, uint64_t length, uint8_t* destination, uint64_t* read);

// The MQ decoder's refill over a source (user: the source); 1 on success, 0 after a report.
int data_in(const uint8_t** window, uint64_t* length, void* source);
int dsInitMQDecoder(Jb2DataSource* source, MqDecoder* dec);
// Moves the source's position to the end of the coded data; 118 when it was not found.
int dsFinalVekEncode_MQDecoder(Jb2DataSource* source, MqDecoder* dec);
