// What the tagged-PDF checks and the tagger keep in the document: the marked-content stack, the
// structure elements of the current page by MCID, the lists of the structure-tree checks and the
// state of the element walk (heading level, list and table counters, ParentTree search start).
#pragma once

#include <cstdint>

#include "core/dynarray.h"
#include "core/values.h"

namespace varnel {

// The last heading level before any heading of a walk was met.
inline constexpr int32_t kNoHeadingYet = 999;

struct TAGDOCSTATE {
  DYNARRAY<MCSTACKENTRY> mcstack;
  int32_t mc_depth = 0;
  PDFVALUE mcid_table;              // structure elements by MCID of the current page, or null
  PDFVALUE role_map;                // the structure tree's /RoleMap
  DYNARRAY<PDFVALUE> struct_checks; // structure elements waiting for their checks
  int32_t struct_check_count = 0;
  DYNARRAY<PDFVALUE> struct_seen; // structure elements already checked
  int32_t struct_seen_count = 0;

  // The element walk of the tag check.
  int32_t last_heading_level = kNoHeadingYet; // set again at every tag check
  int32_t list_items = 0;                     // LI met in the L being walked
  int32_t list_parts = 0;                     // Lbl and LBody met in the LI being walked
  int32_t table_headers = 0;                  // TH and THead met below the Table being walked
  int32_t parent_tree_start = 0;              // where check_element_mcid starts in an element's /K
  int32_t kid_index = 0;                      // index in its parent's /K of the kid being checked
  int32_t walk_depth = 0;                     // structure elements open in the walk
  int32_t walk_stamp = 0;           // pass stamp of the walk (each element is entered once)
  const char* current_ns = nullptr; // known namespace of the element last resolved through /NS

  // The tagger's structure building: the element being filled (at first the new
  // StructTreeRoot), the open elements, the most recent /Figure and the page being tagged.
  PDFVALUE struct_current;
  int32_t struct_depth = 0;
  PDFVALUE last_figure;
  PDFVALUE tag_page;
};

// Per-run state: the marked-content depth 0 (entries released), lists emptied, values null.
void reset_tag_state(TAGDOCSTATE& t);
void free_tag_state(TAGDOCSTATE& t);

// Closes the open marked-content entries above the depth (their values released).
void pop_marked_content(TAGDOCSTATE& t, int32_t depth);

} // namespace varnel
