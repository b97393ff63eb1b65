// Automatic tagging: the host's page-structure programs, the per-page state of the tagger and
// the building of the new structure tree and its ParentTree. The content rewriting of each page
// (tagged/page_contents.h) gives the strings and images the program names their MCIDs through
// assign_mcid and begin_image_mark; run_page_structure then makes the elements.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "core/builtin_names.h"
#include "core/dynarray.h"
#include "core/values.h"

namespace varnel {

struct PDFDOC;

// Fragment indices, lengths and image indices at or above this are ignored.
inline constexpr int32_t kProgramIndexLimit = 10000000;
// The image-map state of an image the content rewriting has marked: MCID | this bit.
inline constexpr int32_t kImageMarked = 0x40000000;

// Opcodes of a page-structure program.
enum PROGRAMOP : int32_t {
  kOpTable = -1,
  kOpRow = -2,
  kOpHeaderCell = -3,
  kOpDataCell = -4,
  kOpEndTable = -5,
  kOpEndParagraph = -6,
  kOpFigure = -7,
  kOpAlt = -8,
  kOpBBox = -9,
};

// One recorded text item of the program.
struct MCFRAGMENT {
  int32_t index;      // fragment index: the string's place among the page's shown strings
  int32_t length;     // characters of the string it takes
  int32_t occurrence; // earlier recorded items naming the same index
  int32_t order;      // 1 for the first recorded item, 2 for the next, ...
  int32_t section;    // opcodes before the item in the program
  int32_t back;       // at table position k: the position of the record whose order is k
  int32_t mcid;       // -1 until the content rewriting gives one
  int32_t spid;       // structure parent key of the stream that gave the MCID, -1 until then
};

struct FRAGMENTSPAN {
  int32_t first; // table position of the index's first record
  int32_t count; // records naming the index; 0 for a string the program does not name
};

struct IMAGEMARK {
  int32_t state; // 0 not named, 1 named, MCID | kImageMarked once marked
  int32_t spid;  // the key of the stream that draws it, once marked
};

// The ParentTree under construction: entries by structure parent key.
struct PARENTTREELIST {
  DYNARRAY<PDFVALUE> entries;
  int32_t count = 0; // the next free key
  PDFDOC* doc = nullptr;
};

// The state of one page's tagging.
struct TAGSTATE {
  DYNARRAY<MCFRAGMENT> fragments; // sentinel at 0, then the records sorted by (index, occurrence)
  DYNARRAY<FRAGMENTSPAN> fragment_map;
  int32_t map_size = 0; // entries of fragment_map in use
  DYNARRAY<IMAGEMARK> image_map;
  int32_t image_map_size = 0;
  DYNARRAY<PDFVALUE> owners; // content owner by SPID - key base
  int32_t owner_count = 0;
  PDFVALUE owner; // the page or form whose content is being rewritten
  PARENTTREELIST* list = nullptr;
  int32_t fragment_count = 0; // sentinel included
  int32_t next_mcid = 0;
  int32_t text_counter = 0;
  int32_t spid = -1;
  int32_t key_base = 0;
  int32_t image_counter = 0;
  int32_t last_mcid = -1;
  int32_t last_spid = -1;
  // Streams marked in this pass (held, so their bodies stay): each is marked once.
  std::unordered_map<const void*, Value>* marked_streams = nullptr;
  // Content met again is only counted (strings and images), not marked.
  int32_t count_only = 0;
};

// Resets the page state and builds the fragment table, fragment map and image marks.
void build_fragment_table(TAGSTATE& state, const int32_t* program, int32_t count);
// Builds the page's elements once its content is rewritten.
void run_page_structure(PDFDOC& doc, const int32_t* program, int32_t count, TAGSTATE& state);

void open_struct_element(PDFDOC& doc, BUILTIN_NAME type);
void close_struct_element(PDFDOC& doc);
// /Alt and /A of the most recent /Figure (a loose dictionary before the first one).
void set_struct_alt(PDFDOC& doc, const int32_t* code_points, int32_t count);
void set_struct_bbox(PDFDOC& doc, int32_t x0, int32_t y0, int32_t x1, int32_t y1);

// The record at the table position gets the next MCID of the current stream (which gets its
// key at its first MCID). A position of 0 or less does nothing.
void assign_mcid(TAGSTATE& state, int32_t position);
// Enters the current element in the ParentTree entry and pushes the matching kid.
void add_mcr_kid(TAGSTATE& state, int32_t mcid, int32_t spid, PDFDOC& doc);
// Ends the MCID numbering of one stream: its ParentTree array and the owner's /StructParents.
void finish_stream_mcids(TAGSTATE& state, PDFDOC& doc);
// The current stream's key, taken at its first MCID (its owner entered in the owner list).
int32_t current_stream_key(TAGSTATE& state);
// Takes the next ParentTree key.
int32_t next_parent_key(TAGSTATE& state);
void write_parent_tree(PARENTTREELIST& list);

// The fragment map's entry for a fragment index ({0, 0} outside the map).
FRAGMENTSPAN fragment_span(const TAGSTATE& state, int32_t index);
// The image map's entry for an image index ({0, 0} outside the map).
IMAGEMARK image_mark(const TAGSTATE& state, int32_t index);

void free_tag_state(TAGSTATE& state);

} // namespace varnel
