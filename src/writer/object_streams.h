// Packing objects into object streams of at most 100 members (only written together with a
// cross-reference stream).
#pragma once

#include <cstdint>

namespace varnel {

struct PDFDOC;
struct PDFOSTREAM;
struct XREFENTRY;

inline constexpr int32_t kObjStmMembers = 100;
// In a linearised write, packed first-page objects sort after the hint stream and packed
// objects of the main part after the main cross-reference stream: each cross-reference
// stream lists its compressed entries after all others.
inline constexpr int32_t kKindPackedFirstPage = 18;
inline constexpr int32_t kSectionPackedMain = 950000000;

// The builder's state while members are assigned and written.
struct OBJSTMBUILDER {
  XREFENTRY* current = nullptr; // the object stream being filled; null when none is open
  int32_t number = 0;           // its object number
  int32_t members = 0;
  PDFOSTREAM* header = nullptr; // "number offset " pairs
  PDFOSTREAM* body = nullptr;   // the members' syntax
  // Linearised: a stream holds members of one group and kind only and takes both, so that
  // it stands where its members would.
  bool linearised = false;
};

// Chooses the eligible objects (no streams, pages, catalog, /Encrypt or object streams; only
// objects the order placed), makes the object streams, renumbers, and writes each member into
// its stream; the streams' data stay in memory. Members' strings are not encrypted on their
// own (the stream is, as a whole, when it is written). In a linearised write each stream takes
// the place of its members in the order and the members move behind (see above).
void build_object_streams(PDFDOC& doc, bool linearised);

// Puts one eligible object into the current object stream, opening a new one when needed.
void objstm_assign(PDFDOC& doc, OBJSTMBUILDER& b, XREFENTRY& e);
// Writes one member into its stream's header and body and gives it its packed offset
// (-(stream number * 256) + index). UNDEFINEDRESULT when the member or its stream has no
// number in the output.
void objstm_write_member(PDFDOC& doc, OBJSTMBUILDER& b, XREFENTRY& e);
// Completes the current stream: /N, /First, data (Flate-compressed when that pays).
void objstm_finish(OBJSTMBUILDER& b);
// Deletes the builder's streams, if any (when a failure unwinds).
void objstm_builder_release(OBJSTMBUILDER& b);

} // namespace varnel
