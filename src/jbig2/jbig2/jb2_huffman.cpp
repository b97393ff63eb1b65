// Huffman tables: standard tables, code assignment, reading, code lengths, table choice and
// tables segments.
#include "jbig2/jbig2/jb2_huffman.h"

#include <algorithm>
#include <cstring>

#include "jbig2/encode/jb2_bitfile.h"
#include "jbig2/encode/jb2_datasink.h"
#include "jbig2/err/vek_state.h"
#include "jbig2/jbig2/jb2_file.h"
#include "jbig2/jbig2/jb2_intcoder.h"
#include "jbig2/jbig2/jb2_segment.h"
#include "jbig2/jbig2/jb2_types.h"

// Builds, chooses, reads and transports canonical Huffman tables, where the prefix lengths of the
// lines determine the codes. jhtSetCodes derives the codes and jhtCompile then builds the lookup
// that jhtReadCode needs, so they must run in that order. For encoding, JhtFieldChoice counts
// values against candidate tables, and jhtDecideTable picks the cheapest one or a copy tuned to
// the counts. jb2EncodeHuffTable and jb2DecodeHuffTableData convert tables to and from segment
// data. Standard tables are shared and built once, while tuned and decoded tables are heap copies
// that go to jhtFreeTable.
#define VEK_FILE "jbig2/jbig2/jb2_huffman"

