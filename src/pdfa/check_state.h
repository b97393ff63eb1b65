// What the checking framework keeps in the document between its passes: recorded fixes,
// associated files, the page and resource rule counters, the map that locates a container at
// the object holding it, and the rule passes already announced as not checked.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "core/dynarray.h"
#include "core/string_pool.h"
#include "core/values.h"

namespace varnel {

// The object (number, generation) that holds a container body.
struct OBJECTHOLDER {
  int32_t num;
  int32_t gen;
};

// find_object_ref's map from every loaded array and dictionary body to the first object (in
// chain order) whose value it is. Made once per check pass, and again when objects were added
// or the cross-reference data was rebuilt since.
struct OBJECTLOCATOR {
  std::unordered_map<const void*, OBJECTHOLDER> holders;
  int32_t pass = -1;              // check pass it was made for; -1 not made
  int32_t next_object_number = 0; // the document's next object number then
  uint32_t repair_counter = 0;    // the document's repair counter then
  const void* chain = nullptr;    // the head of the cross-reference chain then
};

struct CHECKSTATE {
  DYNARRAY<PDFVALUE> fixes; // recorded fixes applied before writing
  int32_t fix_count = 0;
  DYNARRAY<PDFVALUE> af_entries; // associated files: pairs (file specification, referrer)
  int32_t af_count = 0;          // values in af_entries (twice the pairs)
  // Embedded PDF streams judged in this document (by object number << 32 | generation):
  // conforming or not.
  std::unordered_map<uint64_t, bool> embedded_pdf_verdicts;
  // The page walk: transparency the target allows met on the current page (a counter), and
  // what the walk found in this pass (zeroed when a walk starts).
  int32_t page_transparency = 0;
  int32_t fonts_found = 0;      // font dictionaries met in resource dictionaries
  int32_t images_found = 0;     // image XObjects met in resource dictionaries
  int32_t link_pages = 0;       // pages with more than one link annotation
  int32_t signature_fields = 0; // signature fields met by the annotation rules
  int32_t first_pass = 0;
  int32_t javascript = 0;        // JavaScript met (accessibility rules, annotation rules)
  int32_t check_pass = 0;        // raised by every reset_check_run
  int64_t length_scan_bytes = 0; // bytes the "endstream" searches of the length repair read
  OBJECTLOCATOR locator;
  STRINGPOOL not_checked; // the passes logged as not checked yet, once per document
};

// Per-run state: lists emptied (values released, storage kept), counters 0, the locator map
// dropped.
void reset_check_state(CHECKSTATE& s);
void free_check_state(CHECKSTATE& s);

} // namespace varnel
