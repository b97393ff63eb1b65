// The MQ adaptive binary arithmetic coder of JBIG2: an encoder that turns decisions, each in a
// context, into bytes through a byte-output function, and a decoder that reads them back from
// a window of bytes with an optional refill. The coder owns no memory.
#pragma once

#include <cstdint>

struct Vek_State;

// One context: bit 7 MPS, bits 0 to 6 the state index. Zero is the start state.
typedef uint8_t MqContext;

// Byte output: returns nonzero when the byte was accepted.
typedef int (*MqByteOutFn)(uint8_t byte, void* user);
// Refill: nonzero with a new window, 0 when there is no more input.
typedef int (*MqRefillFn)(const uint8_t** window, uint64_t* length, void* user);

struct MqEncoder {
  uint32_t C;
  uint16_t A;
  int32_t CT;
  uint8_t B; // latest byte taken out of C, not yet handed out (a carry may still reach it)
  MqByteOutFn byte_out;
  void* user;
  Vek_State* state;
  uint32_t started; // 0 until the first byte has been taken out of C
};

enum : uint32_t {
  MQD_MARKER = 0,    // a marker has been read
  MQD_EXHAUSTED = 1, // the input ran out
  MQD_AVAILABLE = 2, // input is available
};

struct MqDecoder {
  uint32_t C; // code register, uncomplemented
  uint16_t A;
  uint8_t B; // byte most recently taken in
  int32_t CT;
  const uint8_t* next;
  const uint8_t* end;
  MqRefillFn refill; // may be NULL
  void* refill_user;
  Vek_State* state;
  uint32_t status;
  uint32_t past_end; // bytes made up after the data ended or a marker was read
};

// True once the decoder has made up more bytes past its data than any coded run needs, plus
// allowance: a bitmap's decoder allows the bitmap's own size, since encoders may drop the coded
// bytes of a last run of 1-bits (pixel decoding is bounded by the bitmap anyway).
bool mqdOverrun(const MqDecoder* dec, uint64_t allowance = 0);

// The probability estimation table: Qe, NMPS and NLPS with SWITCH in bit 7, 48 entries.
extern const uint16_t mqQe[48];
extern const uint8_t mqNmps[48];
extern const uint8_t mqNlps[48];

void mqeInit(MqEncoder* enc, MqByteOutFn byte_out, void* user, Vek_State* state);
// False when the byte output failed; the run must then be abandoned.
bool mqeEncode(MqEncoder* enc, MqContext* cx, int bit);
// Terminates the run with the marker 0xFF 0xAC. False when a byte was refused.
bool mqeFlush(MqEncoder* enc);

void mqdInit(MqDecoder* dec, const uint8_t* data, uint64_t length, MqRefillFn refill,
             void* refill_user, Vek_State* state);
int mqdDecode(MqDecoder* dec, MqContext* cx);
// The first byte after the coded data, or NULL when no terminating marker could be found.
const uint8_t* mqdFinish(MqDecoder* dec);