namespace {

// {prefix length, range length, range low}; lower and upper lines carry range length 32, the
// OOB line range length 0 and range low 0. Flags: lower, upper, OOB.
struct StdLine {
  uint8_t prefix, range;
  int32_t low;
};
// Normal lines come first, in ascending order, then the lower, upper and OOB lines as far as the
// flags announce them; jb2EncodeHuffTable depends on this order. The low of a lower line is its
// highest value: in B.3 it is -257, just below the first normal line at -256.
struct StdTable {
  uint8_t lower, upper, oob;
  int count;
  StdLine lines[22];
};

// Index t holds the table that jhtStandard returns for number t + 1, so the order of the entries
// matters.
const StdTable kStd[16] = {
    // B.1
    {0, 1, 0, 4, {{1, 4, 0}, {2, 8, 16}, {3, 16, 272}, {3, 32, 65808}}},
    // B.2
    {0, 1, 1, 7, {{1, 0, 0}, {2, 0, 1}, {3, 0, 2}, {4, 3, 3}, {5, 6, 11}, {6, 32, 75}, {6, 0, 0}}},
    // B.3
    {1,
     1,
     1,
     9,
     {{8, 8, -256},
      {1, 0, 0},
      {2, 0, 1},
      {3, 0, 2},
      {4, 3, 3},
      {5, 6, 11},
      {8, 32, -257},
      {7, 32, 75},
      {6, 0, 0}}},
    // B.4
    {0, 1, 0, 6, {{1, 0, 1}, {2, 0, 2}, {3, 0, 3}, {4, 3, 4}, {5, 6, 12}, {5, 32, 76}}},
    // B.5
    {1,
     1,
     0,
     8,
     {{7, 8, -255},
      {1, 0, 1},
      {2, 0, 2},
      {3, 0, 3},
      {4, 3, 4},
      {5, 6, 12},
      {7, 32, -256},
      {6, 32, 76}}},
    // B.6
    {1,
     1,
     0,
     14,
     {{5, 10, -2048},
      {4, 9, -1024},
      {4, 8, -512},
      {4, 7, -256},
      {5, 6, -128},
      {5, 5, -64},
      {4, 5, -32},
      {2, 7, 0},
      {3, 7, 128},
      {3, 8, 256},
      {4, 9, 512},
      {4, 10, 1024},
      {6, 32, -2049},
      {6, 32, 2048}}},
    // B.7
    {1,
     1,
     0,
     15,
     {{4, 9, -1024},
      {3, 8, -512},
      {4, 7, -256},
      {5, 6, -128},
      {5, 5, -64},
      {4, 5, -32},
      {4, 5, 0},
      {5, 5, 32},
      {5, 6, 64},
      {4, 7, 128},
      {3, 8, 256},
      {3, 9, 512},
      {3, 10, 1024},
      {5, 32, -1025},
      {5, 32, 2048}}},
    // B.8
    {1, 1, 1, 21, {{8, 3, -15},  {9, 1, -7},    {8, 1, -5},  {9, 0, -3},  {7, 0, -2},  {4, 0, -1},
                   {2, 1, 0},    {5, 0, 2},     {6, 0, 3},   {3, 4, 4},   {6, 1, 20},  {4, 4, 22},
                   {4, 5, 38},   {5, 6, 70},    {5, 7, 134}, {6, 7, 262}, {7, 8, 390}, {6, 10, 646},
                   {9, 32, -16}, {9, 32, 1670}, {2, 0, 0}}},
    // B.9
    {1, 1, 1, 22, {{8, 4, -31},   {9, 2, -15}, {8, 2, -11}, {9, 1, -7},    {7, 1, -5},
                   {4, 1, -3},    {3, 1, -1},  {3, 1, 1},   {5, 1, 3},     {6, 1, 5},
                   {3, 5, 7},     {6, 2, 39},  {4, 5, 43},  {4, 6, 75},    {5, 7, 139},
                   {5, 8, 267},   {6, 8, 523}, {7, 9, 779}, {6, 11, 1291}, {9, 32, -32},
                   {9, 32, 3339}, {2, 0, 0}}},
    // B.10
    {1, 1, 1, 21, {{7, 4, -21}, {8, 0, -5},    {7, 0, -4},    {5, 0, -3},   {2, 2, -2},
                   {5, 0, 2},   {6, 0, 3},     {7, 0, 4},     {8, 0, 5},    {2, 6, 6},
                   {5, 5, 70},  {6, 5, 102},   {6, 6, 134},   {6, 7, 198},  {6, 8, 326},
                   {6, 9, 582}, {6, 10, 1094}, {7, 11, 2118}, {8, 32, -22}, {8, 32, 4166},
                   {2, 0, 0}}},
    // B.11
    {0,
     1,
     0,
     13,
     {{1, 0, 1},
      {2, 1, 2},
      {4, 0, 4},
      {4, 1, 5},
      {5, 1, 7},
      {5, 2, 9},
      {6, 2, 13},
      {7, 2, 17},
      {7, 3, 21},
      {7, 4, 29},
      {7, 5, 45},
      {7, 6, 77},
      {7, 32, 141}}},
    // B.12
    {0,
     1,
     0,
     13,
     {{1, 0, 1},
      {2, 0, 2},
      {3, 1, 3},
      {5, 0, 5},
      {5, 1, 6},
      {6, 1, 8},
      {7, 0, 10},
      {7, 1, 11},
      {7, 2, 13},
      {7, 3, 17},
      {7, 4, 25},
      {8, 5, 41},
      {8, 32, 73}}},
    // B.13
    {0,
     1,
     0,
     13,
     {{1, 0, 1},
      {3, 0, 2},
      {4, 0, 3},
      {5, 0, 4},
      {4, 1, 5},
      {3, 3, 7},
      {6, 1, 15},
      {6, 2, 17},
      {6, 3, 21},
      {6, 4, 29},
      {6, 5, 45},
      {7, 6, 77},
      {7, 32, 141}}},
    // B.14
    {0, 0, 0, 5, {{3, 0, -2}, {3, 0, -1}, {1, 0, 0}, {3, 0, 1}, {3, 0, 2}}},
    // B.15
    {1,
     1,
     0,
     13,
     {{7, 4, -24},
      {6, 2, -8},
      {5, 1, -4},
      {4, 0, -2},
      {3, 0, -1},
      {1, 0, 0},
      {3, 0, 1},
      {4, 0, 2},
      {5, 1, 3},
      {6, 2, 5},
      {7, 4, 9},
      {7, 32, -25},
      {7, 32, 25}}},
    // Extension of B.13: also 0 and below, through a lower line.
    {1,
     1,
     0,
     14,
     {{2, 0, 1},
      {3, 0, 2},
      {4, 0, 3},
      {5, 0, 4},
      {4, 1, 5},
      {3, 3, 7},
      {6, 1, 15},
      {6, 2, 17},
      {6, 3, 21},
      {6, 4, 29},
      {6, 5, 45},
      {7, 6, 77},
      {2, 32, 0},
      {7, 32, 141}}},
};

// Number of codes of length l.
int32_t lengthCount(const JhtTable& t, int l) {
  // A length without codes is stored with last_code one below first_code, so the result is 0 for
  // it.
  return static_cast<int32_t>(static_cast<int64_t>(t.last_code[l]) - t.first_code[l] + 1);
}

// Holds the compiled standard tables with their lines and lookup slots in one object. The tables
// point into this same object, so it must not be copied or moved, and its tables must not be given
// to jhtFreeTable, since nothing in them was allocated separately.
struct BuiltTables {
  JhtTable tables[16];
  JhtLine lines[16][22];
  void* entries[16][22];
  BuiltTables() {
    for (int t = 0; t < 16; ++t) {
      const StdTable& s = kStd[t];
      JhtTable& table = tables[t];
      std::memset(&table, 0, sizeof table);
      for (int i = 0; i < s.count; ++i)
        lines[t][i] = {0, s.lines[i].low, s.lines[i].prefix, s.lines[i].range};
      table.lower_valid = s.lower;
      table.upper_valid = s.upper;
      table.oob_valid = s.oob;
      table.line_count = s.count;
      table.lines = lines[t];
      // This clears lookup and compiled, so both have to be set after it, as is done at the end of
      // the loop.
      jhtSetCodes(&table, nullptr);
      // The lookup of a standard table lives here: entries are the lines themselves.
      int32_t base[33] = {0};
      // base[l] is the number of codes shorter than l bits. For B.1, with lengths 1, 2, 3 and 3,
      // base[1] to base[3] are 0, 1 and 2; code 7 of length 3 then lands in slot 2 + (7 - 6) = 3.
      for (int l = 1; l <= JHT_MAX_PREFIX; ++l)
        base[l + 1] = base[l] + lengthCount(table, l);
      for (int l = 1; l <= JHT_MAX_PREFIX; ++l)
        table.start[l] = entries[t] + base[l];
      for (int i = 0; i < s.count; ++i) {
        const JhtLine& line = lines[t][i];
        if (line.prefix_length > 0)
          table.start[line.prefix_length][line.code - table.first_code[line.prefix_length]] =
              &lines[t][i];
      }
      table.lookup = entries[t];
      table.compiled = 1;
    }
  }
};

} // namespace

