// Segment dispatch by type.
#include "jbig2/jbig2/jb2_dispatch.h"

#include <cstdio>

#include "jbig2/err/vek_state.h"
#include "jbig2/image/vek_image.h"
#include "jbig2/jbig2/jb2_extension.h"
#include "jbig2/jbig2/jb2_genreg_dec.h"
#include "jbig2/jbig2/jb2_halftone_dec.h"
#include "jbig2/jbig2/jb2_huffman.h"
#include "jbig2/jbig2/jb2_pageinfo.h"
#include "jbig2/jbig2/jb2_refinement_dec.h"
#include "jbig2/jbig2/jb2_symdict_dec.h"
#include "jbig2/jbig2/jb2_textreg_dec.h"

// Routes a segment to the code for its type through four 64-entry tables indexed by the low six
// bits of the type. A null entry means that the type has no such function: decoding and rendering
// report that as an error, while freeing just moves on. Decoding lays a limited source over the
// caller's source so that the decoder cannot run past the segment's data, then closes it, which
// hands unread bytes back and yields the count of bytes used. The segment record carries the
// results on to the render and free functions.
#define VEK_FILE "jbig2/jbig2/jb2_dispatch"

namespace {

// Adapts a decoder without a referred-segment list to the Jb2DecodeFn signature. F is a template
// argument, so each instance is a plain function whose address can stand in the table.
template <int (*F)(Jb2File*, Jb2DataSource*, Jb2Segment*)>
int withoutReferred(Jb2File* file, Jb2DataSource* source, Jb2Segment* segment, Jb2Segment**) {
  return F(file, source, segment);
}

// Accepts the segment without reading it: the consumed count is 0 and the source stays at the
// start of the data, so moving on to the next segment takes a skip of data_length bytes by the
// caller.
int decodeProfiles(Jb2File*, Jb2DataSource*, Jb2Segment*, Jb2Segment**) { return 0; }

int decodeTables(Jb2File* file, Jb2DataSource* source, Jb2Segment* segment, Jb2Segment**) {
  Vek_State* state = file != nullptr ? file->state : source->state;
  // Cleared first so that a failure before the table is stored does not leave a stale pointer in
  // the record.
  segment->part.table = nullptr;
  VEK_PASS(state, "jb2DecodeHuffTable",
           jb2DecodeHuffTableData(source, segment->data_length, state, &segment->part.table));
  return 0;
}

int freeTables(Jb2Segment* segment, Vek_State* state) {
  jhtFreeTable(segment->part.table, state);
  segment->part.table = nullptr;
  return 0;
}

constexpr Jb2DecodeFn kDecodeGeneric = withoutReferred<jb2DecodeGenReg>;
constexpr Jb2DecodeFn kDecodeHTDict = withoutReferred<jb2DecodeHTDict>;

} // namespace

// The position in the list is the segment type, so an entry added or dropped shifts all that
// follow it. Types 4, 6 and 7 share one decoder, and so do 20, 22 and 23, then 36, 38 and 39, then
// 40, 42 and 43.
const Jb2DecodeFn jb2DecodeTable[64] = {
    // 0 to 35: symbol dictionaries, text, pattern dictionaries and halftone regions come with
    // their own decoders.
    jb2DecodeSymDict,
    nullptr,
    nullptr,
    nullptr,
    jb2DecodeSymReg,
    nullptr,
    jb2DecodeSymReg,
    jb2DecodeSymReg,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    kDecodeHTDict,
    nullptr,
    nullptr,
    nullptr,
    jb2DecodeHTReg,
    nullptr,
    jb2DecodeHTReg,
    jb2DecodeHTReg,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    kDecodeGeneric,
    nullptr,
    kDecodeGeneric,
    kDecodeGeneric, // 36 to 39
    jb2DecodeGenRefReg,
    nullptr,
    jb2DecodeGenRefReg,
    jb2DecodeGenRefReg, // 40 to 43: refinement regions
    nullptr,
    nullptr,
    nullptr,
    nullptr,                            // 44 to 47
    withoutReferred<jb2DecodePageInfo>, // 48
    withoutReferred<jb2DecodeEOPage>,   // 49
    withoutReferred<jb2DecodeEOStripe>, // 50
    withoutReferred<jb2DecodeEOFile>,   // 51
    decodeProfiles,                     // 52
    decodeTables,                       // 53: tables
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,                             // 54 to 61
    withoutReferred<jb2DecodeExtension>, // 62
    nullptr,                             // 63
};

