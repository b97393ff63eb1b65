// The CIDSet check of a CID font: the CIDSet stored in its FontDescriptor, the CID -> glyph
// map of its program, the count of shown CIDs the stored set lacks, and the rewriting of the
// CIDSet from the program.
#pragma once

#include <cstdint>

#include "core/codemap.h"
#include "core/dynarray.h"
#include "core/values.h"

namespace varnel {

struct PDFDOC;
struct FONTUSAGE;

// Most bytes of a CIDSet stream that are read: one bit for each of the 65,536 CIDs.
inline constexpr int32_t kCidSetBytes = 8192;

struct CIDSETCHECK {
  // CID -> glyph index of the program (created with storage, default 0: a value of 0 or less
  // means no glyph). Without storage every CID maps to itself.
  CODEMAP cid_map;
  // The stored set, one bit per CID, least significant bit first: CID c is bit (c & 7) of
  // byte c >> 3; length is the bytes in use.
  DYNARRAY<uint8_t> stored;
  int32_t stored_length;
  int32_t misses; // checked CIDs that the stored set lacks
  int32_t size;   // CIDs the program covers: highest CID + 1 (CFF), numGlyphs (TrueType)
  // 1 when the program itself holds CID 0 (a CFF charset always does), so that a rewritten
  // CIDSet lists it although its glyph index is 0.
  int32_t program_has_cid0;
};

// Frees the record (null is accepted).
void cidset_check_delete(CIDSETCHECK* check);

// Replaces the usage record's CIDSet check by a new one of the given size (CID map empty with
// default 0) and loads the stored set from the font's FontDescriptor /CIDSet (at most 8,192
// bytes, the most significant bit of byte 0 standing for CID 0). Returns the new record.
CIDSETCHECK* load_cidset_check(FONTUSAGE& usage, const PDFVALUE& font, int32_t size);

// Sets every bit of the stored set (8,192 bytes of 0xFF): no CID counts as missing.
void cidset_store_all(CIDSETCHECK& check);

// Records the CID as shown and checks it against the stored set: 1 when it is there (or the
// record has no check), 0 for a miss (counted; "Incomplete CIDSet: %03X!!!\n" under debug bit
// 0x80). A negative CID (a code the Encoding CMap does not map) sets nothing and gives 1.
int32_t set_cid_used(FONTUSAGE& usage, int32_t cid);

// Writes a new CIDSet stream with one bit for every CID from 0 below size whose glyph exists
// in the program (the stored set receives the same bits) and puts a reference to it as the
// font's FontDescriptor /CIDSet; a font without FontDescriptor gets none.
void write_cidset(CIDSETCHECK& check, const PDFVALUE& font, PDFDOC& doc);

// Stores bits (CIDSet layout: most significant bit first) as a new stream object and puts a
// reference to it as the font's FontDescriptor /CIDSet (no FontDescriptor: nothing is stored).
void put_cidset_stream(PDFDOC& doc, const PDFVALUE& font, const uint8_t* bits, int32_t length);

} // namespace varnel
