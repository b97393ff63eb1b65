// Integer and symbol-ID coders: one object per integer type of a segment that codes values
// (and OOB) with the MQ coder's integer procedure or with a Huffman table, and the symbol-ID
// coders (fixed-length arithmetic IDs or a Huffman code per symbol).
#pragma once

#include <cstdint>

#include "jbig2/encode/mq_coder.h"
#include "jbig2/jbig2/jb2_huffman.h"

struct Vek_State;
struct Jb2BitFile;

struct EiEncoder {
  uint8_t arithmetic;
  const JhtTable* table;     // Huffman: the caller's table, which outlives the encoder
  int32_t lower, upper, oob; // line indexes, -1 where absent
  int32_t normal_count;
  int64_t low, high; // the normal range
  Jb2BitFile* bf;    // NULL: counting only
  MqEncoder* mq;
  MqContext* contexts; // 512
  Vek_State* state;
};

struct DiDecoder {
  uint8_t arithmetic;
  const JhtTable* table; // compiled with its lines as entries
  const JhtLine* lower;
  const JhtLine* upper;
  const JhtLine* oob;
  Jb2BitFile* bf;
  MqDecoder* mq;
  MqContext* contexts;
  Vek_State* state;
};

int eiNewEncoder(const JhtTable* table, Jb2BitFile* bf, Vek_State* state, EiEncoder** out);
int eiNewEncoderMQ(MqEncoder* mq, MqContext* contexts, Vek_State* state, EiEncoder** out);
// huffman set: eiNewEncoder; otherwise zero-fills the 512 contexts and eiNewEncoderMQ.
int eiNewEncoderEither(uint8_t huffman, const JhtTable* table, Jb2BitFile* bf, MqEncoder* mq,
                       MqContext* contexts, Vek_State* state, EiEncoder** out);
int eiEncode(EiEncoder* enc, int32_t value, uint8_t oob);
// Adds 1 to counts[line] for the line that would code the value.
int eiCount(EiEncoder* enc, int32_t value, uint8_t oob, int32_t* counts);
void eiFreeEncoder(EiEncoder* enc);

int diNewDecoder(const JhtTable* table, Jb2BitFile* bf, Vek_State* state, DiDecoder** out);
int diNewDecoderMQ(MqDecoder* mq, MqContext* contexts, Vek_State* state, DiDecoder** out);
int diNewDecoderEither(uint8_t huffman, const JhtTable* table, Jb2BitFile* bf, MqDecoder* mq,
                       MqContext* contexts, Vek_State* state, DiDecoder** out);
int diDecode(DiDecoder* dec, uint8_t* oob, int32_t* value);
void diFreeDecoder(DiDecoder* dec);

// SBSYMCODELEN: the smallest k with 2^k >= n (0 for n <= 1).
int32_t ceillog2(int32_t n);

struct SymEncoder {
  uint8_t arithmetic;
  Vek_State* state;
  MqEncoder* mq;
  int32_t n;
  int32_t code_length;
  MqContext* contexts; // 2^(code_length + 1)
  JhtTable table;      // Huffman: n lines, line i codes ID i
  Jb2BitFile* bf;
};

struct SymDecoder {
  uint8_t arithmetic;
  Vek_State* state;
  void** symbols; // owned copy of the n symbol pointers
  MqDecoder* mq;
  int32_t n;
  int32_t code_length;
  MqContext* contexts;
  JhtTable table; // Huffman: compiled with the symbol pointers as entries
  Jb2BitFile* bf;
};

int symEncoderArith(int32_t n, MqEncoder* mq, Vek_State* state, SymEncoder** out);
// lengths: n code lengths (low byte used), at most 31.
int symEncoderHuffman(int32_t n, Jb2BitFile* bf, const int32_t* lengths, Vek_State* state,
                      SymEncoder** out);
int symEncode(SymEncoder* enc, int32_t id);
void symFreeEncoder(SymEncoder* enc);

int symDecoderArith(void* const* symbols, int32_t n, MqDecoder* mq, Vek_State* state,
                    SymDecoder** out);
int symDecoderHuffman(void* const* symbols, int32_t n, Jb2BitFile* bf, const int32_t* lengths,
                      Vek_State* state, SymDecoder** out);
// *symbol: the decoded symbol's pointer, NULL for an ID out of range or no matching code.
int symDecode(SymDecoder* dec, void** symbol);
void symFreeDecoder(SymDecoder* dec);
