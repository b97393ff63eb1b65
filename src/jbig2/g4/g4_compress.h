// MMR compressor: rows of a packed bilevel image (1 black, most significant bit leftmost) to
// a two-dimensional fax bit stream (T.6 coding) in the caller's buffer.
#pragma once

#include <cstdint>

#include "core/limits.h"
#include "jbig2/g4/g4_codes.h"

struct Vek_State;

// Widest row the codec accepts.
constexpr int32_t G4_MAX_WIDTH = varnel::limits::kMaxMmrWidth;

struct G4CompressState {
  uint32_t allocatedWidth; // width for which the buffers were allocated
  uint32_t width;
  uint8_t* output;        // the current row's code: whole 32-bit words, most significant first
  int32_t outputLength;   // bytes of whole words stored for the current row
  int32_t outputCapacity; // width + 10
  uint8_t pendingBits;    // bits (0 to 31) already placed in pendingWord
  uint32_t pendingWord;   // bits of the word being filled, from the most significant bit down
  TransList reference;    // changing elements of the previous row
  TransList coding;       // changing elements of the current row, then the width three times
  Vek_State* state;
};

// Codes rowCount rows of width pixels (rows[0] the first, each next row wordsPerRow words
// further) into output. *length holds the output's capacity on entry (low 32 bits used) and
// the bytes written on return (0 after a failure). With endOfBlock the end-of-block code
// follows the last row. Returns 0, 7 (not reported) when the output is too small, or a code.
int g4Encode(const uint32_t* rows, int32_t width, int32_t rowCount, int32_t wordsPerRow,
             uint8_t* output, uint64_t* length, uint8_t endOfBlock, Vek_State* state);

// Steps of the compressor.
int EncodeCreate(G4CompressState** out, Vek_State* state);
int EncodeInit(G4CompressState* s, uint32_t width);
// Makes the coding line the reference line and scans row into the coding line.
int LineToTrans(G4CompressState* s, const uint32_t* row);
// Codes the current row in two-dimensional mode into the row buffer; with uncompressedAllowed
// a row that takes more than 5 bits per pixel is rewritten in uncompressed mode.
int TransToG4Code(G4CompressState* s, uint8_t uncompressedAllowed);
// Places the low n (0 to 32) bits of value after the pending bits.
int PutBits(G4CompressState* s, uint32_t value, int n);
// kind -1: the end-of-block code (two EOLs); 0: six EOLs; above 0: six EOLs each with a 1 bit.
int Terminate(G4CompressState* s, int kind);
// Rewinds the current row to savedLength bytes and savedBits pending bits and codes it in
// uncompressed mode (entry code, image patterns, exit code).
int UseUncompressed(G4CompressState* s, int kind, uint8_t savedBits, int32_t savedLength);
void EncodeFree(G4CompressState** s);
