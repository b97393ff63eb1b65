// The option list of SaveVarnel and the options record it fills.
//
// An item is a key, optionally followed by ":" and a value. The first pass (parse_options)
// fills VARNEL_OPTIONS; the items that act on an open document (attached files, image pages,
// metadata edits, owner password, magic comment, DoNotFix) are only recognised here and are
// applied by the drivers' second pass, which reads them again from items/item_count.
#pragma once

#include <cstdint>

#include "core/options_record.h"

namespace varnel {

// Stores the list in the record, then reads each item in order (later items override earlier
// ones) and applies the rules that tie the version range, the target and the cross-reference
// form together. A negative count or a null array counts as an empty list; null items are
// skipped. Unknown items are reported by key only. Never throws.
void parse_options(VARNEL_OPTIONS& options, int item_count, const char* const* items);

// Reads one image-settings value ("JPEG:40", "Average:150:300", ...) into settings; each form
// sets only its own fields.
void parse_image_setting(IMAGESETTINGS& settings, const char* value);

// When item begins with the whole key followed by ":" or the end of the item, returns the value
// (the text after ":", or the empty text at the end of the item); else null. Case-sensitive.
const char* match_option_key(const char* item, const char* key);

// A decimal number read as atoi reads it (leading white space, an optional sign, then digits;
// 0 when there are none), clamped to the range of the result instead of overflowing.
int32_t parse_option_int(const char* text);
int64_t parse_option_int64(const char* text);

// The operation a SaveVarnel call runs, first match wins: a conformance target, Linearize,
// any split setting, else the plain rewrite.
enum class Operation { ConvertToPDFA, Linearize, Split, Optimize };
Operation select_operation(const VARNEL_OPTIONS& options);

} // namespace varnel
