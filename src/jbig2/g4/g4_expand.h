// MMR expander: a two-dimensional fax bit stream (T.6 coding; the T.4 modes are supported by
// the steps) in memory to rows of a packed bilevel image.
#pragma once

#include <cstdint>

#include "jbig2/g4/g4_codes.h"

struct Vek_State;

struct G4ExpandState {
  int32_t width;
  const uint8_t* data;
  uint32_t dataLength;
  uint32_t position;      // next byte of data to load
  uint32_t bitBuffer;     // loaded bits, aligned to the most significant end
  uint8_t bitCount;       // loaded bits in bitBuffer
  uint64_t bitsUsed;      // bits consumed since the start of the data
  TransList reference;    // the previous row: -1, its changing elements, the width twice
  TransList coding;       // the row being decoded
  int32_t K;              // -1 two-dimensional (T.6); 0 one-dimensional; > 0 mixed with tag bits
  uint8_t uncompressed;   // 1 while in uncompressed mode
  uint8_t oneDimensional; // the current row is coded one-dimensionally
  uint8_t colour;         // colour at the current position (0 white)
  uint8_t endOfBlock;     // the end-of-block (or return-to-control) code has been read
  Vek_State* state;
};

// Decodes min(height, lastRow + 1) rows of width pixels from data into rows (wordsPerRow
// words apart). Each row's black pixels are ORed into the destination, pixel x at column
// firstColumn + x, for x < min(width, lastColumn + 1 - firstColumn); pixels beyond are decoded
// but not written. With endOfBlock an end-of-block code after the last row is consumed.
// *consumed (when not null) receives the data bytes consumed. Returns 0 or a code.
int g4Decode(uint32_t* rows, int32_t width, int32_t height, int32_t wordsPerRow,
             int32_t firstColumn, int32_t lastColumn, int32_t lastRow, const uint8_t* data,
             uint32_t dataLength, uint8_t endOfBlock, uint32_t* consumed, Vek_State* state);

// Steps of the expander.
int DecodeCreate(G4ExpandState** out, Vek_State* state);
int DecodeInit(G4ExpandState* s, const uint8_t* data, uint32_t dataLength, int32_t width,
               int32_t K);
// Decodes the next row into the coding line, then makes it the reference line.
int NextLine(G4ExpandState* s);
// Decode from position a0 (-1 at the start of a row) in two-dimensional, one-dimensional or
// uncompressed mode; *position receives where decoding stopped.
int Scan2D(G4ExpandState* s, int32_t a0, int32_t* position);
int FastScan1D(G4ExpandState* s, int32_t a0, int32_t* position);
int Uncompressed(G4ExpandState* s, int32_t a0, int32_t* position);
// ORs the black runs of the last decoded row, pixels firstPixel to endPixel - 1, into row at
// column firstColumn + pixel.
void TransToLine(const G4ExpandState* s, uint32_t* row, int32_t firstColumn, int32_t firstPixel,
                 int32_t endPixel);
// Consumes up to two EOLs (six with their tag bits when K > 0) unless the end of block was read.
int ReadEndCodes(G4ExpandState* s);
void DecodeFree(G4ExpandState** s);
// Data bytes consumed so far: the bits taken by the codes, rounded up to whole bytes.
uint32_t DecodeConsumed(const G4ExpandState* s);