// The tables are built on the first call, and C++ guarantees a single construction even with
// several threads. The result stays owned by this function. A number outside 1 to 16 gives null.
const JhtTable* jhtStandard(int number) {
  static const BuiltTables built;
  if (number < 1 || number > 16) return nullptr;
  return &built.tables[number - 1];
}

// Codes are assigned canonically: shorter lengths first, and within a length in line order.
// Lengths 1, 2, 3, 3 have first codes 0, (0 + 1) * 2 = 2 and (2 + 1) * 2 = 6, so the lines get 0,
// 10, 110 and 111. Encoder and decoder agree on the codes as long as they hold the same lengths in
// the same order.
int jhtSetCodes(JhtTable* table, Vek_State* state) {
  int32_t count[32] = {0};
  for (int32_t i = 0; i < table->line_count; ++i) {
    const int l = table->lines[i].prefix_length;
    if (l > JHT_MAX_PREFIX)
      return VEK_REPORT_MSG(state, "jhtSetCodes", VEK_ERR_PARAM, "Invalid parameter");
    ++count[l];
  }
  // A prefix length of 0 marks a line without a code; counting such lines would push up the first
  // codes of the longer lengths.
  count[0] = 0;
  int64_t first[32] = {0};
  table->first_code[0] = 0;
  table->last_code[0] = -1;
  for (int l = 1; l <= JHT_MAX_PREFIX; ++l) {
    first[l] = (first[l - 1] + count[l - 1]) * 2;
    // The whole length must fit, not only its first code: a table whose codes overflow a
    // length is no prefix code.
    if (count[l] > 0 && first[l] + count[l] > (int64_t{1} << l))
      return VEK_REPORT_MSG(state, "jhtSetCodes", VEK_ERR_PARAM, "Invalid parameter");
    // Used lengths have all their codes below 2^31 (checked above); unused lengths may have first
    // codes beyond 32 bits and are stored clamped, with no codes.
    if (count[l] > 0) {
      table->first_code[l] = static_cast<int32_t>(first[l]);
      table->last_code[l] = static_cast<int32_t>(first[l] + count[l] - 1);
    } else {
      table->first_code[l] = static_cast<int32_t>(std::min<int64_t>(first[l], int64_t{1} << 30));
      table->last_code[l] = table->first_code[l] - 1;
    }
  }
  int64_t cur[32];
  std::memcpy(cur, first, sizeof cur);
  // cur hands out consecutive codes per length, which makes line order the tie-break. Reordering
  // lines of equal length would change their codes.
  for (int32_t i = 0; i < table->line_count; ++i) {
    JhtLine& line = table->lines[i];
    line.code = line.prefix_length ? static_cast<uint32_t>(cur[line.prefix_length]++) : 0;
  }
  // jhtReadCode starts with this many bits. A table without codes keeps the maximum here.
  table->shortest = JHT_MAX_PREFIX;
  for (int l = 1; l <= JHT_MAX_PREFIX; ++l)
    if (count[l] > 0) {
      table->shortest = l;
      break;
    }
  // The old lookup no longer matches the new codes. It is only forgotten here, not freed, so a
  // heap table that was already compiled needs jhtFreeCompiled before its codes are set again.
  table->compiled = 0;
  table->lookup = nullptr;
  return 0;
}

// Places entries[i] in the slot for the code of line i, which is the pointer jhtReadCode will hand
// back. Only the pointers are copied, so the caller may free the entries array afterwards, but
// what they point to must live as long as the table. An already compiled table is left alone.
int jhtCompile(JhtTable* table, void* const* entries, Vek_State* state) {
  if (table->compiled) return 0;
  // One slot per line is enough, since a line has at most one code. The minimum of 1 keeps an
  // empty table from asking calloc for zero elements, which may return null.
  const int32_t n = std::max<int32_t>(table->line_count, 1);
  auto** lookup = static_cast<void**>(state->calloc_fn(static_cast<uint64_t>(n), sizeof(void*)));
  if (lookup == nullptr) return VEK_REPORT(state, "jhtCompile", VEK_ERR_NOMEM);
  int32_t base = 0;
  for (int l = 1; l <= JHT_MAX_PREFIX; ++l) {
    // The slots of one length follow those of the shorter ones, and within a length they are
    // indexed by code minus first_code. A length without codes takes no room.
    table->start[l] = lookup + base;
    base += lengthCount(*table, l);
  }
  for (int32_t i = 0; i < table->line_count; ++i) {
    const JhtLine& line = table->lines[i];
    if (line.prefix_length > 0)
      table->start[line.prefix_length][line.code - table->first_code[line.prefix_length]] =
          entries[i];
  }
  table->lookup = lookup;
  table->compiled = 1;
  return 0;
}

void jhtFreeCompiled(JhtTable* table, Vek_State* state) {
  if (!table->compiled) return;
  state->free_fn(table->lookup);
  table->lookup = nullptr;
  table->compiled = 0;
}

