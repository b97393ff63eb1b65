// The hint stream of a linearised file: the page offset, shared object, thumbnail and generic
// hint tables, bit-packed from the write order and the offsets the objects were written at.
#pragma once

#include <cstdint>
#include <vector>

#include "core/dynarray.h"
#include "core/values.h"
#include "writer/bit_writer.h"
#include "writer/serialise.h"

namespace varnel {

struct FILTER;
struct PDFDOC;
struct XREFENTRY;

// One use of an object by a page: the object's slot and how early the page needs it
// (0..9 once normalised: a position in eighths of the content, 8 beads and images, 9 resources).
struct PAGEREF {
  XREFENTRY* entry;
  int32_t weight;
};

// Write groups of the linearised order that the tables look at.
inline constexpr int32_t kSectionShared = 100000000;    // + last page section
inline constexpr int32_t kSectionThumbnail = 200000000; // + page index
inline constexpr int32_t kSectionSharedThumbnail = 299999999;
inline constexpr int32_t kSectionOutlines = 400000001;
inline constexpr int32_t kSectionNames = 400000003;
inline constexpr int32_t kSectionInfo = 400000004;
inline constexpr int32_t kSectionPageLabels = 400000005;

// Kinds the tables look at.
inline constexpr int32_t kKindPage = 4;
inline constexpr int32_t kKindOutline = 6;
inline constexpr int32_t kKindHintStream = 17;

// What the linearised order hands the hint tables, and the tables' working values.
struct LINEARSTATE {
  DYNARRAY<PAGEREF> page_refs; // the page reference list
  int32_t page_ref_count = 0;
  DYNARRAY<int32_t> page_start;  // entry i: page i's first reference; entry n: the count
  DYNARRAY<uint8_t> thumb_flags; // entry i: page i has a /Thumb reference
  int32_t page_count = 0;
  int64_t end_offset = 0;  // offset standing for the position past the last one
  int64_t hint_adjust = 0; // subtracted from every offset written
  // Set by the page offset table for the shared object table.
  int32_t first_page_pos = -1;    // f
  int32_t first_page_groups = 0;  // s
  int32_t shared_start = 0;       // t
  int32_t shared_count = 0;       // n
  int32_t first_page_number = -1; // /O of the linearisation dictionary
  // The order's page references in document order and the page tree nodes above them.
  std::vector<Value> pages;
  std::vector<Value> tree_nodes;
};

void free_linear_state(LINEARSTATE& lin);

// The output offset of write position p (end_offset at or past the end of the order).
int64_t slot_offset(const PDFDOC& doc, const LINEARSTATE& lin, int64_t p);

void write_page_offset_hints(PDFDOC& doc, LINEARSTATE& lin, BITWRITER& w);
void write_shared_object_hints(PDFDOC& doc, LINEARSTATE& lin, BITWRITER& w);
// Puts /T into dict (made when null) when there are thumbnails.
void write_thumbnail_hints(PDFDOC& doc, LINEARSTATE& lin, BITWRITER& w, PDFVALUE& dict);
// The generic table of the slots of exactly that section and kind, /key at its start; nothing
// when there are none.
void write_generic_hints(PDFDOC& doc, LINEARSTATE& lin, BITWRITER& w, PDFVALUE& dict,
                         const PDFNAME* key, int32_t section, int32_t kind);

// Builds the hint stream into the hint slot's value and writes it as an indirect object
// (encrypted when the output is) into out.
void write_hint_stream(PDFDOC& doc, LINEARSTATE& lin, XREFENTRY& hint_slot, FILTER& out);

} // namespace varnel
