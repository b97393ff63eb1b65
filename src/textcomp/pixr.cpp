/*
 * Allocates, describes, checks and frees framed page images. PIXR_Create sizes a zeroed buffer,
 * then PIXR_InitHeader places the frame in it so that the first page pixel falls on a word
 * boundary. The getters share one path: yield check, validation, then a read from the image itself
 * or, for three channels, from its key channel. Images may share one pixel buffer through the
 * previous/next ring, and PIXR_Free releases the pixels only with the last of them. Buffers come
 * from the state's pixel allocators and headers from its record allocators, so both must be freed
 * through a matching state.
 */
#include "textcomp/pixr.h"

#include <cstring>
#include <limits>

#include "textcomp/tc_errors.h"

namespace {

// Together these accept both byte orders, all seven depths, one or three channels, and either
// frame width.
constexpr int32_t kPermissiveOrder = 0x600, kPermissiveDepth = 0x7F, kPermissiveChannels = 0x180,
                  kPermissiveFrame = 0x1800;

// A depth outside the list gives 0, which PIXR_Validate rejects whatever the masks are.
int depth_bit(int32_t depth) {
  switch (depth) {
  case 1:
    return kPixrDepth1;
  case 2:
    return kPixrDepth2;
  case 4:
    return kPixrDepth4;
  case 8:
    return kPixrDepth8;
  case 10:
    return kPixrDepth10;
  case 12:
    return kPixrDepth12;
  case 16:
    return kPixrDepth16;
  }
  return 0;
}

// Channel 1 speaks for the image when channel 0 has format 1 or 2, otherwise channel 0 does. A
// missing channel 0 also gives 0, so the caller still has to check the chosen pointer for null.
int key_index(const PIXR* image) {
  const PIXR* c0 = image->channel[0];
  return (c0 && (c0->format == 1 || c0->format == 2)) ? 1 : 0;
}

// The one shape every getter shares: validate, then read the value from the key channel.
template <typename T, typename Read>
int get_value(IPWState* state, PIXR* image, T* out, Read read) {
  // Even a plain getter counts as a yield check, so it can return the callback's abort code; *out
  // is then left untouched.
  if (int rc = tc_yield(state)) return TC_FAIL(state, TcModule::Image2, rc);
  if (int rc = PIXR_Validate(state, image, kPermissiveOrder, kPermissiveDepth, kPermissiveChannels,
                             kPermissiveFrame))
    return TC_FAIL(state, TcModule::Image2, rc);
  if (!out) return TC_FAIL(state, TcModule::Image2, tc_code::kUnexpectedNull);
  PIXR* one = nullptr;
  if (int rc = PIXR_ResolveChannel(state, image, &one)) return TC_FAIL(state, TcModule::Image2, rc);
  *out = read(one);
  return 0;
}

} // namespace

