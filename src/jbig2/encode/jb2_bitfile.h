// Bit files: a most-significant-bit-first writer over a data sink or reader over a data
// source, working directly in the sink's or source's window.
#pragma once

#include <cstdint>

struct Vek_State;
struct Jb2DataSink;
struct Jb2DataSource;

// Supplies the next window (base and length) of a bit file; user: the sink or source.
typedef int (*Jb2WindowFn)(uint8_t** base, uint64_t* length, void* user);

struct Jb2BitFile {
  uint8_t* base;     // start of the current window
  uint8_t* current;  // next byte of the window
  uint64_t left;     // bytes left in the window from current on
  uint64_t emitted;  // bytes a writer has stored since it was opened or resumed
  int32_t bit_count; // writer: free bits in the bit buffer (32 empty); reader: unread bits
  uint32_t bit_buffer;
  Jb2WindowFn window;
  void* user;
  Vek_State* state;
  uint8_t writing;
};

int jbfOpen(uint8_t* window, uint64_t length, Jb2WindowFn callback, void* user, uint8_t writing,
            Vek_State* state, Jb2BitFile** out);
int jbfOpenFromDataSink(Jb2DataSink* sink, Jb2BitFile** out);
int jbfOpenFromDataSource(Jb2DataSource* source, Jb2BitFile** out);
// Writes the low n bits of value (0 <= n <= 32), most significant first.
int jbfWriteBits(Jb2BitFile* bf, uint32_t value, int n);
// Reads n bits (0 <= n <= 32), most significant first.
int jbfReadBits(Jb2BitFile* bf, int n, uint32_t* value);
// The next 8 bits of a reader without consuming them; -1 when fewer than 8 bits are buffered
// and the window is empty.
int jbfPeekByte(Jb2BitFile* bf);
int jbfAlign(Jb2BitFile* bf);
// Writer: pads and stores every pending byte, then the position; reader: aligns, then the
// first byte not yet consumed.
int jbfPos(Jb2BitFile* bf, uint8_t** position);
// Hands the byte position back to the sink or source, which may then be used directly.
int jbfSuspend(Jb2BitFile* bf);
int jbfResume(Jb2BitFile* bf);
int jbfCloseFromDataSink(Jb2BitFile* bf);
int jbfCloseFromDataSource(Jb2BitFile* bf);

// Window callbacks over a sink and a source.
int dsink_callback(uint8_t** base, uint64_t* length, void* sink);
int dsrc_callback(uint8_t** base, uint64_t* length, void* source);
