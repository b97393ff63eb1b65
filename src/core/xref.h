// Cross-reference data as the document holds it: a chain of sections, each a run of object
// numbers with one entry per number, and the ring of the most recently loaded containers.
// Reading tables and streams, loading and repair build on these records.
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

// Load states held in the first 64 bits of a missing (type 12) cached value.
inline constexpr int64_t kLoadAtOffset = 0;       // not loaded; object at a file offset
inline constexpr int64_t kLoadAtOffsetStream = 1; // same, from a cross-reference stream
inline constexpr int64_t kLoadInObjStm = 2;       // not loaded; inside an object stream
inline constexpr int64_t kLoadBusy = 3;           // being loaded
inline constexpr int64_t kLoadNoData = 4;         // no data
inline constexpr int64_t kLoadLeftOut = -1;       // left out of a split part

inline constexpr int32_t kFreeGeneration = 0xFFFF;
// Objects made during a run take numbers below this: the writers mark the members of an object
// stream with 450,000,000 plus the stream's number in a 32-bit field.
inline constexpr int32_t kNewObjectNumberEnd = 0x7FFFFFFF - 450000000 + 1;
// Generation of the entries that only keep old bodies alive after a rebuild: no reference
// matches them.
inline constexpr int32_t kRetiredGeneration = -1;

// The data and cache of one object number.
struct XREFENTRY {
  PDFVALUE value;     // the object once loaded; missing (type 12) carries the load state
  int64_t offset;     // header offset (states 0, 1); -(object stream number) (state 2); 0 free
  int32_t generation; // 0xFFFF for a free entry
  int32_t objnum;
  // Kept per object by the walks and the writer; the reader leaves them at zero.
  int32_t pass_stamp;
  int32_t section; // write group
  int32_t kind;
  int32_t sequence;
  int32_t write_position;
  int32_t estimated_size; // output bytes the split's size estimate gives the object, 0 if none
};

struct XREFSECTION {
  XREFSECTION* next; // null at the end of the chain
  PDFVALUE trailer;  // trailer or cross-reference stream dictionary; null in later sections
  int64_t offset;    // where the table or stream was read (first section made from it)
  int32_t first;     // first object number
  int32_t count;
  XREFENTRY* entries; // count records, owned
};

// One slot of the ring of recently loaded arrays and dictionaries.
struct LOADRINGSLOT {
  XREFENTRY* entry; // null: empty slot
  int32_t objnum;
};
inline constexpr int kLoadRingSize = 256;

// A new section: null trailer, offset 0, entries zero-filled except object number first + i
// and a missing value with load state 4. RANGECHECK for a negative count or a range beyond
// the 32-bit numbers, LIMITCHECK without memory.
XREFSECTION* xref_section_new(int32_t first, int32_t count);

// The load state of an entry whose value is missing.
inline int64_t entry_load_state(const XREFENTRY& e) { return e.value.u.i; }
inline void set_entry_load_state(XREFENTRY& e, int64_t state) {
  release_value(e.value);
  e.value.type = PDF_MISSING;
  e.value.u.i = state;
}

// Frees one section: its entries' cached values, the entries and the trailer.
void xref_section_free(XREFSECTION* section);
// Frees the whole chain from head and clears head.
void xref_chain_free(XREFSECTION*& head);
// Links the section at the end of the chain.
void xref_chain_append(XREFSECTION*& head, XREFSECTION* section);

} // namespace varnel