// The extra 8 bytes per row hold the 32 frame pixels on each side, and the extra 64 rows the frame
// above and below. With 8-byte words a 100 x 50 page takes two words plus 8 bytes, 24 bytes per
// line, and 64 + 64 = 128 rows, so 24 * 128 + 4 = 3076 bytes. The last 4 bytes leave room for the
// alignment shift made by PIXR_GetOriginOffset.
int PIXR_GetLineSizes(IPWState* state, int32_t width, int32_t height, int32_t* out_bytes_per_line,
                      size_t* out_buffer_size) {
  if (!state) return tc_code::kNullState;
  if (!out_bytes_per_line || !out_buffer_size)
    return TC_FAIL(state, TcModule::Image3, tc_code::kUnexpectedNull);
  if (width < 0 || height < 0) return TC_FAIL(state, TcModule::Image3, tc_code::kBadParameter);
  int32_t word = 0;
  IPW_GetWordSize(state, &word);
  if (word != 8 && word != 4) return TC_FAIL(state, TcModule::Image3, tc_code::kInternal);
  // All sizes in 64 bits: a page near the i32 limits must not wrap.
  const uint64_t bits = static_cast<uint64_t>(word) * 8;
  const uint64_t bpl = (static_cast<uint64_t>(width) + bits - 1) / bits * word + 8;
  const uint64_t rows = (static_cast<uint64_t>(height) + bits - 1) / bits * bits + 64;
  if (bpl > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
    return TC_FAIL(state, TcModule::Image3, tc_code::kBadParameter);
  // The product is formed in 128 bits and compared before it is narrowed, so a wrapped size cannot
  // pass the limit.
  unsigned __int128 size = static_cast<unsigned __int128>(bpl) * rows + 4;
  if (size > std::numeric_limits<size_t>::max() / 2)
    return TC_FAIL(state, TcModule::Image3, tc_code::kBadParameter);
  *out_bytes_per_line = static_cast<int32_t>(bpl);
  *out_buffer_size = static_cast<size_t>(size);
  return 0;
}

// Gives the distance from the buffer start to the first page pixel, past the top frame rows and
// the 4 bytes of left frame. At 24 bytes per line that is 32 * 24 + 4 = 772. An 8-byte aligned
// buffer gets 4 more, 776, so that page pixels begin on an 8-byte boundary; a buffer 4 bytes off
// such a boundary already gets there with 772.
int PIXR_GetOriginOffset(IPWState* state, const uint8_t* buffer, int32_t bytes_per_line,
                         size_t* out_distance) {
  if (!state) return tc_code::kNullState;
  if (!out_distance) return TC_FAIL(state, TcModule::Image3, tc_code::kUnexpectedNull);
  int32_t word = 0;
  IPW_GetWordSize(state, &word);
  size_t d = static_cast<size_t>(kPixrFrameWidth) * static_cast<size_t>(bytes_per_line) + 4;
  if (word == 8 && reinterpret_cast<uintptr_t>(buffer) % 8 == 0) d += 4;
  *out_distance = d;
  return 0;
}

// *out_buffer must be null on entry, so that a live buffer is not overwritten. The buffer comes
// zeroed, which makes page and frame white from the start.
int PIXR_AllocBuffer(IPWState* state, int32_t width, int32_t height, uint8_t** out_buffer) {
  if (!state) return tc_code::kNullState;
  if (int rc = tc_yield(state)) return TC_FAIL(state, TcModule::Image3, rc);
  if (!out_buffer) return TC_FAIL(state, TcModule::Image3, tc_code::kUnexpectedNull);
  if (*out_buffer) return TC_FAIL(state, TcModule::Image3, tc_code::kExpectedNull);
  int32_t bpl = 0;
  size_t size = 0;
  if (int rc = PIXR_GetLineSizes(state, width, height, &bpl, &size))
    return TC_FAIL(state, TcModule::Image3, rc);
  auto* buffer = static_cast<uint8_t*>(tc_pix_calloc(state, 1, size));
  if (!buffer) return TC_FAIL(state, TcModule::Image3, tc_code::kNoMemory);
  *out_buffer = buffer;
  return 0;
}

// A null *out_image asks for a new record; otherwise the given record is refilled and its old
// colour map and ring links are wiped without being released. The buffer must have the size
// PIXR_GetLineSizes gives for the same dimensions. It stays the caller's to free if this fails.
int PIXR_InitHeader(IPWState* state, int32_t width, int32_t height, int32_t x_resolution,
                    int32_t y_resolution, uint8_t* buffer, PIXR** out_image) {
  if (!state) return tc_code::kNullState;
  if (int rc = tc_yield(state)) return TC_FAIL(state, TcModule::Image3, rc);
  if (!buffer || !out_image) return TC_FAIL(state, TcModule::Image3, tc_code::kUnexpectedNull);
  PIXR* image = *out_image;
  const bool allocated = image == nullptr;
  if (allocated) {
    image = static_cast<PIXR*>(tc_rec_calloc(state, 1, sizeof(PIXR)));
    if (!image) return TC_FAIL(state, TcModule::Image3, tc_code::kNoMemory);
  }
  int32_t bpl = 0;
  size_t size = 0, distance = 0;
  int rc = PIXR_GetLineSizes(state, width, height, &bpl, &size);
  if (rc == 0) rc = PIXR_GetOriginOffset(state, buffer, bpl, &distance);
  if (rc != 0) {
    // Only a record allocated in this call is freed; one passed in remains the caller's.
    if (allocated) tc_rec_free(state, image);
    return TC_FAIL(state, TcModule::Image3, rc);
  }
  std::memset(image, 0, sizeof(PIXR));
  image->channels = 1;
  image->width = width;
  image->height = height;
  image->depth = 1;
  image->bytes_per_line = bpl;
  image->frame = kPixrFrameWidth;
  image->byte_order = 0;
  image->x_resolution = x_resolution;
  image->y_resolution = y_resolution;
  image->format = 5;
  image->buffer = buffer;
  // Steps back from the first page pixel to the frame corner. This is buffer + 4 for an 8-byte
  // aligned buffer under 8-byte words, and otherwise buffer itself.
  image->origin = buffer + distance - (static_cast<size_t>(kPixrFrameWidth) * bpl + 4);
  // A ring of one: PIXR_Free reads next == image as sole use of the buffer, so these links must
  // never be left null.
  image->previous = image;
  image->next = image;
  *out_image = image;
  return 0;
}

int PIXR_Create(IPWState* state, int32_t width, int32_t height, int32_t x_resolution,
                int32_t y_resolution, PIXR** out_image) {
  if (!state) return tc_code::kNullState;
  if (int rc = tc_yield(state)) return TC_FAIL(state, TcModule::Image3, rc);
  if (!out_image) return TC_FAIL(state, TcModule::Image3, tc_code::kUnexpectedNull);
  uint8_t* buffer = nullptr;
  if (int rc = PIXR_AllocBuffer(state, width, height, &buffer))
    return TC_FAIL(state, TcModule::Image3, rc);
  PIXR* image = nullptr;
  if (int rc = PIXR_InitHeader(state, width, height, x_resolution, y_resolution, buffer, &image)) {
    // The header did not take over the buffer, so it is released here.
    tc_pix_free(state, buffer);
    return TC_FAIL(state, TcModule::Image3, rc);
  }
  *out_image = image;
  return 0;
}

// A null *image_ptr counts as success. When a channel fails, the error is returned but this record
// is still freed and *image_ptr cleared, so the caller must not free it again.
int PIXR_Free(IPWState* state, PIXR** image_ptr) {
  if (!state) return tc_code::kNullState;
  if (!image_ptr) return TC_FAIL(state, TcModule::Image3, tc_code::kUnexpectedNull);
  PIXR* image = *image_ptr;
  if (!image) return 0;
  int result = 0;
  if (image->channels != 1) {
    for (int i = 0; i < image->channels && i < 3; ++i) {
      PIXR* channel = nullptr;
      int rc = PIXR_GetChannel(state, image, i, &channel);
      if (rc == 0) rc = PIXR_Free(state, &channel);
      if (rc == 0) rc = PIXR_ClearChannel(state, image, i);
      if (rc != 0) {
        result = TC_FAIL(state, TcModule::Image3, rc);
        break;
      }
    }
  } else {
    if (image->next != image) {
      // Other images still use the buffer: leave the ring and keep the pixels.
      image->previous->next = image->next;
      image->next->previous = image->previous;
    } else {
      tc_pix_free(state, image->buffer);
    }
    // Freed even while others share the pixels, so images in a ring must each have a colour map of
    // their own.
    if (image->color_map) {
      tc_rec_free(state, image->color_map->entries);
      tc_rec_free(state, image->color_map);
    }
  }
  tc_rec_free(state, image);
  *image_ptr = nullptr;
  return result;
}

// The masks are merged, which works because their bits do not overlap. A three-channel image is
// judged by its key channel alone for depth, frame and byte order; the other two are not looked
// at.
int PIXR_Validate(IPWState* state, const PIXR* image, int32_t order_mask, int32_t depth_mask,
                  int32_t channel_mask, int32_t frame_mask) {
  const int32_t masks = order_mask | depth_mask | channel_mask | frame_mask;
  if (!image) return TC_FAIL(state, TcModule::Image2, tc_code::kPixrNull);
  if (!((image->channels == 1 && (masks & kPixrOneChannel)) ||
        (image->channels == 3 && (masks & kPixrThreeChannels))))
    return TC_FAIL(state, TcModule::Image2, tc_code::kPixrChannels);
  if (image->channels == 3) {
    image = image->channel[key_index(image)];
    if (!image) return TC_FAIL(state, TcModule::Image2, tc_code::kPixrNull);
  }
  const int bit = depth_bit(image->depth);
  if (!bit || !(masks & bit)) return TC_FAIL(state, TcModule::Image2, tc_code::kPixrDepth);
  if (!((image->frame == 0 && (masks & kPixrNoFrame)) ||
        (image->frame == kPixrFrameWidth && (masks & kPixrFrame32))))
    return TC_FAIL(state, TcModule::Image2, tc_code::kPixrFrame);
  if (!((image->byte_order == 0 && (masks & kPixrOrder0)) ||
        (image->byte_order == 1 && (masks & kPixrOrder1))))
    return TC_FAIL(state, TcModule::Image2, tc_code::kPixrByteOrder);
  return 0;
}

// A header fresh from PIXR_InitHeader meets these masks.
int PIXR_ValidateForCompression(IPWState* state, const PIXR* image) {
  return PIXR_Validate(state, image, kPixrOrder0, kPixrDepth1, kPixrOneChannel, kPixrFrame32);
}

// A one-channel image is its own channel 0, so the result may alias the input. For three channels
// the stored pointer may be null and is passed on as it is.
int PIXR_GetChannel(IPWState* state, PIXR* image, int32_t index, PIXR** out_image) {
  if (!out_image) return TC_FAIL(state, TcModule::Image2, tc_code::kUnexpectedNull);
  if (!image) return TC_FAIL(state, TcModule::Image2, tc_code::kPixrNull);
  if (index < 0 || index >= image->channels || index >= 3)
    return TC_FAIL(state, TcModule::Image2, tc_code::kBadParameter);
  *out_image = image->channels == 1 ? image : image->channel[index];
  return 0;
}

// Only forgets the pointer; the channel has to be freed beforehand, as PIXR_Free does.
int PIXR_ClearChannel(IPWState* state, PIXR* image, int32_t index) {
  if (!image) return TC_FAIL(state, TcModule::Image2, tc_code::kPixrNull);
  if (image->channels == 1 || index < 0 || index >= image->channels || index >= 3)
    return TC_FAIL(state, TcModule::Image2, tc_code::kBadParameter);
  image->channel[index] = nullptr;
  return 0;
}

int PIXR_GetKeyChannel(IPWState* state, PIXR* image, PIXR** out_image) {
  if (!out_image) return TC_FAIL(state, TcModule::Image2, tc_code::kUnexpectedNull);
  if (!image) return TC_FAIL(state, TcModule::Image2, tc_code::kPixrNull);
  const int key = key_index(image);
  if (image->channels == 1 || key >= image->channels)
    return TC_FAIL(state, TcModule::Image2, tc_code::kInternal);
  *out_image = image->channel[key];
  return 0;
}

// Unlike PIXR_GetKeyChannel, this accepts one-channel images and turns a missing key channel into
// an error, so success means a usable pointer.
int PIXR_ResolveChannel(IPWState* state, PIXR* image, PIXR** out_image) {
  if (!out_image) return TC_FAIL(state, TcModule::Image2, tc_code::kUnexpectedNull);
  if (!image) return TC_FAIL(state, TcModule::Image2, tc_code::kPixrNull);
  if (image->channels == 1) {
    *out_image = image;
    return 0;
  }
  if (int rc = PIXR_GetKeyChannel(state, image, out_image))
    return TC_FAIL(state, TcModule::Image2, rc);
  if (!*out_image) return TC_FAIL(state, TcModule::Image2, tc_code::kPixrNull);
  return 0;
}

int PIXR_GetDepth(IPWState* state, PIXR* image, int32_t* out) {
  return get_value(state, image, out, [](PIXR* p) { return p->depth; });
}
int PIXR_GetBytesPerLine(IPWState* state, PIXR* image, int32_t* out) {
  return get_value(state, image, out, [](PIXR* p) { return p->bytes_per_line; });
}
int PIXR_GetOrigin(IPWState* state, PIXR* image, uint8_t** out) {
  return get_value(state, image, out, [](PIXR* p) { return p->origin; });
}
// This is the address to hand back to the allocator; the origin can lie 4 bytes further in.
int PIXR_GetBuffer(IPWState* state, PIXR* image, uint8_t** out) {
  return get_value(state, image, out, [](PIXR* p) { return p->buffer; });
}
int PIXR_GetImageData(IPWState* state, PIXR* image, uint8_t** out) {
  return get_value(state, image, out, [](PIXR* p) {
    // Skips the top frame rows, then the left frame in bytes: 32 * 1 / 8 = 4 at depth 1. Without a
    // frame the result is the origin itself.
    return p->origin + static_cast<size_t>(p->frame) * p->bytes_per_line + p->frame * p->depth / 8;
  });
}
// Counts page and frame only: a 100-pixel page gives 164, although its 24-byte rows have room for
// 192.
int PIXR_GetFramedWidth(IPWState* state, PIXR* image, int32_t* out) {
  return get_value(state, image, out, [](PIXR* p) { return p->width + 2 * p->frame; });
}
int PIXR_GetFramedHeight(IPWState* state, PIXR* image, int32_t* out) {
  return get_value(state, image, out, [](PIXR* p) { return p->height + 2 * p->frame; });
}
