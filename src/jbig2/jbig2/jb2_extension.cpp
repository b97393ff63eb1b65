// Extension segments and the comment extension.
#include "jbig2/jbig2/jb2_extension.h"

#include <cstring>

#include "jbig2/adt/vek_adt_list.h"
#include "jbig2/err/vek_state.h"
#include "jbig2/jbig2/jb2_segment.h"

// Decodes and frees extension segments by looking up the leading 32-bit extension type in a small
// table of handlers. The one handler present reads zero-terminated strings in name and value pairs
// until an empty name, gathers them in a list and then moves them into two parallel arrays hung on
// the segment record. An unknown type is skipped or refused depending on its top bit. All memory
// comes from the state's allocation functions and must go back through the same state.
#define VEK_FILE "jbig2/jbig2/jb2_extension"

namespace {

struct ExtensionType {
  uint32_t type;
  int (*decode)(Jb2File*, Jb2DataSource*, Jb2Segment*);
  int (*release)(Jb2Segment*, Vek_State*);
};

// A new extension needs just a row here, with a release function that undoes its decode function.
const ExtensionType kExtensions[] = {
    {JB2_EXT_ASCII_COMMENT, decASCIIComment, freeASCIIComment},
};

const ExtensionType* findExtension(uint32_t type) {
  for (const ExtensionType& e : kExtensions)
    if (e.type == type) return &e;
  return nullptr;
}

// The file may be null, in which case the source's state is used for errors and memory.
Vek_State* stateOf(const Jb2File* file, const Jb2DataSource* source) {
  return file != nullptr ? file->state : source->state;
}

// Frees the elements first, as the nodes that lead to them go with the list. VekAdt_liFree alone
// leaves the elements, which decASCIIComment relies on when it keeps the strings.
void freeStrings(Vek_State* state, VekAdt_List* list) {
  for (VekAdt_ListNode* n = list->head; n != nullptr; n = n->next)
    state->free_fn(n->element);
  VekAdt_liFree(list);
}

constexpr uint64_t kBlock = 32;

} // namespace

// Collects the bytes in a 32-byte buffer, moves each full buffer to a list, and joins the pieces
// once the length is known. A string of 40 characters has 41 bytes with its zero: one block of 32
// in the list and 9 in the buffer. On failure *out stays null.
int getString(Jb2File* file, Jb2DataSource* source, char** out) {
  static const char kFunc[] = "getString";
  Vek_State* state = stateOf(file, source);
  *out = nullptr;
  VekAdt_List* blocks = nullptr;
  VEK_PASS(state, kFunc, VekAdt_liNew(&blocks, state));
  uint8_t buffer[kBlock];
  uint64_t fill = 0;
  uint64_t full = 0; // full blocks in the list
  int rc = 0;
  for (;;) {
    uint8_t b = 0;
    rc = jb2GetU8(source, &b);
    if (rc != 0) break;
    buffer[fill++] = b;
    // Tested before the full-buffer check, so the last piece, zero included, stays in the buffer
    // and fill is at least 1. A string of 31 characters ends with fill at 32 and no block in the
    // list.
    if (b == 0) break;
    if (fill == kBlock) {
      auto* block = static_cast<uint8_t*>(state->malloc_fn(kBlock));
      if (block == nullptr) {
        rc = VEK_ERR_NOMEM;
        break;
      }
      std::memcpy(block, buffer, kBlock);
      rc = VekAdt_liAdd(blocks, block, nullptr);
      if (rc != 0) {
        // The list did not take the block, so freeStrings below would miss it.
        state->free_fn(block);
        break;
      }
      ++full;
      fill = 0;
    }
  }
  char* text = nullptr;
  if (rc == 0) {
    text = static_cast<char*>(state->malloc_fn(full * kBlock + fill));
    if (text == nullptr) rc = VEK_ERR_NOMEM;
  }
  if (rc == 0) {
    uint64_t at = 0;
    for (VekAdt_ListNode* n = blocks->head; n != nullptr; n = n->next, at += kBlock)
      std::memcpy(text + at, n->element, kBlock);
    std::memcpy(text + at, buffer, fill);
  }
  // Reached on success and failure alike; the joined text is a separate copy.
  freeStrings(state, blocks);
  if (rc != 0) return VEK_REPORT(state, kFunc, rc);
  *out = text;
  return 0;
}

