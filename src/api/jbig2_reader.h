// Stand-alone JBIG2 files (the file header, or bare segments) rewritten into the embedded
// segment form that a JBIG2Decode stream holds.
#pragma once

#include <cstdint>

#include "core/dynarray.h"
#include "core/filter.h"
#include "core/values.h"

namespace varnel {

struct PDFOSTREAM;

// One segment, pointing into the import's data.
struct JBIG2IMPORTSEG {
  uint8_t* header; // segment header
  int32_t header_length;
  uint8_t* data;       // segment data
  int32_t data_length; // bytes of data (measured when the header gave it as unknown)
  uint32_t page;       // page association
};

// The import's working record.
struct JBIG2IMPORT {
  IMAGEINFO info{};                  // the result
  DYNARRAY<uint8_t> data;            // the whole file
  DYNARRAY<JBIG2IMPORTSEG> segments; // in file order
  PDFOSTREAM* output = nullptr;      // the embedded form being written; owned while importing
  int64_t size = 0;                  // bytes of data
  int64_t end = 0;                   // read position after the last segment
  int32_t segment_count = 0;
  int32_t file_flags = 1; // bit 0 sequential, bit 1 page count unknown
  int64_t position = 0;   // read offset
  int32_t defects = 0;    // reasons to reject the file
};

// When the stream's data holds JBIG2 segments (with or without the file header) of a page
// with a usable page information segment: replaces the data by the embedded form, puts
// /Length, /Width, /Height, /ColorSpace /DeviceGray, /BitsPerComponent 1 and /Filter
// /JBIG2Decode, fills info (resolution in dpi, 0 bits and components) and returns true.
// Otherwise changes nothing and returns false.
bool import_jbig2_file(PDFVALUE& stream, IMAGEINFO* info);

// The steps, on a record whose data and size are set.
// u32 big-endian at the position (advancing by 4); 0xFFFFFFFF when fewer than 4 bytes remain
// (the position then passes the bytes that were there).
uint32_t jbig2file_read_u32(JBIG2IMPORT* imp);
// Reads the file header and every segment header; returns the end position.
int64_t jbig2file_parse(JBIG2IMPORT* imp);
// 1 when a segment was appended and more may follow, 0 to stop.
int jbig2file_read_segment_header(JBIG2IMPORT* imp);
// Data length of a generic region whose header gave it as unknown (position at its data).
int64_t jbig2file_scan_region_end(JBIG2IMPORT* imp);
// Fills info from the page information segment and corrects an unknown page height from the
// regions; counts a defect when there is no usable page information segment.
void jbig2file_fix_page_info(JBIG2IMPORT* imp);
// Appends the segment in embedded form to the output (page 2 and later, end-of-page,
// end-of-stripe and end-of-file segments are left out).
void jbig2file_write_segment(JBIG2IMPORT* imp, const JBIG2IMPORTSEG* seg);
// The segment record at the index, made to exist.
JBIG2IMPORTSEG* jbig2file_segment_at(JBIG2IMPORT* imp, int64_t index);
// Frees the data, the segments and an output not handed on.
void jbig2file_free(JBIG2IMPORT* imp);

} // namespace varnel
