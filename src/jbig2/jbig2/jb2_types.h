// The records of the JBIG2 segment coders: the encoder's file object with its parameter block,
// the segment record with its common header fields and per-type parts, and the blocks shared
// by the region coders.
#pragma once

#include <cstdint>

#include "jbig2/encode/jb2_datasink.h"

struct Vek_State;
struct VekImage;
struct Jb2Segment;

// Generic coding parameters: template, four adaptive-template (AT) pixels and typical
// prediction. Template 0 uses all four AT pixels, templates 1 to 3 only the first.
struct Jb2GenericCoding {
  uint8_t gb_template; // 0 to 3
  int8_t at_x[4];
  int8_t at_y[4];
  uint8_t tpgdon; // 0 or 1
};
static_assert(sizeof(Jb2GenericCoding) == 10);

// The encoder's parameter block; copied in and out as 28 bytes.
struct Jb2EncodeParams {
  uint8_t sd_mq;               // symbol dictionaries MQ-coded (1) or Huffman-coded (0)
  uint8_t sd_tuned_tables;     // symbol dictionaries may use tuned or custom Huffman tables
  uint8_t sd_default_tables;   // symbol dictionaries take the default standard tables
  Jb2GenericCoding sd_generic; // generic coding of symbol bitmaps
  uint8_t tr_mq;               // text regions MQ-coded (1) or Huffman-coded (0)
  uint8_t tr_tuned_tables;     // text regions may use tuned or custom Huffman tables
  uint8_t tr_default_tables;   // text regions take the default standard tables
  uint8_t refuse_caller_order; // an encoding in the caller's instance order is refused
  uint8_t never_transpose;     // text regions are never transposed
  uint8_t reserved18;          // not read
  uint8_t reserved19[4];       // not read
  uint8_t reserved23[5];       // not read
};
static_assert(sizeof(Jb2EncodeParams) == 28);

// The encoder's file object: segment numbering, the two sinks and the parameters.
struct Jb2File {
  uint32_t next_number;
  Jb2DataSink* header_sink; // segment headers and their back-patched data lengths
  Jb2DataSink* data_sink;   // segment data
  Vek_State* state;
  Jb2EncodeParams params;
};

// The region segment information field; flags bits 0 to 2 hold the combination operator
// (0 OR, 1 AND, 2 XOR, 3 XNOR, 4 REPLACE).
struct Jb2RegionInfo {
  int32_t width;
  int32_t height;
  int32_t x;
  int32_t y;
  uint8_t flags;
};

// Page information (type 48).
struct Jb2PageInfo {
  uint32_t width;
  uint32_t height;       // 0xFFFFFFFF: given by the end of a striped page
  uint32_t x_resolution; // pixels per metre, 0 when unknown
  uint32_t y_resolution;
  uint8_t eventually_lossless;
  uint8_t might_refine;
  uint8_t default_pixel;
  uint8_t default_op; // 0 OR, 1 AND, 2 XOR, 3 XNOR
  uint8_t aux_buffers;
  uint8_t op_overridden;
  uint8_t striped;
  uint16_t max_stripe; // below 0x8000; 0 when not striped
};

constexpr uint32_t JB2_UNKNOWN_HEIGHT = 0xFFFFFFFFu;
constexpr uint32_t JB2_UNKNOWN_LENGTH = 0xFFFFFFFFu;

// Generic region (types 36, 38, 39). The bitmap is the segment's image.
struct Jb2GenericRegion {
  uint8_t mmr;
  Jb2GenericCoding params;
  uint8_t* data;   // coded data: the encoder's pre-encoded bytes, or the decoder's own copy
  uint64_t length; // bytes of data
};

// Refinement coding parameters: template 0 or 1, AT pixel 1 in the bitmap being decoded and AT
// pixel 2 in the reference (both 0 for template 1), typical prediction.
struct Jb2RefinementCoding {
  uint8_t gr_template;
  int8_t at_x[2];
  int8_t at_y[2];
  uint8_t tpgron;
};
static_assert(sizeof(Jb2RefinementCoding) == 6);

// Refinement region (types 40, 42, 43). The bitmap is the segment's image.
struct Jb2RefinementRegion {
  Jb2RefinementCoding params;
  uint8_t* data;         // coded data, owned
  uint64_t length;       // bytes of data
  Jb2Segment* reference; // the refined intermediate region, or NULL: the page under the region
};

// One pattern of a pattern dictionary: height rows of words_per_row words, owned.
struct Jb2Pattern {
  uint32_t* bitmap;
  uint16_t words_per_row;
};

// Pattern dictionary (type 16).
struct Jb2PatternDict {
  int32_t count; // GRAYMAX + 1
  uint16_t width;
  uint16_t height;
  Jb2Pattern* patterns; // count records, owned with their bitmaps
};