// The comment is attached to the segment only when complete, so after a failure the record holds
// null and there is nothing for the caller to free.
int decASCIIComment(Jb2File* file, Jb2DataSource* source, Jb2Segment* segment) {
  static const char kFunc[] = "decASCIIComment";
  Vek_State* state = stateOf(file, source);
  segment->part.extension.comment = nullptr;
  auto* comment = static_cast<Jb2Comment*>(state->calloc_fn(1, sizeof(Jb2Comment)));
  if (comment == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
  VekAdt_List* strings = nullptr;
  int rc = VekAdt_liNew(&strings, state);
  if (rc != 0) {
    state->free_fn(comment);
    return VEK_REPORT(state, kFunc, rc);
  }
  for (;;) {
    char* name = nullptr;
    rc = getString(file, source, &name);
    if (rc != 0) break;
    // An empty name ends the list and has no value after it. An empty value is allowed.
    if (name[0] == 0) {
      state->free_fn(name);
      break;
    }
    char* value = nullptr;
    rc = getString(file, source, &value);
    if (rc != 0) {
      state->free_fn(name);
      break;
    }
    rc = VekAdt_liAdd(strings, name, nullptr);
    if (rc != 0) {
      state->free_fn(name);
      state->free_fn(value);
      break;
    }
    rc = VekAdt_liAdd(strings, value, nullptr);
    if (rc != 0) {
      // The name is already in the list and is freed with it; only the value has no owner yet.
      state->free_fn(value);
      break;
    }
  }
  const int32_t count = strings->count / 2;
  // With no pairs both arrays stay null from calloc, which the free function allows for.
  if (rc == 0 && count > 0) {
    comment->names = static_cast<char**>(state->malloc_fn(count * sizeof(char*)));
    comment->values = static_cast<char**>(state->malloc_fn(count * sizeof(char*)));
    if (comment->names == nullptr || comment->values == nullptr) rc = VEK_ERR_NOMEM;
  }
  if (rc != 0) {
    if (comment->names) state->free_fn(comment->names);
    if (comment->values) state->free_fn(comment->values);
    state->free_fn(comment);
    freeStrings(state, strings);
    return VEK_REPORT(state, kFunc, rc);
  }
  int32_t i = 0;
  // Stepping two nodes at a time is sound because success means that each name was followed by its
  // value.
  for (VekAdt_ListNode* n = strings->head; n != nullptr; n = n->next->next, ++i) {
    comment->names[i] = static_cast<char*>(n->element);
    comment->values[i] = static_cast<char*>(n->next->element);
  }
  comment->count = count;
  // Drops the list but not the strings, which now belong to the comment.
  VekAdt_liFree(strings);
  segment->part.extension.comment = comment;
  return 0;
}

int freeASCIIComment(Jb2Segment* segment, Vek_State* state) {
  Jb2Comment* comment = segment->part.extension.comment;
  if (comment == nullptr) return 0;
  for (int32_t i = 0; i < comment->count; ++i) {
    state->free_fn(comment->names[i]);
    state->free_fn(comment->values[i]);
  }
  if (comment->names) state->free_fn(comment->names);
  if (comment->values) state->free_fn(comment->values);
  state->free_fn(comment);
  // Cleared so that a second call finds null and returns at once.
  segment->part.extension.comment = nullptr;
  return 0;
}

int jb2DecodeExtension(Jb2File* file, Jb2DataSource* source, Jb2Segment* segment) {
  static const char kFunc[] = "jb2DecodeExtension";
  Vek_State* state = stateOf(file, source);
  uint32_t type = 0;
  if (jb2GetU32(source, &type) != 0) return VEK_REPORT(state, kFunc, VEK_ERR_FILE_LENGTH);
  segment->part.extension.extension_type = type;
  // Stays null for a skipped extension, which is how jb2FreeExtensionSegment knows that there is
  // nothing to release.
  segment->part.extension.comment = nullptr;
  const ExtensionType* e = findExtension(type);
  if (e == nullptr && (type & 0x80000000u) == 0 && segment->data_length != JB2_UNKNOWN_LENGTH &&
      segment->data_length >= 4) {
    // An extension that is not necessary to decode the page (such as a Unicode comment) is
    // passed over.
    uint8_t scratch[256];
    // The 4 bytes of the type are already read. A data length of 600 leaves 596, read as 256, 256
    // and 84.
    for (uint64_t left = segment->data_length - 4; left > 0;) {
      const uint64_t n = left < sizeof scratch ? left : sizeof scratch;
      if (dsRead(source, n, scratch, nullptr) != 0)
        return VEK_REPORT(state, kFunc, VEK_ERR_FILE_LENGTH);
      left -= n;
    }
    return 0;
  }
  // Here the type is unknown and either its top bit is set or the length gives no usable count to
  // skip.
  if (e == nullptr)
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, "unrecognised segment type");
  VEK_PASS(state, kFunc, e->decode(file, source, segment));
  return 0;
}

int jb2FreeExtensionSegment(Jb2Segment* segment, Vek_State* state) {
  const ExtensionType* e = findExtension(segment->part.extension.extension_type);
  if (e == nullptr && segment->part.extension.comment == nullptr) return 0; // passed over
  if (e == nullptr)
    return VEK_REPORT_MSG(state, "jb2FreeExtensionSegment", VEK_ERR_SEGMENT,
                          "freeing unrecognised segment type");
  return e->release(segment, state);
}