// Accepts null. Both the line array and the table itself must come from the allocator of this
// state.
void jhtFreeTable(JhtTable* table, Vek_State* state) {
  if (table == nullptr) return;
  jhtFreeCompiled(table, state);
  state->free_fn(table->lines);
  state->free_fn(table);
}

// Reads the shortest length at once and then single bits, until the value falls in the code range
// of the current length. With B.1 and the bits 110, the value 1 misses 0..0, 3 misses 2..2, and 6
// hits 6..7, so the first slot of length 3 is returned.
int jhtReadCode(const JhtTable* table, Jb2BitFile* bf, Vek_State* state, void** entry) {
  uint32_t code = 0;
  int l = table->shortest;
  int rc = jbfReadBits(bf, l, &code);
  if (rc != 0) return VEK_REPORT(state, "jhtReadCode", rc);
  for (;;) {
    // The count has to be tested first: an unused length may have first_code 0 and last_code -1,
    // which as unsigned is 4294967295, and then any value would seem to match.
    if (lengthCount(*table, l) > 0 && code >= static_cast<uint32_t>(table->first_code[l]) &&
        code <= static_cast<uint32_t>(table->last_code[l])) {
      *entry = table->start[l][code - static_cast<uint32_t>(table->first_code[l])];
      return 0;
    }
    // When no code matches even at the greatest length, the result is 0 and *entry is left
    // untouched. A caller can only notice this if it gave *entry a known value beforehand.
    if (l >= JHT_MAX_PREFIX) return 0;
    uint32_t bit = 0;
    rc = jbfReadBits(bf, 1, &bit);
    if (rc != 0) return VEK_REPORT(state, "jhtReadCode", rc);
    code = (code << 1) | bit;
    ++l;
  }
}

namespace {

// Optimal code lengths, unlimited: the two-queue construction over leaves sorted by
// (count, index).
int huffmanLengths(const int64_t* weights, int32_t* lengths, int32_t n, Vek_State* state) {
  int32_t used = 0;
  for (int32_t i = 0; i < n; ++i) {
    lengths[i] = 0;
    if (weights[i] > 0) ++used;
  }
  if (used == 0) return 0;
  // A tree with a single leaf would give it depth 0, meaning no code at all, so the only used line
  // gets one bit.
  if (used == 1) {
    for (int32_t i = 0; i < n; ++i)
      if (weights[i] > 0) lengths[i] = 1;
    return 0;
  }
  struct Node {
    int64_t weight;
    int32_t parent;
    int32_t index; // leaf: line index; inner: -1
  };
  // Joining n leaves in pairs makes n - 1 inner nodes. The leaves fill the first half of the
  // array, and the inner nodes are appended in the order they are made.
  const int32_t total = 2 * used - 1;
  auto* nodes = static_cast<Node*>(state->malloc_fn(sizeof(Node) * static_cast<uint64_t>(total)));
  if (nodes == nullptr) return VEK_REPORT(state, "jhtGetCodeLengths", VEK_ERR_NOMEM);
  int32_t k = 0;
  for (int32_t i = 0; i < n; ++i)
    if (weights[i] > 0) nodes[k++] = {weights[i], -1, i};
  // The sort is stable, so lines with equal counts stay in index order and the same counts give
  // the same lengths on any platform.
  std::stable_sort(nodes, nodes + used,
                   [](const Node& a, const Node& b) { return a.weight < b.weight; });
  int32_t leaf = 0, inner = used, made = used;
  // Takes the lighter head of two queues, the sorted leaves and the inner nodes, whose weights
  // never decrease as they are made; no heap is needed. Ties go to the leaf. Weights 1, 1, 2, 4
  // join as 1 + 1 = 2, then 2 + 2 = 4, then 4 + 4 = 8, giving the lengths 3, 3, 2, 1.
  auto take = [&]() {
    if (leaf < used && (inner >= made || nodes[leaf].weight <= nodes[inner].weight)) return leaf++;
    return inner++;
  };
  while (made < total) {
    const int32_t a = take(), b = take();
    nodes[made] = {nodes[a].weight + nodes[b].weight, -1, -1};
    nodes[a].parent = made;
    nodes[b].parent = made;
    ++made;
  }
  // Depths from the root down: parents always have larger indexes.
  auto* depth = static_cast<int32_t*>(state->calloc_fn(static_cast<uint64_t>(total), 4));
  if (depth == nullptr) {
    state->free_fn(nodes);
    return VEK_REPORT(state, "jhtGetCodeLengths", VEK_ERR_NOMEM);
  }
  // The root is the last node and keeps depth 0 from calloc; it has no parent, so the loop starts
  // one below it.
  for (int32_t i = total - 2; i >= 0; --i)
    depth[i] = depth[nodes[i].parent] + 1;
  for (int32_t i = 0; i < used; ++i)
    lengths[nodes[i].index] = depth[i];
  state->free_fn(depth);
  state->free_fn(nodes);
  return 0;
}

} // namespace

