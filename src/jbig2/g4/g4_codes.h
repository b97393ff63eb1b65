// Code tables of the MMR (two-dimensional fax) codec: the run-length codes of both colours,
// the mode codes, and the decoding tables built from them once per process. They are the only
// copy of these codes: the engine's CCITT fax filters code and decode with them too.
#pragma once

#include <cstdint>

// One code: its bits right-aligned in code, length bits long (0: no code).
struct G4Code {
  uint16_t code;
  uint8_t length;
};

// One entry of a decoding table: the run length of the code and its length in bits (0: none).
struct G4DecodeEntry {
  uint16_t run;
  uint8_t length;
};

enum : int {
  G4_WHITE = 0,
  G4_BLACK = 1,
  G4_TERMINATING = 0, // runs 0 to 63
  G4_MAKEUP = 1,      // runs 64 to 2,560 in steps of 64
  G4_SHORT = 0,       // decoding table for codes whose first 4 bits are not all 0
  G4_LONG = 1,        // decoding table for the 9 bits after 4 leading 0 bits
};

constexpr int G4_TERMINATING_CODES = 64;
constexpr int G4_MAKEUP_CODES = 40; // 64, 128, ..., 2,560
constexpr int G4_MAX_MAKEUP = 2560;

// Mode codes of two-dimensional coding.
constexpr G4Code G4_PASS = {0x1, 4};       // 0001
constexpr G4Code G4_HORIZONTAL = {0x1, 3}; // 001
constexpr G4Code G4_VERTICAL[7] = {        // VL3 .. VR3, indexed by difference + 3
    {0x2, 7}, {0x2, 6}, {0x2, 3}, {0x1, 1}, {0x3, 3}, {0x3, 6}, {0x3, 7}};
constexpr G4Code G4_EXTENSION_UNCOMPRESSED = {0xF, 10}; // 0000001111
constexpr G4Code G4_EOL = {0x1, 12};                    // 000000000001

// The terminating (kind G4_TERMINATING, 64 entries) or makeup (G4_MAKEUP, 40 entries) codes
// of a colour.
const G4Code* CodeTable(int colour, int kind);

// The 512-entry decoding table of a colour and kind (G4_SHORT or G4_LONG); built by
// BuildDecodeTables, which must have run.
const G4DecodeEntry* DecodeTable(int colour, int kind);

// Builds the decoding tables and the leading-zero table once per process (later calls do
// nothing).
void BuildDecodeTables();
void BuildDecodeTable(G4DecodeEntry* shortTable, G4DecodeEntry* longTable,
                      const G4Code* terminating, const G4Code* makeup);
void BuildZeroCountTable();

// Number of 0 bits at the top of a 32-bit value (32 for 0), by the leading-zero table.
int CountLeadingZeros(uint32_t value);

// A row's changing elements: count entries in use of capacity, columns in increasing order.
struct TransList {
  uint32_t count;
  uint32_t capacity;
  int32_t* entries;
};
