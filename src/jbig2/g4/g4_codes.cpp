// Run-length code tables of two-dimensional fax coding, written as bit strings, and the
// decoding tables built from them.
#include "jbig2/g4/g4_codes.h"

namespace {

// A code from its bit string.
constexpr G4Code C(const char* bits) {
  // Shifts the bits in from the left end of the string: "0111" gives code 7, length 4. The length
  // must be kept because leading zeros vanish from the number: "0111" and "00111" both have the
  // value 7.
  uint16_t code = 0;
  uint8_t length = 0;
  for (; bits[length] != '\0'; ++length)
    code = static_cast<uint16_t>((code << 1) | (bits[length] == '1' ? 1 : 0));
  return {code, length};
}

// The index is the run length: entry 2, "0111", codes two white pixels. Reordering entries changes
// the runs they stand for.
constexpr G4Code kWhiteTerminating[G4_TERMINATING_CODES] = {
    C("00110101"), C("000111"),   C("0111"),     C("1000"),     C("1011"),     C("1100"),
    C("1110"),     C("1111"),     C("10011"),    C("10100"),    C("00111"),    C("01000"),
    C("001000"),   C("000011"),   C("110100"),   C("110101"),   C("101010"),   C("101011"),
    C("0100111"),  C("0001100"),  C("0001000"),  C("0010111"),  C("0000011"),  C("0000100"),
    C("0101000"),  C("0101011"),  C("0010011"),  C("0100100"),  C("0011000"),  C("00000010"),
    C("00000011"), C("00011010"), C("00011011"), C("00010010"), C("00010011"), C("00010100"),
    C("00010101"), C("00010110"), C("00010111"), C("00101000"), C("00101001"), C("00101010"),
    C("00101011"), C("00101100"), C("00101101"), C("00000100"), C("00000101"), C("00001010"),
    C("00001011"), C("01010010"), C("01010011"), C("01010100"), C("01010101"), C("00100100"),
    C("00100101"), C("01011000"), C("01011001"), C("01011010"), C("01011011"), C("01001010"),
    C("01001011"), C("00110010"), C("00110011"), C("00110100"),
};

constexpr G4Code kBlackTerminating[G4_TERMINATING_CODES] = {
    C("0000110111"),   C("010"),          C("11"),           C("10"),           C("011"),
    C("0011"),         C("0010"),         C("00011"),        C("000101"),       C("000100"),
    C("0000100"),      C("0000101"),      C("0000111"),      C("00000100"),     C("00000111"),
    C("000011000"),    C("0000010111"),   C("0000011000"),   C("0000001000"),   C("00001100111"),
    C("00001101000"),  C("00001101100"),  C("00000110111"),  C("00000101000"),  C("00000010111"),
    C("00000011000"),  C("000011001010"), C("000011001011"), C("000011001100"), C("000011001101"),
    C("000001101000"), C("000001101001"), C("000001101010"), C("000001101011"), C("000011010010"),
    C("000011010011"), C("000011010100"), C("000011010101"), C("000011010110"), C("000011010111"),
    C("000001101100"), C("000001101101"), C("000011011010"), C("000011011011"), C("000001010100"),
    C("000001010101"), C("000001010110"), C("000001010111"), C("000001100100"), C("000001100101"),
    C("000001010010"), C("000001010011"), C("000000100100"), C("000000110111"), C("000000111000"),
    C("000000100111"), C("000000101000"), C("000001011000"), C("000001011001"), C("000000101011"),
    C("000000101100"), C("000001011010"), C("000001100110"), C("000001100111"),
};

// Makeup codes 64 to 1,728, then the extended makeup codes 1,792 to 2,560 shared by both
// colours.
constexpr G4Code kWhiteMakeup[G4_MAKEUP_CODES] = {
    C("11011"),        C("10010"),        C("010111"),       C("0110111"),      C("00110110"),
    C("00110111"),     C("01100100"),     C("01100101"),     C("01101000"),     C("01100111"),
    C("011001100"),    C("011001101"),    C("011010010"),    C("011010011"),    C("011010100"),
    C("011010101"),    C("011010110"),    C("011010111"),    C("011011000"),    C("011011001"),
    C("011011010"),    C("011011011"),    C("010011000"),    C("010011001"),    C("010011010"),
    C("011000"),       C("010011011"),    C("00000001000"),  C("00000001100"),  C("00000001101"),
    C("000000010010"), C("000000010011"), C("000000010100"), C("000000010101"), C("000000010110"),
    C("000000010111"), C("000000011100"), C("000000011101"), C("000000011110"), C("000000011111"),
};

// Entry i codes a run of 64 * (i + 1). From entry 27 (run 1,792) on, the codes repeat those of
// kWhiteMakeup, so that one index formula serves both colours.
constexpr G4Code kBlackMakeup[G4_MAKEUP_CODES] = {
    C("0000001111"),    C("000011001000"),  C("000011001001"),  C("000001011011"),
    C("000000110011"),  C("000000110100"),  C("000000110101"),  C("0000001101100"),
    C("0000001101101"), C("0000001001010"), C("0000001001011"), C("0000001001100"),
    C("0000001001101"), C("0000001110010"), C("0000001110011"), C("0000001110100"),
    C("0000001110101"), C("0000001110110"), C("0000001110111"), C("0000001010010"),
    C("0000001010011"), C("0000001010100"), C("0000001010101"), C("0000001011010"),
    C("0000001011011"), C("0000001100100"), C("0000001100101"), C("00000001000"),
    C("00000001100"),   C("00000001101"),   C("000000010010"),  C("000000010011"),
    C("000000010100"),  C("000000010101"),  C("000000010110"),  C("000000010111"),
    C("000000011100"),  C("000000011101"),  C("000000011110"),  C("000000011111"),
};

// Decoding tables [colour][kind] and the leading-zero counts of the 256 byte values. Filled
// once, by the first decoder, and only read afterwards.
G4DecodeEntry gDecode[2][2][512];
uint8_t gZeroCount[256];
bool gTablesBuilt = false;

// Fills the 9-bit-indexed entries that begin with the prefix of prefix_length bits; each
// records the run and the code's full length.
void fillEntries(G4DecodeEntry* table, uint32_t prefix, int prefix_length, int length, int run) {
  // The bits after the prefix can be anything, so each of their combinations gets the same entry.
  // White run 2, "0111", leaves 5 spare bits and fills entries 224 to 255. The prefix must be 1 to
  // 9 bits long, or the shifts and the index leave their range.
  const int spare = 9 - prefix_length;
  const uint32_t first = prefix << spare;
  for (uint32_t i = 0; i < (1u << spare); ++i)
    table[first + i] = {static_cast<uint16_t>(run), static_cast<uint8_t>(length)};
}

void addCode(G4DecodeEntry* shortTable, G4DecodeEntry* longTable, G4Code c, int run) {
  // Aligned to a 13-bit window: codes whose first 4 bits are not all 0 are at most 9 bits.
  const uint32_t aligned = static_cast<uint32_t>(c.code) << (13 - c.length);
  // Black run 2, "11", aligns to 6144, whose top 4 bits are 12, so it goes to the short table.
  // White run 1,792, "00000001000", aligns to 32 with top bits 0 and goes to the long table as a
  // 7-bit prefix of value 8, entries 32 to 35. The recorded length stays 11, because readRun
  // consumes the zeros too.
  if ((aligned >> 9) != 0)
    fillEntries(shortTable, c.code, c.length, c.length, run);
  else
    // Indexed by the 9 bits after the 4 leading zeros: the code without them.
    fillEntries(longTable, c.code, c.length - 4, c.length, run);
}

} // namespace