// Fills lengths with a prefix length per line, 0 for lines whose count is zero or negative. The
// array must have room for n values, and it is also overwritten during rounds whose result proves
// too long.
int jhtGetCodeLengths(const int32_t* counts, int32_t* lengths, int32_t n, int max_length,
                      Vek_State* state) {
  static const char kFunc[] = "jhtGetCodeLengths";
  if (n <= 0) return 0;
  int32_t used = 0;
  for (int32_t i = 0; i < n; ++i)
    if (counts[i] > 0) ++used;
  // More used lines than 2^max_length cannot have distinct codes of that length. Without this test
  // the loop below would flatten the counts to 1 and then repeat without end.
  if (max_length < 31 && used > (int32_t{1} << max_length))
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_PARAM, "Invalid parameter");
  auto* w = static_cast<int64_t*>(state->malloc_fn(sizeof(int64_t) * static_cast<uint64_t>(n)));
  if (w == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
  for (int32_t i = 0; i < n; ++i)
    w[i] = counts[i] > 0 ? counts[i] : 0;
  int rc = 0;
  // A skewed histogram can call for codes longer than the format can carry: flatten the counts
  // (halving, keeping every used line at 1 or more) until the longest code fits. Equal counts
  // give a code of ceil(log2 used) bits, so this ends.
  for (;;) {
    rc = huffmanLengths(w, lengths, n, state);
    if (rc != 0) break;
    int32_t longest = 0;
    for (int32_t i = 0; i < n; ++i)
      longest = std::max(longest, lengths[i]);
    if (longest <= max_length) break;
    // Rounding up keeps a used line in use: 1 stays 1, while 5 becomes 3. Rounding down would turn
    // 1 into 0 and take away the code of that line.
    for (int32_t i = 0; i < n; ++i)
      if (w[i] > 0) w[i] = (w[i] + 1) / 2;
  }
  state->free_fn(w);
  return rc;
}

// Prices the same counts twice: *bits with the table's own prefix lengths and *tuned_bits with
// optimal ones, which are left in lengths. Ten values on a line with prefix 3 and range 4 cost 10
// * (3 + 4) = 70 bits. The size of a tuned table itself is not included; jhtDecideTable adds a
// charge for it.
int jhtCountBits(const JhtTable* table, const int32_t* counts, int32_t* lengths, int64_t* bits,
                 int64_t* tuned_bits, Vek_State* state) {
  VEK_PASS(state, "jhtCountBits",
           jhtGetCodeLengths(counts, lengths, table->line_count, JHT_MAX_PREFIX, state));
  int64_t a = 0, b = 0;
  for (int32_t i = 0; i < table->line_count; ++i) {
    const JhtLine& line = table->lines[i];
    const int64_t c = counts[i];
    if (c <= 0) continue;
    // A line without a code cannot code its values: the table is then unusable.
    a += line.prefix_length ? c * (line.prefix_length + line.range_length) : (int64_t{1} << 40);
    b += c * (lengths[i] + line.range_length);
  }
  *bits = a;
  *tuned_bits = b;
  return 0;
}

// Makes a heap copy with new prefix lengths but the same value ranges and line order, leaving the
// original unchanged. Lookup entries point at the lines of the copy, so they live exactly as long
// as it does. The caller frees the result with jhtFreeTable.
int jhtTuneStandardTable(const JhtTable* table, const int32_t* lengths, Vek_State* state,
                         JhtTable** out) {
  static const char kFunc[] = "jhtTuneStandardTable";
  *out = nullptr;
  auto* t = static_cast<JhtTable*>(state->calloc_fn(1, sizeof(JhtTable)));
  auto* lines = static_cast<JhtLine*>(
      state->calloc_fn(static_cast<uint64_t>(std::max(table->line_count, 1)), sizeof(JhtLine)));
  if (t == nullptr || lines == nullptr) {
    state->free_fn(t);
    state->free_fn(lines);
    return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
  }
  std::memcpy(lines, table->lines, sizeof(JhtLine) * static_cast<uint64_t>(table->line_count));
  for (int32_t i = 0; i < table->line_count; ++i)
    lines[i].prefix_length = static_cast<uint8_t>(lengths[i]);
  t->lower_valid = table->lower_valid;
  t->upper_valid = table->upper_valid;
  t->oob_valid = table->oob_valid;
  t->line_count = table->line_count;
  t->lines = lines;
  int rc = jhtSetCodes(t, state);
  void** entries = nullptr;
  if (rc == 0) {
    entries = static_cast<void**>(
        state->malloc_fn(sizeof(void*) * static_cast<uint64_t>(std::max(t->line_count, 1))));
    if (entries == nullptr) rc = VEK_ERR_NOMEM;
  }
  if (rc == 0) {
    for (int32_t i = 0; i < t->line_count; ++i)
      entries[i] = &lines[i];
    rc = jhtCompile(t, entries, state);
  }
  state->free_fn(entries);
  // After a failure jhtFreeTable releases the copy, its lines and, if compiling got that far, the
  // lookup.
  if (rc != 0) {
    jhtFreeTable(t, state);
    return VEK_REPORT(state, kFunc, rc);
  }
  *out = t;
  return 0;
}