// Halftone region (types 20, 22, 23). The bitmap is the segment's image.
struct Jb2HalftoneRegion {
  VekImage* gray; // 16-bit pattern index of each grid cell, HGW x HGH, owned
  int32_t grid_x; // HGX, HGY: grid origin in 1/256 pixel
  int32_t grid_y;
  uint32_t step_x; // HRX, HRY: grid vector in 1/256 pixel
  uint32_t step_y;
  uint8_t combination; // HCOMBOP: how each pattern is combined into the region
  uint8_t default_pixel;
  Jb2Segment* dictionary; // the referred pattern dictionary, not owned
};

// End of stripe (type 50).
struct Jb2EndOfStripe {
  int32_t end_row;
};

// A decoded comment extension: count name and value pairs.
struct Jb2Comment {
  int32_t count;
  char** names;
  char** values;
};

// Extension (type 62).
struct Jb2Extension {
  uint32_t extension_type;
  Jb2Comment* comment;
};

// A symbol: width x height bitmap of rows words_per_row 32-bit words apart (1 black, bits right
// of the width 0). user is the caller's; the text region encoder borrows it while it runs.
struct Jb2Symbol {
  int32_t width;
  int32_t height;
  uint32_t* bitmap;
  int32_t words_per_row;
  uint64_t reserved;
  uint64_t user;
};

// A symbol instance of a text region: the region coordinates of the symbol's top-left pixel.
struct Jb2Instance {
  int32_t x;
  int32_t y;
  Jb2Symbol* symbol;
  void* refined; // decoder only
  uint64_t user;
};

// Symbol dictionary (type 0).
struct Jb2SymbolDict {
  int32_t count;
  Jb2Symbol* symbols;
  uint8_t* generic_contexts;    // decoder: retained generic coding contexts, or NULL
  uint8_t* refinement_contexts; // decoder: retained refinement contexts, or NULL
};

// Text region (types 4, 6, 7).
struct Jb2TextRegion {
  int32_t count;
  Jb2Instance* instances;
  uint8_t combination;   // SBCOMBOP (decoder)
  uint8_t default_pixel; // SBDEFPIXEL (decoder)
};

struct JhtTable;

// One segment: the header fields, the region information of region segments, the region's
// own bitmap and the part that depends on the type.
struct Jb2Segment {
  uint32_t number;
  uint32_t data_length; // JB2_UNKNOWN_LENGTH when read: given by the data (generic regions)
  uint32_t page;
  int32_t referred_count;
  uint32_t* referred;    // referred_count numbers, owned by the record
  uint8_t* retain_flags; // referred_count flags, owned by the record
  uint8_t type;
  uint8_t retain;              // this segment's own retention bit
  uint8_t deferred_non_retain; // header flag bit 7
  Jb2RegionInfo region;
  uint8_t owns_image; // the image below is released with the record
  VekImage* image;
  union Part {
    Jb2PageInfo page_info;
    Jb2GenericRegion generic;
    Jb2RefinementRegion refinement;
    Jb2PatternDict pattern_dict;
    Jb2HalftoneRegion halftone;
    Jb2EndOfStripe end_of_stripe;
    Jb2Extension extension;
    Jb2SymbolDict symbol_dict;
    Jb2TextRegion text_region;
    JhtTable* table; // tables segment (type 53)
  } part;
};

// Segment types with their own coders.
enum : uint8_t {
  JB2_SEG_SYMBOL_DICT = 0,
  JB2_SEG_TEXT_INTERMEDIATE = 4,
  JB2_SEG_TEXT_IMMEDIATE = 6,
  JB2_SEG_TEXT_LOSSLESS = 7,
  JB2_SEG_PATTERN_DICT = 16,
  JB2_SEG_HALFTONE_INTERMEDIATE = 20,
  JB2_SEG_HALFTONE_IMMEDIATE = 22,
  JB2_SEG_HALFTONE_LOSSLESS = 23,
  JB2_SEG_GENERIC_INTERMEDIATE = 36,
  JB2_SEG_GENERIC_IMMEDIATE = 38,
  JB2_SEG_GENERIC_LOSSLESS = 39,
  JB2_SEG_REFINE_INTERMEDIATE = 40,
  JB2_SEG_REFINE_IMMEDIATE = 42,
  JB2_SEG_REFINE_LOSSLESS = 43,
  JB2_SEG_PAGE_INFO = 48,
  JB2_SEG_END_OF_PAGE = 49,
  JB2_SEG_END_OF_STRIPE = 50,
  JB2_SEG_END_OF_FILE = 51,
  JB2_SEG_PROFILES = 52,
  JB2_SEG_TABLES = 53,
  JB2_SEG_EXTENSION = 62,
};

// Region segment types: type bits 4 and 5 not both set, bits 2 and 3 not both clear.
inline bool jb2IsRegionType(uint8_t type) { return (type & 0x30) != 0x30 && (type & 0x0C) != 0; }
// Immediate region types have type bit 1 set.
inline bool jb2IsImmediateRegion(uint8_t type) { return jb2IsRegionType(type) && (type & 2) != 0; }
