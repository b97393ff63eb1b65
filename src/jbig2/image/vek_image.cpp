// Library images: create, wrap, release, duplicate and comment.
#include "jbig2/image/vek_image.h"

#include <cstring>

#include "jbig2/err/vek_state.h"

// Builds and releases images out of separate blocks: the record, the row pointer array, the pixel
// buffer and an optional comment, allocated and freed through the functions of the state kept in
// the header. Creation goes through VekImage_newOffset, which picks packed or element rows; both
// kinds end in newArea, which checks the budget before it allocates. VekImage_wrap allocates only
// the record and the pointers over a buffer it is given. area[0] is how the release paths find the
// buffer, so it has to keep pointing at the start of that block. VekImage_unwrap gives the buffer
// back, while VekImage_free releases it too.
#define VEK_FILE "jbig2/image/vek_image"

namespace {

// Indexed by tag; entry 0 only fills the gap below tag 1. The packed tag 100 lies outside the
// table and has to be sorted out before a lookup.
constexpr size_t kElementSizes[10] = {0, 1, 4, 3, 8, 1, 4, 8, 2, 12};

// Bytes of a pixel buffer of height rows of row_bytes and of its row pointer array (at least
// one entry, which holds the buffer when there are no rows); false when they overflow or
// exceed the image budget.
bool imageBytes(int32_t height, uint64_t row_bytes, uint64_t* pixels, uint64_t* pointers) {
  if (height < 0) return false;
  uint64_t h = static_cast<uint64_t>(height);
  // For 100 rows of 12 bytes this gives 1200 pixel bytes, plus 800 bytes of pointers where a
  // pointer takes 8 bytes; the sum of 2000 is what the budget limits.
  if (__builtin_mul_overflow(h, row_bytes, pixels)) return false;
  *pointers = (h > 0 ? h : 1) * sizeof(void*);
  uint64_t total;
  if (__builtin_add_overflow(*pixels, *pointers, &total)) return false;
  return total <= VEK_MAX_IMAGE_BYTES;
}

// Allocates a buffer of height rows of row_bytes and its row pointer array.
void** newArea(Vek_State* state, int32_t height, uint64_t row_bytes, uint8_t unfilled) {
  uint64_t pixels = 0;
  uint64_t pointers = 0;
  if (!imageBytes(height, row_bytes, &pixels, &pointers)) return nullptr;
  // An image without pixels still gets one byte, so a null result means failure and area[0] is a
  // real block to free.
  const uint64_t alloc = pixels > 0 ? pixels : 1;
  // Cleared memory makes packed and bilevel pixels white. With unfilled set the contents are
  // indeterminate, and the caller has to write each pixel before reading it.
  auto* buffer =
      static_cast<unsigned char*>(unfilled ? state->malloc_fn(alloc) : state->calloc_fn(1, alloc));
  if (buffer == nullptr) return nullptr;
  auto** area = static_cast<void**>(state->malloc_fn(pointers));
  if (area == nullptr) {
    state->free_fn(buffer);
    return nullptr;
  }
  // Set outside the loop so that an image of height 0 still keeps hold of its buffer for release.
  area[0] = buffer;
  for (int32_t i = 1; i < height; ++i)
    area[i] = buffer + static_cast<uint64_t>(i) * row_bytes;
  return area;
}

// The unfilled flag must be gone by now: 0x81 is 129 and would be refused, although tag 1 is
// valid.
bool validTag(uint16_t tag) { return (tag >= 1 && tag <= 9) || tag == VEK_TAG_PACKED; }

} // namespace

// The 0 for the packed tag is relied on: getAreaAndSize uses it to refuse images that are not of
// an element type.
size_t VekImage_elementSize(uint16_t tag) { return tag >= 1 && tag <= 9 ? kElementSizes[tag] : 0; }

// Finds the row by its number, then steps from the first stored column: with tag 3 and col_offset
// 10, column 12 is (12 - 10) * 3 = 6 bytes into the row. Neither coordinate is range-checked.
void* VekImage_element(const VekImage* im, int32_t c, int32_t r) {
  auto* row = static_cast<unsigned char*>(VekImage_row(im, r));
  return row + (static_cast<int64_t>(c) - im->header.col_offset) *
                   static_cast<int64_t>(VekImage_elementSize(im->header.tag));
}

