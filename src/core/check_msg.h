// Conformance findings: the CHECKMSG record handed to the host, the current location of a
// finding (CHECKLOC) and the one report sequence that counts, de-duplicates, throttles and
// delivers messages.
#pragma once

#include <cstdint>

#include "core/string_pool.h"
#include "varnel.h"

namespace varnel {

struct PDFDOC;

// Message flags.
inline constexpr uint32_t kMsgFixable = 0x01;    // counted as fixable
inline constexpr uint32_t kMsgFixApplied = 0x03; // a repair the fix gate allowed (fixable)
inline constexpr uint32_t kMsgError = 0x04;      // an error that stays
inline constexpr uint32_t kMsgObjectError = 0x08;
inline constexpr uint32_t kMsgNotCounted = 0x10; // a notice: no counter

// Content element kinds.
inline constexpr int32_t kElementText = 1;
inline constexpr int32_t kElementPath = 2;
inline constexpr int32_t kElementImage = 3;
inline constexpr int32_t kElementForm = 6;
inline constexpr int32_t kElementPlace = 11;
inline constexpr int32_t kElementContainer = 12;
inline constexpr int32_t kElementShading = 16;

// Element number parked while elements must not be counted (forms checked from resources,
// tiling patterns, glyph procedures): it stays negative as it advances.
inline constexpr int32_t kElementParked = -2000000000;

// Beyond this many delivered messages, repeats on other elements of the same finding are
// dropped; beyond the second, every message is.
inline constexpr int32_t kDeliveredCoarse = 100000;
inline constexpr int32_t kDeliveredMax = 200000;

// Where the current finding lies.
struct CHECKLOC {
  int32_t page;         // 0-based page index, -1 none
  int32_t element;      // content element number, -1 none
  int32_t element_kind; // kElement*, -1 none
  int32_t object;       // object number, 0 none
  int32_t generation;
  int32_t sub_index; // -1 none
  int32_t depth;     // nesting depth (trace indentation)
};

// After a document reset: page, element and element kind -1, the others 0.
void reset_check_loc(CHECKLOC& loc);

// Findings made while an object is read into a cache (a CMap stream): kept with the cached
// form and reported again at each later use, so that a later pass (the re-check after repair)
// counts them as well. Findings with texts, and those beyond the first few, are not kept.
struct CHECKRECORD {
  uint32_t flags;
  int32_t code;
  CHECKLOC loc;
};
inline constexpr int32_t kMaxCheckRecords = 4;
struct CHECKRECORDS {
  CHECKRECORD items[kMaxCheckRecords];
  int32_t count = 0;
};

// The log sink of a document: the host's log-text callback (copied when the document is
// opened; null sends nothing), the document's string set, which also holds the keys of the
// delivered check messages, and the record that findings go to while an object is cached.
struct LOGSINK {
  void (*callback)(const char* text) = nullptr;
  STRINGPOOL keys;
  CHECKRECORDS* recording = nullptr;
};

// Sends the log's findings to the record while it lives; the record in use before takes them
// as well when it ends (an object read inside another's reading).
class CheckRecording {
public:
  CheckRecording(LOGSINK& log, CHECKRECORDS& into);
  ~CheckRecording();
  CheckRecording(const CheckRecording&) = delete;
  CheckRecording& operator=(const CheckRecording&) = delete;

private:
  LOGSINK& log_;
  CHECKRECORDS& into_;
  CHECKRECORDS* outer_;
};

// Reports each recorded finding again at its recorded location.
void report_check_records(PDFDOC& doc, const CHECKRECORDS& records);

// The report sequence: PDF/X renumbering, counting, throttling, de-duplication and delivery to
// the host's on_check_message slot. Never throws.
void report_check_msg(PDFDOC& doc, uint32_t flags, int32_t code, const char* text1 = nullptr,
                      const char* text2 = nullptr, const char* text3 = nullptr,
                      const char* text4 = nullptr);

// Normalises the message (no element: element, kind and sub-index -1), builds its key and
// interns it in the document's key set; true when the key is new. A key that cannot be stored
// (no memory) counts as new.
bool check_msg_is_new(PDFDOC& doc, CHECKMSG& msg);

// The PDF/X numbering: 195+k and 205+k -> 415+k (k = 0..9), 285 and 286 -> 425.
int32_t fix_msg_code(int32_t code);

// element += 1, element kind := kind, sub-index := -1; traces the element under debug bit
// 0x800.
void next_content_element(CHECKLOC& loc, int32_t kind);

} // namespace varnel
