// Huffman tables of JBIG2: the table record, the fifteen standard tables and the extension of
// the thirteenth, canonical code assignment, code reading, code lengths from counts (limited to
// a maximum length), the table choice of the encoders and the tables segment (type 53).
#pragma once

#include <cstdint>

struct Vek_State;
struct Jb2BitFile;
struct Jb2File;
struct Jb2Segment;
struct Jb2DataSource;

// One line: values range_low .. range_low + 2^range_length - 1 (normal line), below the normal
// range (lower line, range length 32), above it (upper line, range length 32), or OOB (range
// length 0, last line).
struct JhtLine {
  uint32_t code;
  int32_t range_low;
  uint8_t prefix_length; // 0: the line has no code
  uint8_t range_length;
};

// Lines are ordered: normal lines ascending by range, then lower, upper and OOB line where the
// table has them.
struct JhtTable {
  uint8_t lower_valid;
  uint8_t upper_valid;
  uint8_t oob_valid;
  int32_t line_count;
  JhtLine* lines;
  int32_t shortest;
  uint8_t compiled;
  int32_t first_code[32];
  int32_t last_code[32];
  void** lookup;
  void** start[32]; // start[l]: first lookup entry of length l (1 to 31)
};

// Longest prefix length a table can have.
constexpr int JHT_MAX_PREFIX = 31;

// Standard tables: jhtStandard(1) .. jhtStandard(15); jhtStandard(16) is the extension of the
// thirteenth table that also codes values of 0 and below. Compiled on first use (thread-safe
// static initialisation), their entries being the lines.
const JhtTable* jhtStandard(int number);

int jhtSetCodes(JhtTable* table, Vek_State* state);
int jhtCompile(JhtTable* table, void* const* entries, Vek_State* state);
void jhtFreeCompiled(JhtTable* table, Vek_State* state);
void jhtFreeTable(JhtTable* table, Vek_State* state);
// Reads one code; *entry is left unchanged when no code matches within 31 bits.
int jhtReadCode(const JhtTable* table, Jb2BitFile* bf, Vek_State* state, void** entry);

// Huffman code lengths for n counts, none longer than max_length: lines with a count below 1
// get 0; a single used line gets 1. When the optimal code would be too long the counts are
// flattened until it fits (n used lines need 2^max_length >= n, else 2 is returned).
int jhtGetCodeLengths(const int32_t* counts, int32_t* lengths, int32_t n, int max_length,
                      Vek_State* state);
// Cost of the counts with the table's own lengths and with tuned lengths (filled in lengths).
int jhtCountBits(const JhtTable* table, const int32_t* counts, int32_t* lengths, int64_t* bits,
                 int64_t* tuned_bits, Vek_State* state);
// A copy of table with the given prefix lengths (new record and lines, freed with
// jhtFreeTable), codes assigned and compiled with its lines as entries.
int jhtTuneStandardTable(const JhtTable* table, const int32_t* lengths, Vek_State* state,
                         JhtTable** out);
// Chooses among count candidates: the cheapest standard table, or (tuning allowed) a tuned copy
// when cheaper including the cost of writing it. *out_tuned 1: *out is the caller's to free.
int jhtDecideTable(const JhtTable* const* tables, int32_t* const* counts, int32_t* const* lengths,
                   int32_t count, uint8_t tuning, Vek_State* state, uint8_t* out_tuned,
                   const JhtTable** out);

struct EiEncoder;

// The statistics of one field's table choice: up to four candidate tables, each with a
// counting-only encoder, a counts array and a code-length array.
struct JhtFieldChoice {
  int32_t count = 0;
  const JhtTable* tables[4] = {};
  EiEncoder* counters[4] = {};
  int32_t* counts[4] = {};
  int32_t* lengths[4] = {};
  Vek_State* state = nullptr;
  // jhtAllocTableInfo for n candidates.
  int init(Vek_State* s, const JhtTable* const* candidates, int32_t n);
  // eiCount of one value under every candidate.
  int add(int32_t value, uint8_t oob);
  // jhtDecideTable over the candidates.
  int decide(uint8_t tuning, uint8_t* out_tuned, const JhtTable** out);
  ~JhtFieldChoice();
};

// Tables segments. The writer numbers the segment (type 53, retained) on the caller's page.
int jb2EncodeHuffTable(Jb2File* file, Jb2Segment* segment, const JhtTable* table);
// Reads a tables segment's data into a new table (codes assigned, compiled with its lines).
int jb2DecodeHuffTableData(Jb2DataSource* source, uint64_t data_length, Vek_State* state,
                           JhtTable** out);
// The segment-dispatch form: refuses referred segments (107), reads the segment's data (its
// data length) into segment->part.table. jb2FreeHuffTable releases it.
int jb2DecodeHuffTable(Jb2File* file, Jb2DataSource* source, Jb2Segment* segment,
                       Jb2Segment** referred);
int jb2FreeHuffTable(Jb2Segment* segment, Vek_State* state);
