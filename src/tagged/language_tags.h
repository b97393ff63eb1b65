// The language-tag test of catalog /Lang and marked-content /Lang entries.
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

// Known primary language subtags, by their first two letters (a to z): bit 0 the two-letter
// subtag, bit n (1 to 26) the three-letter subtag whose third letter is the n-th letter
// (tagged/lang_subtags_data.cpp, made by scripts/make_lang_subtags.py).
extern const uint32_t kLanguageSubtagMasks[26][26];

// True for a string (references followed) holding a language tag: subtags of 1 to 8
// characters split at "-", the first of letters only and a known primary language subtag of
// 2 or 3 letters (case ignored), the others letters and digits. A string that begins FE FF is
// read as UTF-16BE: an odd length, or a unit above 0xFF, makes it invalid.
bool is_valid_lang(const PDFVALUE& value);

} // namespace varnel