// Must have an entry for each type whose decoder leaves something allocated in the record. Types
// 48 to 52 have none, so jb2FreeSegment releases just the common parts for them.
const Jb2FreeFn jb2FreeTable[64] = {
    jb2FreeSymDict,
    nullptr,
    nullptr,
    nullptr,
    jb2FreeSymReg,
    nullptr,
    jb2FreeSymReg,
    jb2FreeSymReg,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    jb2FreeHTDict,
    nullptr,
    nullptr,
    nullptr,
    jb2FreeHTReg,
    nullptr,
    jb2FreeHTReg,
    jb2FreeHTReg,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    jb2FreeGenReg,
    nullptr,
    jb2FreeGenReg,
    jb2FreeGenReg, // 36 to 39
    jb2FreeGenRefReg,
    nullptr,
    jb2FreeGenRefReg,
    jb2FreeGenRefReg,
    nullptr,
    nullptr,
    nullptr,
    nullptr, // 40 to 47
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    freeTables, // 48 to 53
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr, // 54 to 61
    jb2FreeExtensionSegment,
    nullptr, // 62, 63
};

// Only 44 entries are written out; the language fills 44 to 63 with null.
const Jb2RenderFn jb2RenderTable[64] = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    jb2RenderSymReg,
    nullptr,
    jb2RenderSymReg,
    jb2RenderSymReg,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    jb2RenderHTReg,
    nullptr,
    jb2RenderHTReg,
    jb2RenderHTReg,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    jb2RenderGenReg,
    nullptr,
    jb2RenderGenReg,
    jb2RenderGenReg,    // 36 to 39
    jb2RenderGenRefReg, // 40
    nullptr,
    jb2RenderGenRefReg, // 42
    jb2RenderGenRefReg, // 43
};

// Types 4, 20 and 40 are null here but not in jb2RenderTable, so jb2RenderRegion takes them and
// jb2RenderRegionIntoPage reports them. Entries 44 to 63 are null by default.
const Jb2RenderIntoPageFn jb2RenderIntoPageTable[64] = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    jb2RenderSymRegIntoPage,
    jb2RenderSymRegIntoPage,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    jb2RenderHTRegIntoPage,
    jb2RenderHTRegIntoPage,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    jb2RenderGenRegIntoPage,
    nullptr,
    jb2RenderGenRegIntoPage,
    jb2RenderGenRegIntoPage,
    nullptr,
    nullptr,
    jb2RenderGenRefRegIntoPage, // 42
    jb2RenderGenRefRegIntoPage, // 43
};

// --- Limited source -------------------------------------------------------------------------

namespace {

// Exposes the next stretch of the parent's buffer without copying it. The parent's position moves
// past the whole window at once, before the bytes are read, so the parent must not be read or
// refilled by others while the limited source is open.
void takeWindow(Jb2LimitedSource* limited) {
  Jb2DataSource* parent = limited->parent;
  const uint64_t have = parent->end - parent->position;
  const uint64_t n = have < limited->left ? have : limited->left;
  limited->source.buffer = parent->buffer + parent->position;
  limited->source.end = n;
  limited->source.position = 0;
  parent->position += n;
  limited->left -= n;
  limited->taken += n;
}

// Supplies the next window once the current one is used up. The spent limit gives the same error
// as the real end of the input, so a decoder needs no special case for the end of its segment.
int limitedRefill(Jb2DataSource* source) {
  auto* limited = static_cast<Jb2LimitedSource*>(source->user);
  Jb2DataSource* parent = limited->parent;
  if (limited->left == 0) return VEK_ERR_FILE_LENGTH;
  if (parent->position >= parent->end) {
    if (parent->refill == nullptr) return VEK_ERR_FILE_LENGTH;
    int rc = parent->refill(parent);
    if (rc != 0) return rc;
    // A refill that succeeds but brings no bytes counts as the end; otherwise the reader would get
    // an empty window with a success code.
    if (parent->position >= parent->end) return VEK_ERR_FILE_LENGTH;
  }
  takeWindow(limited);
  return 0;
}

} // namespace

// The refill function finds its state through source.user, which points back at this object, so
// the object must not be copied or moved while open. An empty parent buffer is fine: the first
// window is then empty and the first read refills.
void jb2OpenLimitedSource(Jb2LimitedSource* limited, Jb2DataSource* parent, uint64_t limit) {
  limited->parent = parent;
  limited->left = limit;
  limited->taken = 0;
  limited->source.refill = limitedRefill;
  limited->source.user = limited;
  limited->source.state = parent->state;
  takeWindow(limited);
}