// Returns through *out either one of the given tables, still owned elsewhere, or a tuned copy that
// the caller must free; *out_tuned tells which. With no candidates *out is not written at all.
int jhtDecideTable(const JhtTable* const* tables, int32_t* const* counts, int32_t* const* lengths,
                   int32_t count, uint8_t tuning, Vek_State* state, uint8_t* out_tuned,
                   const JhtTable** out) {
  static const char kFunc[] = "jhtDecideTable";
  *out_tuned = 0;
  if (count <= 0) return 0;
  int64_t best = INT64_MAX;
  int32_t best_index = 0;
  bool tuned = false;
  for (int32_t j = 0; j < count; ++j) {
    int64_t bits = 0, tuned_bits = 0;
    VEK_PASS(state, kFunc,
             jhtCountBits(tables[j], counts[j], lengths[j], &bits, &tuned_bits, state));
    // The strict comparison lets the earliest candidate win a tie, so the order of the candidates
    // is a preference.
    if (bits < best) {
      best = bits;
      best_index = j;
    }
  }
  // Standard choice first, then tuned copies, each replacing the choice only when cheaper.
  *out = tables[best_index];
  if (tuning) {
    for (int32_t j = 0; j < count; ++j) {
      int64_t bits = 0, tuned_bits = 0;
      VEK_PASS(state, kFunc,
               jhtCountBits(tables[j], counts[j], lengths[j], &bits, &tuned_bits, state));
      // A tuned copy is charged 8 bits per line and 160 more on top of its coded values. For the 8
      // lines of B.5 that is 224 bits, so tuning must save more than that over the best choice so
      // far.
      const int64_t cost = tuned_bits + 8 * tables[j]->line_count + 160;
      if (cost < best) {
        best = cost;
        best_index = j;
        tuned = true;
      }
    }
  }
  if (!tuned) return 0;
  // Recompute the winner's lengths (the arrays hold the last candidate's otherwise).
  int64_t bits = 0, tuned_bits = 0;
  VEK_PASS(state, kFunc,
           jhtCountBits(tables[best_index], counts[best_index], lengths[best_index], &bits,
                        &tuned_bits, state));
  JhtTable* copy = nullptr;
  VEK_PASS(state, kFunc,
           jhtTuneStandardTable(tables[best_index], lengths[best_index], state, &copy));
  *out = copy;
  *out_tuned = 1;
  return 0;
}

// Sets up a counter, a zeroed histogram and a length array per candidate. It has to succeed before
// add or decide is called. The candidate tables are not copied and must outlive this object.
int JhtFieldChoice::init(Vek_State* s, const JhtTable* const* candidates, int32_t n) {
  static const char kFunc[] = "jhtAllocTableInfo";
  state = s;
  // Set before the allocations, so that after a failure the destructor reaches what was already
  // made.
  count = n;
  for (int32_t j = 0; j < n; ++j) {
    tables[j] = candidates[j];
    VEK_PASS(state, kFunc, eiNewEncoder(tables[j], nullptr, state, &counters[j]));
    counts[j] =
        static_cast<int32_t*>(state->calloc_fn(static_cast<uint64_t>(tables[j]->line_count), 4));
    lengths[j] =
        static_cast<int32_t*>(state->calloc_fn(static_cast<uint64_t>(tables[j]->line_count), 4));
    if (counts[j] == nullptr || lengths[j] == nullptr)
      return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
  }
  return 0;
}

// The value is counted once per candidate, because the tables divide the values into different
// lines and their histograms are not interchangeable.
int JhtFieldChoice::add(int32_t value, uint8_t oob) {
  for (int32_t j = 0; j < count; ++j)
    VEK_PASS(state, "eiCount", eiCount(counters[j], value, oob, counts[j]));
  return 0;
}

int JhtFieldChoice::decide(uint8_t tuning, uint8_t* out_tuned, const JhtTable** out) {
  return jhtDecideTable(tables, counts, lengths, count, tuning, state, out_tuned, out);
}

JhtFieldChoice::~JhtFieldChoice() {
  for (int32_t j = 0; j < count; ++j) {
    eiFreeEncoder(counters[j]);
    state->free_fn(counts[j]);
    state->free_fn(lengths[j]);
  }
}

// --- Tables segments ------------------------------------------------------------------------

namespace {

// Number of bits needed to write v, with a minimum of 1: 0 gives 1, 7 gives 3 and 8 gives 4. The
// bound on n prevents a shift by 32.
int bitsFor(uint32_t v) {
  int n = 1;
  while (n < 32 && (v >> n) != 0)
    ++n;
  return n;
}

} // namespace

