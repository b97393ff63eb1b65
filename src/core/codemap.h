// CODEMAP: a sparse map from a 16-bit code to an integer (encodings, widths, CID and glyph
// mappings, ToUnicode). Slots 0..255 hold codes 0..255; slots 256..511 hold, per high byte,
// the slot index of that byte's page of 256 slots (0: no page); pages follow from slot 512.
#pragma once

#include <cstdint>

#include "core/dynarray.h"

namespace varnel {

struct CODEMAP {
  DYNARRAY<int32_t> slots;
  int32_t default_value = 0;
  int32_t next_page = 0; // slot index of the next page to hand out
};

// default := value, no pages; codes 0..255 read the default.
void codemap_reset(CODEMAP& map, int32_t default_value);
// No map or no storage: the code itself. A code outside 0..0xFFFF, or one whose page does not
// exist: the default. Otherwise the stored value.
int32_t codemap_get(const CODEMAP* map, int32_t code);
// How many of the codes first..last (within 0..0xFFFF) read a value that pred accepts, as
// codemap_get reads them; codes of pages never made are counted by the default at once.
int32_t codemap_count_if(const CODEMAP* map, int32_t first, int32_t last, bool (*pred)(int32_t));
// Stores value for code; codes outside 0..0xFFFF are ignored. A map never reset is reset with
// its current default first. LIMITCHECK without memory.
void codemap_set(CODEMAP& map, int32_t code, int32_t value);
// Gives back the storage above the pages handed out (what the doubling growth left spare), for
// a map that is filled and then kept; it reads and grows as before.
void codemap_trim(CODEMAP& map);
// Frees the storage; the map reads as an identity mapping again.
void codemap_free(CODEMAP& map);

} // namespace varnel