// With a limit of 100 and 40 bytes buffered in the parent, the first window is 40 and the one
// after a refill 60. If 10 of those 60 are read, 50 go back to the parent and the result is 100 -
// 50 = 50.
uint64_t jb2CloseLimitedSource(Jb2LimitedSource* limited) {
  // The window is the tail of what was last taken from the parent's current buffer.
  const uint64_t unread = limited->source.end - limited->source.position;
  limited->parent->position -= unread;
  return limited->taken - unread;
}

// --- Dispatch -------------------------------------------------------------------------------

int jb2DecodeSegmentCounted(Jb2File* file, Jb2DataSource* source, Jb2Segment* segment,
                            Jb2Segment** referred, uint64_t* consumed) {
  static const char kFunc[] = "jb2DecodeSegment";
  Vek_State* state = file != nullptr ? file->state : source->state;
  if (consumed != nullptr) *consumed = 0;
  // The mask keeps the index within the table whatever the upper bits hold: 0x46 selects entry 6.
  Jb2DecodeFn decode = jb2DecodeTable[segment->type & 0x3F];
  if (decode == nullptr) {
    char message[32];
    // The text is 17 characters, so even a ten-digit number fits with its zero: 17 + 10 + 1 = 28
    // of 32.
    std::snprintf(message, sizeof message, "bad segment type %u", segment->type);
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, message);
  }
  const bool unknown = segment->data_length == JB2_UNKNOWN_LENGTH;
  if (unknown && segment->type != JB2_SEG_GENERIC_IMMEDIATE &&
      segment->type != JB2_SEG_GENERIC_LOSSLESS && segment->type != JB2_SEG_GENERIC_INTERMEDIATE)
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, "segment of unknown data length");
  Jb2LimitedSource limited;
  // An unknown length becomes a limit that is never reached in practice, leaving the decoder to
  // find the end itself.
  jb2OpenLimitedSource(&limited, source, unknown ? UINT64_MAX : segment->data_length);
  int rc = decode(file, &limited.source, segment, referred);
  // Closed before rc is looked at, so the parent's position and the consumed count are also set
  // when the decoder fails.
  const uint64_t used = jb2CloseLimitedSource(&limited);
  if (consumed != nullptr) *consumed = used;
  if (rc != 0) return VEK_REPORT(state, kFunc, rc);
  return 0;
}

int jb2DecodeSegment(Jb2File* file, Jb2DataSource* source, Jb2Segment* segment,
                     Jb2Segment** referred) {
  return jb2DecodeSegmentCounted(file, source, segment, referred, nullptr);
}

// Works in two stages: first the parts common to all records, each cleared once freed, then the
// data of the type through jb2FreeTable. The result is that of the type's function, or 0 if it has
// none.
int jb2FreeSegment(Jb2Segment* segment, Vek_State* state) {
  if (segment->referred != nullptr) state->free_fn(segment->referred);
  if (segment->retain_flags != nullptr) state->free_fn(segment->retain_flags);
  segment->referred = nullptr;
  segment->retain_flags = nullptr;
  // An image the record does not own is left alone, pointer included, since someone else frees it.
  if (jb2IsRegionType(segment->type) && segment->owns_image && segment->image != nullptr) {
    VekImage_free(segment->image);
    segment->image = nullptr;
    segment->owns_image = 0;
  }
  Jb2FreeFn release = jb2FreeTable[segment->type & 0x3F];
  if (release != nullptr) return release(segment, state);
  return 0;
}

int jb2RenderRegion(Jb2File* file, Jb2Segment* segment) {
  Jb2RenderFn render = jb2RenderTable[segment->type & 0x3F];
  if (render == nullptr)
    return VEK_REPORT_MSG(file->state, "jb2RenderRegion", VEK_ERR_COMPRESSION, "bad segment type");
  VEK_PASS(file->state, "jb2RenderRegion", render(file, segment));
  return 0;
}

int jb2RenderRegionIntoPage(Jb2File* file, Jb2Segment* segment, VekImage* page) {
  Jb2RenderIntoPageFn render = jb2RenderIntoPageTable[segment->type & 0x3F];
  if (render == nullptr)
    return VEK_REPORT_MSG(file->state, "jb2RenderRegionIntoPage", VEK_ERR_COMPRESSION,
                          "bad segment type");
  VEK_PASS(file->state, "jb2RenderRegionIntoPage", render(file, segment, page));
  return 0;
}
