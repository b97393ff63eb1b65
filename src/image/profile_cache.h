// The document's colour profiles by colour space: every colour space that colour is converted
// from or to gets one Little CMS profile, built once and kept until the document is destroyed.
// The colour converter (image/color_converter.h) is the only client.
//
// Handles are Little CMS's cmsHPROFILE (a void*), kept untyped here so that the document's
// headers do not carry the colour engine's macros.
#pragma once

#include <cstdint>

#include "core/dynarray.h"
#include "core/values.h"

namespace varnel {

struct PDFDOC;

// The white point (CIE XYZ) and gamma of DeviceGray: those of the calibrated grey space that a
// grey conversion names as its output (gray_target_space), so that converted and unconverted
// greys render alike.
inline constexpr double kGrayWhitePoint[3] = {0.9505, 1.0, 1.089};
inline constexpr double kGrayGamma = 2.2;

struct PROFILECACHEENTRY {
  PDFVALUE colorspace; // the key, a copy owned by the entry (compared with values_equal)
  void* profile;       // owned by the cache
};
static_assert(sizeof(PROFILECACHEENTRY) == 32, "a key value and a handle");

// Entries 0 to count - 1 are in use, in the order in which they were made; a lookup takes the
// first match. Nothing is removed before the cache is cleared, and no null profile is stored.
struct PROFILECACHE {
  DYNARRAY<PROFILECACHEENTRY> entries;
  int32_t count = 0;
};

// The profile of the first entry whose key equals the colour space, or null.
void* find_profile(const PROFILECACHE& cache, const PDFVALUE& colorspace);

// Appends an entry with a copy of the key; the cache owns the profile (not null) from then on.
void add_profile(PROFILECACHE& cache, const PDFVALUE& colorspace, void* profile);

// A new profile for the colour space (references followed), or null when it has none; the
// cache is not touched and the caller stores or closes what it gets.
// - DeviceGray, G: grey with kGrayWhitePoint and kGrayGamma. DeviceRGB, RGB: sRGB. DeviceCMYK,
//   CMYK: the host's full CMYK profile file (get_profile_path(1)); without one, null and the
//   warning "no CMYK profile: DeviceCMYK colours are not converted" (once per document).
// - Arrays by element 0: the device names as alone; CalGray (WhitePoint, Gamma), CalRGB
//   (WhitePoint, Gamma array, Matrix or the identity), Lab (WhitePoint), ICCBased (its stream),
//   Pattern (its underlying space, when given); anything else null.
// - A profile stream: its decoded data (read_icc_profile_data) when Little CMS reads it and its
//   channel count agrees with /N (or /N is unreadable); otherwise by /N: 1 DeviceGray, 3
//   DeviceRGB, 4 DeviceCMYK, any other null, and TYPECHECK when /N is not a number.
// TYPECHECK for a missing or non-numeric WhitePoint element or Matrix element; SYNTAXERROR for a
// reference chain that is too long.
void* build_profile(PDFDOC& doc, const PDFVALUE& colorspace);

// Closes every profile, releases every key, frees the storage; the cache is left empty.
void clear_profile_cache(PROFILECACHE& cache);

} // namespace varnel
