/*
 * Reports conformance findings to the host and drops repeats. report_check_msg builds the message
 * from the document's current location, counts it, then asks check_msg_is_new whether its key was
 * seen before the host callback runs. The keys live in the document's string pool, so what has
 * been seen is remembered across calls. While a CheckRecording is in scope, findings without text
 * are also copied to its record, and report_check_records later sends them through the same path.
 */
#include "core/check_msg.h"

#include <cstddef>
#include <cstring>

#include "core/c_locale.h"
#include "core/debug.h"
#include "core/document.h"
#include "core/host_callbacks.h"

namespace varnel {

// Hosts read the record by offset.
static_assert(sizeof(CHECKMSG) == 64, "CHECKMSG is 64 bytes");
static_assert(offsetof(CHECKMSG, code) == 4 && offsetof(CHECKMSG, page) == 8 &&
                  offsetof(CHECKMSG, element) == 12 && offsetof(CHECKMSG, element_kind) == 16 &&
                  offsetof(CHECKMSG, object) == 20 && offsetof(CHECKMSG, generation) == 24 &&
                  offsetof(CHECKMSG, sub_index) == 28 && offsetof(CHECKMSG, text) == 32,
              "CHECKMSG field offsets");

namespace {

// Longer texts are cut here, so findings that differ only past this length count as one.
constexpr size_t kKeySize = 1024;

const char* element_kind_name(int32_t kind, char* scratch, size_t size) {
  switch (kind) {
  case kElementText:
    return "Text";
  case kElementPath:
    return "Path";
  case kElementImage:
    return "Image";
  case kElementForm:
    return "Form";
  case kElementPlace:
    return "Place";
  case kElementContainer:
    return "Container";
  case kElementShading:
    return "Shading";
  default:
    c_snprintf(scratch, size, "type %d", kind);
    return scratch;
  }
}

// Appends the decimal form of v, zero-padded to width characters with the sign (as "%0*d").
char* append_decimal(char* p, int32_t v, int width) {
  // Ten digits are enough for 2147483648, the largest magnitude an int32_t can have.
  char digits[10];
  int n = 0;
  // Negated as unsigned, because the lowest int32_t has no positive counterpart.
  uint32_t u = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
  do {
    digits[n++] = char('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (v < 0) {
    *p++ = '-';
    --width;
  }
  // With width 3, 7 becomes 007 and -5 becomes -05.
  for (int pad = width - n; pad > 0; --pad)
    *p++ = '0';
  while (n > 0)
    *p++ = digits[--n];
  return p;
}

} // namespace

void reset_check_loc(CHECKLOC& loc) {
  loc.page = -1;
  loc.element = -1;
  loc.element_kind = -1;
  loc.object = 0;
  loc.generation = 0;
  loc.sub_index = 0;
  loc.depth = 0;
}

int32_t fix_msg_code(int32_t code) {
  if (code >= 195 && code <= 204) return code + 220;
  if (code >= 205 && code <= 214) return code + 210;
  if (code == 285 || code == 286) return 425;
  return code;
}

bool check_msg_is_new(PDFDOC& doc, CHECKMSG& msg) {
  // The change is made in the caller's message, so the host receives the normalised fields too; a
  // parked element number, being negative, ends up as -1.
  if (msg.element < 0 || msg.element_kind < 1) {
    msg.element = -1;
    msg.element_kind = -1;
    msg.sub_index = -1;
  }
  // "ERROR<flags>,<code, 3 digits at least>,<page>,<element>,<kind>,<object>,<generation>,
  // <sub index>", written by hand: a conversion makes this key for every finding it meets.
  char key[kKeySize];
  std::memcpy(key, "ERROR", 5);
  char* p = key + 5;
  p = append_decimal(p, static_cast<int32_t>(msg.flags), 1);
  const int32_t fields[7] = {msg.code,   msg.page,       msg.element,  msg.element_kind,
                             msg.object, msg.generation, msg.sub_index};
  for (int i = 0; i < 7; ++i) {
    *p++ = ',';
    p = append_decimal(p, fields[i], i == 0 ? 3 : 1);
  }
  size_t len = static_cast<size_t>(p - key); // at most 100 characters
  for (const char* text : msg.text) {
    // The first null ends the list, so a text after it takes no part in the key.
    if (!text) break;
    for (const char* p = "|"; *p && len < kKeySize - 1; ++p)
      key[len++] = *p;
    for (const char* p = text; *p && len < kKeySize - 1; ++p)
      key[len++] = *p;
  }
  key[len] = '\0';
  try {
    int added = 0;
    pool_intern(doc.log.keys, key, &added);
    return added != 0;
  } catch (...) {
    // Reporting never fails: a key that cannot be stored is taken as new.
    return true;
  }
}

void report_check_msg(PDFDOC& doc, uint32_t flags, int32_t code, const char* text1,
                      const char* text2, const char* text3, const char* text4) {
  CHECKRECORDS* rec = doc.log.recording;
  // The code is kept as it was passed in, since a replay comes through here again and is
  // renumbered then.
  if (rec && !text1 && rec->count < kMaxCheckRecords)
    rec->items[rec->count++] = CHECKRECORD{flags, code, doc.loc};

  if (doc.targets.any_pdfx) code = fix_msg_code(code);

  CHECKMSG msg;
  msg.flags = flags;
  msg.code = code;
  msg.page = doc.loc.page;
  msg.element = doc.loc.element;
  msg.element_kind = doc.loc.element_kind;
  msg.object = doc.loc.object;
  msg.generation = doc.loc.generation;
  msg.sub_index = code == 35 ? -1 : doc.loc.sub_index;
  msg.text[0] = text1;
  msg.text[1] = text2;
  msg.text[2] = text3;
  msg.text[3] = text4;

  // Counted before any suppression, so the result reflects every finding.
  if (!(flags & kMsgNotCounted)) {
    if (flags & kMsgFixable)
      ++doc.fixable;
    else
      ++doc.errors;
  }

  int32_t d = doc.delivered;
  if (d > kDeliveredMax) return;
  // Coarse keys are first stored past this threshold, so one more message for the same page,
  // object, code and texts can still get through before repeats on other elements are dropped.
  if (d > kDeliveredCoarse && msg.element_kind >= 1) {
    CHECKMSG coarse = msg;
    coarse.element = -1;
    coarse.element_kind = -1;
    coarse.sub_index = -1;
    if (!check_msg_is_new(doc, coarse)) return;
  }
  if (!check_msg_is_new(doc, msg)) return;
  if (msg.element >= 0) {
    // The same finding reported later without a location counts as seen.
    CHECKMSG unplaced = msg;
    // check_msg_is_new resets the kind and sub-index, so only page and element are cleared here;
    // the stored key matters, not the result.
    unplaced.page = -1;
    unplaced.element = -1;
    check_msg_is_new(doc, unplaced);
  }
  ++doc.delivered;
  host_callbacks().on_check_message(&msg);
}

namespace {

void add_records(CHECKRECORDS& to, const CHECKRECORDS& from) {
  for (int32_t i = 0; i < from.count && to.count < kMaxCheckRecords; ++i)
    to.items[to.count++] = from.items[i];
}

} // namespace

CheckRecording::CheckRecording(LOGSINK& log, CHECKRECORDS& into)
    : log_(log), into_(into), outer_(log.recording) {
  log.recording = &into;
}

CheckRecording::~CheckRecording() {
  // Scopes must end in the reverse order of their start, since each puts back the record it found.
  log_.recording = outer_;
  if (outer_) add_records(*outer_, into_);
}

void report_check_records(PDFDOC& doc, const CHECKRECORDS& records) {
  if (records.count == 0) return;
  // Each replay overwrites doc.loc, which report_check_msg reads, so the caller's location is put
  // back at the end.
  const CHECKLOC saved = doc.loc;
  for (int32_t i = 0; i < records.count; ++i) {
    const CHECKRECORD& r = records.items[i];
    doc.loc = r.loc;
    doc.loc.depth = saved.depth;
    report_check_msg(doc, r.flags, r.code);
  }
  doc.loc = saved;
}

void next_content_element(CHECKLOC& loc, int32_t kind) {
  loc.element += 1;
  loc.element_kind = kind;
  loc.sub_index = -1;
  // A parked number goes from -2000000000 to -1999999999 and stays untraced; -1 becomes 0, which
  // prints the page heading first.
  if (loc.element < 0 || !debug_bit(0x800)) return;
  if (loc.element == 0) debug_print("Page %d\n", loc.page);
  char tabs[64];
  int n = loc.depth + 1;
  if (n < 1) n = 1;
  if (n > 63) n = 63;
  std::memset(tabs, '\t', static_cast<size_t>(n));
  tabs[n] = '\0';
  char scratch[32];
  debug_print("%s%s (#%d)\n", tabs, element_kind_name(kind, scratch, sizeof scratch), loc.element);
}

} // namespace varnel
