// Finding things in the document's file: the blank-insensitive keyword search in widening
// windows, the object-header check at a cross-reference offset (with the search that repairs
// a wrong offset), and the integer reader of classic cross-reference tables.
#pragma once

#include <cstdint>

#include "core/char_class.h"

namespace varnel {

struct PDFDOC;

// First window of a search, in bytes; each further window doubles and starts earlier by the
// previous one's length, so every window ends where the first one ended.
inline constexpr int64_t kFirstSearchWindow = 256;
// Windows allowed to the searches for "startxref" and for object headers.
inline constexpr int kSearchWindows = 256;

// Searches keyword from start with at most windows passes. A run of white space or comments in
// the file reads as one space of the keyword, leading zeros of numbers are skipped and a match
// must begin a word. 1 with lexer_input (= pdffile) just after the keyword, else 0. Every
// failed window counts in repair_counter, which rebuilds the cross-reference once and later
// stops the widening.
int find_keyword(PDFDOC& doc, int64_t start, const char* keyword, int windows);

// Checks the header "num gen obj" at offset (searching for it when it is not there) and, under
// a PDF/A target, the line ends around it. 1 with pdffile positioned after the header, 0 when
// it is found nowhere.
int check_object_header(PDFDOC& doc, int64_t offset, int32_t num, int32_t gen);

// The next decimal integer of lexer_input (white space skipped first, a leading '-' ignored,
// saturating at the 64-bit maximum) when white space or '%' follows it; else -1.
int64_t read_xref_integer(PDFDOC& doc);

// Counts one failed search in repair_counter: returns false when the search must give up
// (the cross-reference has been rebuilt and 64 more searches failed), after rebuilding the
// cross-reference first when the 64th failure comes before any rebuild.
bool count_failed_search(PDFDOC& doc);

} // namespace varnel
