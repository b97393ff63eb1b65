// Colour conversion and image optimisation: the caches and state the document keeps for them
// and the entry points the writers and the interpreter call.
#pragma once

#include <cstdint>

#include "core/dynarray.h"
#include "core/values.h"

namespace varnel {

struct PDFDOC;

// A colour profile opened from a file or a profile stream.
struct PROFILECACHEENTRY {
  void* profile; // colour-management profile handle, closed when the entry is cleared
  int32_t which; // what it was opened for (host profile kind or -1 for a stream)
  int32_t pad;
};
struct PROFILECACHE {
  DYNARRAY<PROFILECACHEENTRY> entries;
  int32_t count = 0;
};

// A colour transform between two colour spaces, keyed by the two colour-space values.
struct TRANSFORMCACHEENTRY {
  PDFVALUE source;
  PDFVALUE target;
  void* transform; // colour-management transform handle, deleted when the entry is cleared
};
struct TRANSFORMCACHE {
  DYNARRAY<TRANSFORMCACHEENTRY> entries;
  int32_t count = 0;
};

// The state of a document-wide colour conversion.
struct COLORCONVSTATE {
  PDFVALUE target_space;
  PDFVALUE target_profile;
  PDFDOC* doc = nullptr; // pointed back at the document at every reset
};

// Closes every profile held and frees the entries.
void clear_profile_cache(PROFILECACHE& cache);
// Deletes every transform, releases its two key values and frees the entries.
void clear_transform_cache(TRANSFORMCACHE& cache);
// Releases the conversion state's two values.
void release_color_conversion(COLORCONVSTATE& state);

// Re-encodes the image (an image XObject or an inline image's dictionary) in place as the
// options' image settings ask, at the resolution the current transformation draws it.
void optimize_image(PDFDOC& doc, PDFVALUE& image);
// Re-tokenises the content stream (consumed), expanding inline-image keys and adding /L.
void rewrite_content_stream(PDFDOC& doc, PDFVALUE& stream);
// Converts every page to one colour space (grey under ConvertToGray, else the output intent's).
void convert_document_colors(PDFDOC& doc);
// Normalises the inline images of every content stream (PDF 2.0 targets).
void walk_content_streams(PDFDOC& doc);

} // namespace varnel