// Writes a whole tables segment: the header, a flags byte, the low and high bounds, then the lines
// as a bit stream. The starts of the normal ranges are not sent. The decoder adds up the range
// sizes instead, so the normal lines must be ascending and without gaps.
int jb2EncodeHuffTable(Jb2File* file, Jb2Segment* segment, const JhtTable* table) {
  static const char kFunc[] = "jb2EncodeHuffTable";
  Vek_State* state = file->state;
  Jb2DataSink* sink = file->data_sink;
  segment->number = jb2NextSegmentNumber(file);
  segment->type = JB2_SEG_TABLES;
  segment->retain = 1;
  segment->deferred_non_retain = 0;
  segment->referred_count = 0;
  VEK_PASS(state, kFunc, jb2EncodeSegmentHeader(file, segment));
  // Reset after the header, so that the count taken at the end is the length of the segment data
  // alone.
  dsResetCount(sink);
  const int32_t special = table->lower_valid + table->upper_valid + table->oob_valid;
  const int32_t normal = table->line_count - special;
  uint32_t max_prefix = 0, max_range = 0;
  for (int32_t i = 0; i < table->line_count; ++i) {
    max_prefix = std::max<uint32_t>(max_prefix, table->lines[i].prefix_length);
    if (i < normal) max_range = std::max<uint32_t>(max_range, table->lines[i].range_length);
  }
  const int htps = bitsFor(max_prefix), htrs = bitsFor(max_range);
  int32_t low = 0, high = 0;
  if (normal > 0) {
    low = table->lines[0].range_low;
    const JhtLine& last = table->lines[normal - 1];
    // The bound is one past the last normal value. For B.1 it is 272 + 2^16 = 65808, which is also
    // where the upper line starts.
    high = static_cast<int32_t>(static_cast<int64_t>(last.range_low) +
                                (int64_t{1} << last.range_length));
  }
  // Bit 0 tells whether there is an OOB line; the two field widths are stored less 1, from bits 1
  // and 4 on. B.1 has longest prefix 3 and largest range 16, so the widths are 2 and 5 and the
  // byte is 1 << 1 | 4 << 4 = 0x42.
  const uint8_t flags =
      static_cast<uint8_t>(table->oob_valid | ((htps - 1) << 1) | ((htrs - 1) << 4));
  if (dsPutc(sink, flags) != 0) return VEK_REPORT(state, kFunc, VEK_ERR_WRITE);
  if (jb2PutU32(sink, static_cast<uint32_t>(low)) != 0 ||
      jb2PutU32(sink, static_cast<uint32_t>(high)) != 0)
    return VEK_REPORT(state, kFunc, VEK_ERR_WRITE);
  Jb2BitFile* bf = nullptr;
  VEK_PASS(state, kFunc, jbfOpenFromDataSink(sink, &bf));
  int rc = 0;
  for (int32_t i = 0; rc == 0 && i < normal; ++i) {
    rc = jbfWriteBits(bf, table->lines[i].prefix_length, htps);
    if (rc == 0) rc = jbfWriteBits(bf, table->lines[i].range_length, htrs);
  }
  // Walks the special lines behind the normal ones. A missing lower or upper line is still
  // written, as prefix length 0, while the OOB field is present only if its flag is set.
  int32_t at = normal;
  if (rc == 0)
    rc = jbfWriteBits(bf, table->lower_valid ? table->lines[at++].prefix_length : 0, htps);
  if (rc == 0)
    rc = jbfWriteBits(bf, table->upper_valid ? table->lines[at++].prefix_length : 0, htps);
  if (rc == 0 && table->oob_valid) rc = jbfWriteBits(bf, table->lines[at].prefix_length, htps);
  // jbig2dec refuses a line bit stream that ends exactly at the end of the segment: such a
  // stream gets one more zero byte, which readers that go by the data length skip.
  const int64_t bits = static_cast<int64_t>(normal) * (htps + htrs) + (2 + table->oob_valid) * htps;
  if (rc == 0 && bits % 8 == 0) rc = jbfWriteBits(bf, 0, 8);
  // The bit file is closed even after a failed write, and the first error is the one reported.
  const int closed = jbfCloseFromDataSink(bf);
  if (rc == 0) rc = closed;
  if (rc != 0) return VEK_REPORT(state, kFunc, rc);
  segment->data_length = static_cast<uint32_t>(dsGetCount(sink));
  VEK_PASS(state, kFunc, jb2EncodeSegmentHeaderDataLength(file, segment));
  return 0;
}