// The offsets are unused because row pointers address the first stored element, not column 0. A
// negative width is refused before the cast would turn it into a huge one.
void** VekImage_newRows(Vek_State* state, int32_t width, int32_t height, int32_t, int32_t,
                        size_t el_size, uint8_t unfilled) {
  if (state == nullptr || width < 0) return nullptr;
  uint64_t row_bytes;
  if (__builtin_mul_overflow(static_cast<uint64_t>(width), el_size, &row_bytes)) return nullptr;
  return newArea(state, height, row_bytes, unfilled);
}

void** VekImage_newPackedRows(int32_t width, int32_t height, int32_t, int32_t, uint8_t unfilled,
                              Vek_State* state) {
  if (state == nullptr || width < 0) return nullptr;
  // Rows are rounded up to whole words: width 33 needs 2 words, so 8 bytes.
  return newArea(state, height, 4 * static_cast<uint64_t>(VekImage_wordsPerRow(width)), unfilled);
}

// Allocates the pointer array only; on failure the buffer is left as it was and still belongs to
// the caller.
void** VekImage_rowPointers(int32_t, int32_t height, uint32_t* buffer, int32_t words_per_row,
                            int32_t, int32_t, Vek_State* state) {
  if (state == nullptr || height < 0 || words_per_row < 0) return nullptr;
  const uint64_t pointers = (height > 0 ? static_cast<uint64_t>(height) : 1) * sizeof(void*);
  if (pointers > VEK_MAX_IMAGE_BYTES) return nullptr;
  auto** area = static_cast<void**>(state->malloc_fn(pointers));
  if (area == nullptr) return nullptr;
  area[0] = buffer;
  // The step counts 32-bit words, not bytes, because of the buffer's type: with 2 words per row,
  // row 3 starts 6 words (24 bytes) in.
  for (int32_t i = 1; i < height; ++i)
    area[i] = buffer + static_cast<uint64_t>(i) * static_cast<uint64_t>(words_per_row);
  return area;
}

void VekImage_freeArea(Vek_State* state, void** area, int32_t, int32_t, size_t) {
  if (state == nullptr || area == nullptr) return;
  // The buffer goes first, since its address is read from the array freed next.
  state->free_fn(area[0]);
  state->free_fn(area);
}

