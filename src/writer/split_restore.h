// Writing every part of a split from one opened document: what the document is before the
// first part is recorded once, and after each part the cut and the writer's in-place changes
// are undone so that the next part starts from the document as read.
#pragma once

#include <cstdint>
#include <vector>

#include "core/document.h"

namespace varnel {

struct PDFDOC;
struct XREFSECTION;

struct SplitSnapshot {
  // How an entry is brought back to what it held before the first part, with its offset
  // and generation as the reader left them.
  enum class Restore : uint8_t {
    kLoadState, // not read yet: the load state again
    kCopy,      // read before: a fresh copy of the value as it was (the writer changes values
                // in place, the recorded one never reaches it)
    kReload,    // a stream read before: read again from the file (a stream record cannot be
                // shared by two dictionaries)
    kPage,      // a page: every cut gives it its value afresh
    kKeep,      // only keeps an old body alive (after a rebuild): left as it is
  };
  struct Entry {
    int64_t offset;
    int64_t state;
    int32_t generation;
    Restore how;
    Value value; // kCopy: the value as it was
  };
  struct Section {
    XREFSECTION* section;
    int32_t count;
    Value trailer; // a copy of the trailer as read, never handed to the writer
    std::vector<Entry> entries;
  };
  bool taken = false;
  std::vector<Section> sections;
  Value root;
  Value file_id; // the writer makes one for an input without
  int32_t object_count = 0;
  int32_t next_object_number = 0;
  uint32_t repair_counter = 0;
  int64_t startxref = 0;
  int32_t version_index = 0;
  int32_t page_count = 0;
  VARNEL_OPTIONS options{};
  TARGETFLAGS targets{};
};

// Whether the document can be brought back by reading its objects again: it has an input file
// and holds no object made in memory (attached files, image pages, metadata edits live only
// there). Records the document when it can; false leaves the snapshot untaken.
bool take_split_snapshot(PDFDOC& doc, SplitSnapshot& snap);

// Brings the document back to the snapshot: every entry to its recorded load state (cached
// values, write fields and write positions dropped), the sections added since (new objects,
// numbers met only while writing) freed, trailers and document fields restored, the per-run
// state of the writer, the content checks and the fonts reset. False when that is not possible
// because the cross-reference data was rebuilt or changed shape since the snapshot: the caller
// must then open the document again.
bool restore_split_snapshot(PDFDOC& doc, SplitSnapshot& snap);

} // namespace varnel
