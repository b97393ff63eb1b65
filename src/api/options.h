// The options record: what the option list or the conformance word asks of one operation.
#pragma once

#include <cstdint>

namespace varnel {

// How one class of images (colour, grey, bilevel) is re-encoded.
struct IMAGESETTINGS {
  uint32_t compression; // 0 keep, 1 Flate, 2 CCITT G4, 3 JPEG, 4 JBIG2, 5 JPEG 2000
  int32_t quality;
  uint32_t resample; // 0 none, 1 subsample, 2 average, 3 bicubic
  int32_t resample_dpi;
  int32_t resample_limit_dpi;
};

struct VARNEL_OPTIONS {
  int32_t create_new;
  int32_t compress_objects;
  int32_t linearize;
  int32_t retag;
  int32_t remove_tags;
  int32_t xref_stream;
  int32_t min_version; // version code: 10 x major + minor - 10
  int32_t max_version;
  int32_t conformance; // the conformance word; 0 no target
  int32_t subset_fonts;
  int32_t debug;
  int32_t images_to_bw;
  int32_t images_to_cmyk;
  int32_t images_to_gray;
  int32_t fix_metadata;
  int32_t zip_streams;
  int32_t security;
  int32_t permissions;
  int32_t convert_to_gray;
  int32_t abort_on_xfa;
  int32_t split_pages;
  int64_t split_size;
  int32_t embed_all_fonts;
  const char* split_list; // borrowed from the item list
  int32_t item_count;
  const char** items; // borrowed
  IMAGESETTINGS color_images;
  IMAGESETTINGS gray_images;
  IMAGESETTINGS bw_images;
};

inline constexpr int32_t kMinOutputVersion = 3;  // 1.3
inline constexpr int32_t kMaxOutputVersion = 10; // 2.0

// Zero-fills the record, then minimum and maximum output version 3 and 10.
void reset_options(VARNEL_OPTIONS& options);

} // namespace varnel