// Parses the data part of a tables segment into a compiled heap table, which the caller releases
// with jhtFreeTable. On failure *out stays null and nothing is left allocated. On success the
// source has moved on by at least the nine fixed bytes and the line bit stream, plus padding up to
// data_length.
int jb2DecodeHuffTableData(Jb2DataSource* source, uint64_t data_length, Vek_State* state,
                           JhtTable** out) {
  static const char kFunc[] = "jb2DecodeHuffTable";
  *out = nullptr;
  uint8_t flags = 0;
  uint32_t low_u = 0, high_u = 0;
  if (jb2GetU8(source, &flags) != 0 || jb2GetU32(source, &low_u) != 0 ||
      jb2GetU32(source, &high_u) != 0 || data_length < 9)
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_FILE_LENGTH, "Bad file length");
  const int htps = ((flags >> 1) & 7) + 1, htrs = ((flags >> 4) & 7) + 1;
  const int32_t low = static_cast<int32_t>(low_u), high = static_cast<int32_t>(high_u);
  // Each normal line takes htps + htrs bits, so the bits left bound the number of lines.
  const uint64_t bits_left = (data_length - 9) * 8;
  // The 3 extra places are for the lower, upper and OOB lines. With 13 data bytes and widths 2 and
  // 5, 32 bits remain, which allow 32 / 7 = 4 normal lines and an array of 7.
  const uint64_t max_lines = bits_left / static_cast<uint64_t>(htps + htrs) + 3;
  auto* t = static_cast<JhtTable*>(state->calloc_fn(1, sizeof(JhtTable)));
  if (t == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
  auto* lines = static_cast<JhtLine*>(state->calloc_fn(max_lines, sizeof(JhtLine)));
  if (lines == nullptr) {
    state->free_fn(t);
    return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
  }
  t->lines = lines;
  Jb2BitFile* bf = nullptr;
  int rc = jbfOpenFromDataSource(source, &bf);
  const char* message = nullptr;
  int32_t n = 0;
  // Kept in 64 bits, because a single range may add 2^32.
  int64_t cur = low;
  int64_t bits_read = 0;
  uint32_t v = 0, r = 0;
  while (rc == 0 && cur < high) {
    // Stops while three places are still free, so the special lines added later always fit in the
    // array.
    if (static_cast<uint64_t>(n) + 3 >= max_lines) {
      rc = VEK_ERR_COMPRESSION;
      message = "tables segment has more lines than data";
      break;
    }
    rc = jbfReadBits(bf, htps, &v);
    if (rc == 0) rc = jbfReadBits(bf, htrs, &r);
    bits_read += htps + htrs;
    if (rc != 0) break;
    // PREFLEN beyond the longest code and RANGELEN beyond 32 bits describe no usable line.
    if (v > JHT_MAX_PREFIX || r > 32) {
      rc = VEK_ERR_COMPRESSION;
      message = "bad Huffman table";
      break;
    }
    // A line with prefix length 0 is kept: it has no code, but its range still moves cur on to the
    // start of the next line.
    lines[n++] = {0, static_cast<int32_t>(cur), static_cast<uint8_t>(v), static_cast<uint8_t>(r)};
    cur += int64_t{1} << r;
  }
  // The last range may run past high without harm to the table, but here it must not leave the
  // 32-bit range as well.
  if (rc == 0 && cur > static_cast<int64_t>(high) && cur > INT32_MAX) {
    rc = VEK_ERR_COMPRESSION;
    message = "bad Huffman table";
  }
  // The rounds are lower, upper and, if bit 0 of the flags is set, OOB. A lower or upper length of
  // 0 means that the line is absent, whereas the OOB line is added even then, just without a code.
  for (int k = 0; rc == 0 && k < 2 + (flags & 1); ++k) {
    rc = jbfReadBits(bf, htps, &v);
    bits_read += htps;
    if (rc != 0) break;
    if (v > JHT_MAX_PREFIX) {
      rc = VEK_ERR_COMPRESSION;
      message = "bad Huffman table";
      break;
    }
    if (k == 0 && v != 0) {
      lines[n++] = {0, static_cast<int32_t>(static_cast<int64_t>(low) - 1), static_cast<uint8_t>(v),
                    32};
      t->lower_valid = 1;
    } else if (k == 1 && v != 0) {
      lines[n++] = {0, high, static_cast<uint8_t>(v), 32};
      t->upper_valid = 1;
    } else if (k == 2) {
      lines[n++] = {0, 0, static_cast<uint8_t>(v), 0};
      t->oob_valid = 1;
    }
  }
  if (bf != nullptr) {
    const int closed = jbfCloseFromDataSource(bf);
    if (rc == 0) rc = closed;
  }
  // Bytes after the line bit stream (padding) belong to the segment: skip them.
  const uint64_t used = 9 + (static_cast<uint64_t>(bits_read) + 7) / 8;
  for (uint64_t k = used; rc == 0 && k < data_length; ++k) {
    uint8_t skipped = 0;
    rc = jb2GetU8(source, &skipped);
  }
  t->line_count = n;
  // Lengths that ask for more codes than a length can hold are found here, not while the lines are
  // read.
  if (rc == 0 && jhtSetCodes(t, state) != 0) {
    rc = VEK_ERR_PARAM;
    message = "bad Huffman table";
  }
  void** entries = nullptr;
  if (rc == 0) {
    // One element more than needed, so that a table without lines does not ask for zero bytes.
    entries = static_cast<void**>(state->malloc_fn(sizeof(void*) * static_cast<uint64_t>(n + 1)));
    if (entries == nullptr) rc = VEK_ERR_NOMEM;
  }
  if (rc == 0) {
    for (int32_t i = 0; i < n; ++i)
      entries[i] = &lines[i];
    if (jhtCompile(t, entries, state) != 0) {
      rc = VEK_ERR_NOMEM;
      message = "Huffman table didn't compile";
    }
  }
  state->free_fn(entries);
  if (rc != 0) {
    jhtFreeTable(t, state);
    return message ? VEK_REPORT_MSG(state, kFunc, rc, message) : VEK_REPORT(state, kFunc, rc);
  }
  *out = t;
  return 0;
}

int jb2DecodeHuffTable(Jb2File* file, Jb2DataSource* source, Jb2Segment* segment, Jb2Segment**) {
  static const char kFunc[] = "jb2DecodeHuffTable";
  Vek_State* state = file != nullptr ? file->state : source->state;
  // Cleared first, so that jb2FreeHuffTable can be called on the segment even when decoding fails.
  segment->part.table = nullptr;
  if (segment->referred_count != 0)
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION,
                          "tables segment referencing another segment");
  VEK_PASS(state, kFunc,
           jb2DecodeHuffTableData(source, segment->data_length, state, &segment->part.table));
  return 0;
}

// Works for a segment without a table as well, since jhtFreeTable accepts null; clearing the
// pointer allows a repeated call.
int jb2FreeHuffTable(Jb2Segment* segment, Vek_State* state) {
  jhtFreeTable(segment->part.table, state);
  segment->part.table = nullptr;
  return 0;
}
