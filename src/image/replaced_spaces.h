// Colour spaces that a colour walk replaced in shared resources, with the originals they
// replaced: content that later pages of the same walk draw is still written in the original
// spaces, so its colours are read in them (a ColorSpace entry turned into a device name, an
// array converted in place).
#pragma once

#include <cstdint>

#include "core/dynarray.h"
#include "core/values.h"

namespace varnel {

struct PDFDOC;

struct REPLACEDSPACE {
  PDFVALUE container; // the ColorSpace dictionary, or the colour-space array itself (held)
  PDFVALUE key;       // the entry's name in the dictionary; null for an array
  PDFVALUE original;  // the space as the content was written in it
};

struct REPLACEDSPACES {
  DYNARRAY<REPLACEDSPACE> entries;
  int32_t count = 0;
};

// Records the original of the dictionary's entry key (a name) or, with a null key, of the
// array container, before the walk replaces it. The first record of a place stays.
void remember_replaced_space(PDFDOC& doc, const PDFVALUE& container, const PDFVALUE& key,
                             const PDFVALUE& original);
// The original recorded for the place into out (assigned); false when none was recorded.
// Containers are matched by identity of their body (references followed on a copy).
bool replaced_space_original(PDFDOC& doc, const PDFVALUE& container, const PDFVALUE& key,
                             PDFVALUE& out);
// Forgets every record and frees the storage (a new walk; the document's destruction).
void forget_replaced_spaces(PDFDOC& doc);

} // namespace varnel
