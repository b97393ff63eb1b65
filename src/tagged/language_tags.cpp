/*
 * Tests a language tag in one pass over the string, byte by byte or in two-byte units, checking
 * each subtag as its end is reached and the first one against the table of known languages.
 */
#include "tagged/language_tags.h"

#include "core/resolve.h"

namespace varnel {

namespace {

constexpr int32_t kMaxSubtagLength = 8;

bool is_letter(uint32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(uint32_t c) { return c >= '0' && c <= '9'; }
uint32_t letter_index(uint32_t c) { return (c | 0x20) - 'a'; }

bool known_primary_subtag(const uint32_t* s, int32_t n) {
  if (n != 2 && n != 3) return false;
  // For "en" bit 0 of row e, column n is tested; for "eng" bit 7, as g has index 6. The caller
  // admits only letters to the first subtag, which keeps the indexes within 0 to 25.
  const uint32_t mask = kLanguageSubtagMasks[letter_index(s[0])][letter_index(s[1])];
  return (mask & (n == 2 ? 1u : 1u << (letter_index(s[2]) + 1))) != 0;
}

} // namespace

bool is_valid_lang(const PDFVALUE& value_in) {
  Value value(value_in);
  resolve_ref(value);
  if (value.type() != PDF_STRING || !value->u.string) return false;
  const PDFSTRING* s = value->u.string;
  const bool utf16 = s->length >= 2 && s->data[0] == 0xFE && s->data[1] == 0xFF;
  if (utf16 && (s->length & 1)) return false;
  const int32_t start = utf16 ? 2 : 0;
  const int32_t step = utf16 ? 2 : 1;
  if (s->length <= start) return false;

  uint32_t subtag[kMaxSubtagLength];
  int32_t length = 0;
  bool first = true;
  // The loop runs one step past the data so that the last subtag is checked like the others; "en-"
  // fails there on its empty subtag.
  for (int32_t i = start;; i += step) {
    const bool end = i >= s->length;
    uint32_t c = 0;
    if (!end) {
      if (utf16 && s->data[i] != 0) return false;
      c = s->data[utf16 ? i + 1 : i];
    }
    if (end || c == '-') {
      if (length == 0) return false;
      if (first && !known_primary_subtag(subtag, length)) return false;
      if (end) return true;
      first = false;
      length = 0;
      continue;
    }
    if (!(is_letter(c) || (!first && is_digit(c)))) return false;
    if (length == kMaxSubtagLength) return false;
    subtag[length++] = c;
  }
}

} // namespace varnel