// Any colour other than G4_WHITE selects black, and any kind other than G4_TERMINATING selects
// makeup.
const G4Code* CodeTable(int colour, int kind) {
  if (kind == G4_TERMINATING) return colour == G4_WHITE ? kWhiteTerminating : kBlackTerminating;
  return colour == G4_WHITE ? kWhiteMakeup : kBlackMakeup;
}

// The indices are not checked. Before the tables are built the entries have length 0, which
// readRun reports as kNoCode.
const G4DecodeEntry* DecodeTable(int colour, int kind) { return gDecode[colour][kind]; }

void BuildDecodeTable(G4DecodeEntry* shortTable, G4DecodeEntry* longTable,
                      const G4Code* terminating, const G4Code* makeup) {
  // Clearing comes first because length 0 marks a bit pattern that starts no code; addCode then
  // overwrites just the patterns in use.
  for (int i = 0; i < 512; ++i)
    shortTable[i] = longTable[i] = {0, 0};
  for (int run = 0; run < G4_TERMINATING_CODES; ++run)
    addCode(shortTable, longTable, terminating[run], run);
  // Entry 0 becomes run 64 and entry 39 run 2,560. Since these runs are at least 64, readRun knows
  // that another code follows.
  for (int i = 0; i < G4_MAKEUP_CODES; ++i)
    addCode(shortTable, longTable, makeup[i], 64 * (i + 1));
}

void BuildZeroCountTable() {
  for (int v = 0; v < 256; ++v) {
    int n = 0;
    // Tests bits from the top down: 0x10 gives 3. The limit of 8 ends the loop for 0, which has no
    // set bit.
    while (n < 8 && (v & (0x80 >> n)) == 0)
      ++n;
    gZeroCount[v] = static_cast<uint8_t>(n);
  }
}

void BuildDecodeTables() {
  // DecodeCreate calls this for each expander, so repeat calls must be cheap. The flag is a plain
  // bool without a lock: the first call has to finish before another thread decodes.
  if (gTablesBuilt) return;
  for (int colour = G4_WHITE; colour <= G4_BLACK; ++colour)
    BuildDecodeTable(gDecode[colour][G4_SHORT], gDecode[colour][G4_LONG],
                     CodeTable(colour, G4_TERMINATING), CodeTable(colour, G4_MAKEUP));
  BuildZeroCountTable();
  // Set last, once both colours' tables and the zero counts are filled.
  gTablesBuilt = true;
}

int CountLeadingZeros(uint32_t value) {
  // Finds the highest byte that is not 0 and adds the zeros above it: 0x00001234 skips two bytes
  // (n = 16), then 0x12 adds 3, giving 19. BuildZeroCountTable must have run, or the part within
  // the byte would be missing.
  for (int shift = 24, n = 0; shift >= 0; shift -= 8, n += 8) {
    const uint32_t byte = (value >> shift) & 0xFF;
    if (byte != 0) return n + gZeroCount[byte];
  }
  // Uncompressed relies on this: an all-zero 12-bit window gives 32, above its limit of 10 for a
  // valid code.
  return 32;
}