// Separates the flag from the tag, allocates the record and then its area, and writes *out only on
// success, so a failed call leaves nothing for the caller to free.
int VekImage_newOffset(Vek_State* state, uint16_t tag, int32_t width, int32_t height,
                       int32_t col_offset, int32_t row_offset, VekImage** out) {
  static const char kFunc[] = "VekImage_newOffset";
  if (state == nullptr) return VEK_ERR_PARAM;
  VEK_ASSERT(state, kFunc, out != NULL);
  // The flag shares no bit with a valid tag: 0x81 splits into tag 1 and the flag, 0xE4 into tag
  // 100 and the flag.
  const uint8_t unfilled = (tag & VEK_TAG_UNFILLED) ? 1 : 0;
  tag = static_cast<uint16_t>(tag & ~VEK_TAG_UNFILLED);
  if (!validTag(tag)) return VEK_REPORT(state, kFunc, VEK_ERR_COMMAND_LINE);
  if (width < 0 || height < 0) return VEK_REPORT(state, kFunc, VEK_ERR_PARAM);
  auto* im = static_cast<VekImage*>(state->malloc_fn(sizeof(VekImage)));
  if (im == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
  // The packed case is decided first, as tag 100 would index past the end of kElementSizes.
  void** area = tag == VEK_TAG_PACKED
                    ? VekImage_newPackedRows(width, height, col_offset, row_offset, unfilled, state)
                    : VekImage_newRows(state, width, height, col_offset, row_offset,
                                       kElementSizes[tag], unfilled);
  // Null covers both a size over the budget and a failed allocation.
  if (area == nullptr) {
    state->free_fn(im);
    return VEK_REPORT(state, kFunc, VEK_ERR_INSUFFICIENT_MEMORY);
  }
  im->area = area;
  im->header.width = width;
  im->header.height = height;
  // This is the packed distance for element types as well. A grey image of width 33 gets 8 here
  // while its rows lie 33 bytes apart, so element code must use the row pointers or width times
  // element size.
  im->header.bytes_per_row = VekImage_wordsPerRow(width) * 4;
  im->header.col_offset = col_offset;
  im->header.row_offset = row_offset;
  im->header.tag = tag;
  im->header.comment = nullptr;
  im->header.state = state;
  *out = im;
  return 0;
}

int VekImage_new(Vek_State* state, uint16_t tag, int32_t width, int32_t height, VekImage** out) {
  int rc = VekImage_newOffset(state, tag, width, height, 0, 0, out);
  if (rc != 0) return VEK_REPORT(state, "VekImage_new", rc);
  return 0;
}

int VekImage_wrap(Vek_State* state, uint32_t* buffer, int32_t width, int32_t height,
                  int32_t words_per_row, VekImage** out) {
  static const char kFunc[] = "VekImage_wrap";
  if (state == nullptr) return VEK_ERR_PARAM;
  VEK_ASSERT(state, kFunc, out != NULL);
  // Rows may be wider than needed: width 40 takes 2 words, and 3 are accepted. The upper bound
  // keeps 4 * words_per_row within int32_t.
  if (width < 0 || height < 0 || words_per_row < VekImage_wordsPerRow(width) ||
      words_per_row > INT32_MAX / 4)
    return VEK_REPORT(state, kFunc, VEK_ERR_PARAM);
  // A null buffer is accepted only when there are no rows or no words in them.
  if (buffer == nullptr && height > 0 && words_per_row > 0)
    return VEK_REPORT(state, kFunc, VEK_ERR_NULL_POINTER);
  auto* im = static_cast<VekImage*>(state->malloc_fn(sizeof(VekImage)));
  if (im == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
  void** area = VekImage_rowPointers(width, height, buffer, words_per_row, 0, 0, state);
  if (area == nullptr) {
    state->free_fn(im);
    return VEK_REPORT(state, kFunc, VEK_ERR_NULL_POINTER);
  }
  im->area = area;
  im->header.width = width;
  im->header.height = height;
  // Keeps the caller's spacing, which may exceed the minimum; VekImage_dup_ compares it with that
  // of the copy.
  im->header.bytes_per_row = 4 * words_per_row;
  im->header.col_offset = 0;
  im->header.row_offset = 0;
  im->header.tag = VEK_TAG_PACKED;
  im->header.comment = nullptr;
  im->header.state = state;
  *out = im;
  return 0;
}

int VekImage_unwrap(VekImage* image, uint32_t** out_buffer) {
  if (image == nullptr) return 0;
  // Taken out first because the state is still needed to free the record that holds it.
  Vek_State* state = image->header.state;
  // The buffer is not freed even when out_buffer is NULL; the caller must then already hold its
  // address.
  if (out_buffer != nullptr) *out_buffer = static_cast<uint32_t*>(image->area[0]);
  if (image->header.comment != nullptr) state->free_fn(image->header.comment);
  state->free_fn(image->area);
  state->free_fn(image);
  return 0;
}

int VekImage_free(VekImage* image) {
  static const char kFunc[] = "VekImage_free";
  if (image == nullptr) return 0;
  Vek_State* state = image->header.state;
  if (image->header.comment != nullptr) state->free_fn(image->header.comment);
  // The error return below leaves the record in place, so it must not keep a pointer to freed
  // text.
  image->header.comment = nullptr;
  // Packed images are released here because getAreaAndSize refuses their tag.
  if (image->header.tag == VEK_TAG_PACKED) {
    state->free_fn(image->area[0]);
    state->free_fn(image->area);
    state->free_fn(image);
    return 0;
  }
  void** area = nullptr;
  size_t el_size = 0;
  int rc = getAreaAndSize(image, &image->header, &area, &el_size, state);
  if (rc != 0) return VEK_REPORT(state, kFunc, rc);
  const int32_t col_offset = image->header.col_offset;
  const int32_t row_offset = image->header.row_offset;
  state->free_fn(image);
  VekImage_freeArea(state, area, col_offset, row_offset, el_size);
  return 0;
}

int getAreaAndSize(const VekImage* im, const VekImage_Header* header, void*** areaPtr,
                   size_t* el_size, Vek_State* state) {
  static const char kFunc[] = "getAreaAndSize";
  // The expressions are the texts of the assertion messages.
  // clang-format off
  VEK_ASSERT(state, kFunc, im != (void *)NULL);
  VEK_ASSERT(state, kFunc, header != (VekImage_Header *)NULL);
  VEK_ASSERT(state, kFunc, areaPtr != (void ***)NULL);
  VEK_ASSERT(state, kFunc, el_size != (size_t *)NULL);
  // clang-format on
  size_t size = VekImage_elementSize(header->tag);
  if (size == 0) return VEK_REPORT_MSG(state, kFunc, VEK_ERR_CONSISTENCY, "bad image tag");
  *areaPtr = im->area;
  *el_size = size;
  return 0;
}

// Makes a copy with the same tag, size and offsets in the source's state. copy_comment takes
// effect only for element-type images. *out is written last, after each step has succeeded.
int VekImage_dup_(const VekImage* image, uint8_t copy_comment, VekImage** out) {
  if (image == nullptr) return VEK_ERR_PARAM;
  Vek_State* state = image->header.state;
  VEK_ASSERT(state, "VekImage_dup_", out != NULL);
  const VekImage_Header& h = image->header;
  VekImage* copy = nullptr;
  if (h.tag == VEK_TAG_PACKED) {
    static const char kFunc[] = "VekImage_dup_";
    int rc = VekImage_newOffset(state, VEK_TAG_PACKED | VEK_TAG_UNFILLED, h.width, h.height,
                                h.col_offset, h.row_offset, &copy);
    if (rc != 0) return VEK_REPORT(state, kFunc, rc);
    const uint64_t row_bytes = static_cast<uint64_t>(copy->header.bytes_per_row);
    // A wrapped source may have wider rows. With width 40 and 3 words per row, the source distance
    // is 12 bytes and the copy's is 8, so rows are copied one by one, 8 bytes each, without the
    // extra word.
    if (static_cast<uint64_t>(h.bytes_per_row) == row_bytes) {
      if (h.height > 0) std::memcpy(copy->area[0], image->area[0], row_bytes * h.height);
    } else {
      for (int32_t i = 0; i < h.height; ++i)
        std::memcpy(copy->area[i], image->area[i], row_bytes);
    }
    *out = copy;
    return 0;
  }
  static const char kFunc[] = "VekImage_unp_Dup_";
  int rc = VekImage_newOffset(state, static_cast<uint16_t>(h.tag | VEK_TAG_UNFILLED), h.width,
                              h.height, h.col_offset, h.row_offset, &copy);
  if (rc != 0) return VEK_REPORT(state, kFunc, rc);
  // Element rows lie without gaps, so one block covers them. The product cannot overflow, as the
  // creation above accepted the same size.
  const uint64_t bytes = static_cast<uint64_t>(h.width) * static_cast<uint64_t>(h.height) *
                         VekImage_elementSize(h.tag);
  if (bytes > 0) std::memcpy(copy->area[0], image->area[0], bytes);
  if (copy_comment && h.comment != nullptr) {
    rc = VekImage_unp_SetComment_(copy, h.comment);
    if (rc != 0) {
      VekImage_free(copy);
      return VEK_REPORT(state, kFunc, VEK_ERR_INSUFFICIENT_MEMORY);
    }
  }
  *out = copy;
  return 0;
}

// Replaces the comment with a private copy of the text, or removes it when text is NULL. The new
// copy is made before the old one is freed, so a failed allocation keeps the old comment and text
// may even be the image's current comment.
int VekImage_unp_SetComment_(VekImage* image, const char* text) {
  static const char kFunc[] = "VekImage_unp_SetComment_";
  if (image == nullptr) return VEK_ERR_PARAM;
  Vek_State* state = image->header.state;
  char* copy = nullptr;
  if (text != nullptr) {
    const size_t n = std::strlen(text) + 1;
    copy = static_cast<char*>(state->malloc_fn(n));
    if (copy == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_INSUFFICIENT_MEMORY);
    std::memcpy(copy, text, n);
  }
  if (image->header.comment != nullptr) state->free_fn(image->header.comment);
  image->header.comment = copy;
  return 0;
}
