/*
 * Builds or finds the code-to-value maps that the glyph checks use when a font has no ToUnicode
 * map of its own. Each public function first decides whether the font or encoding is a kind it
 * handles and returns null if not. The substitute maps are looked up in the document's ToUnicode
 * cache and, when absent, entered there and filled; named CMaps go through load_cmap with the same
 * cache. The cache key differs by function (encoding, font or base font name), and that choice
 * decides which fonts share a map and which function can find another's result.
 */
#include "fonts/unicode_maps.h"

#include <cstring>
#include <string>

#include "core/document.h"
#include "core/varnel_int.h"
#include "fonts/cmap.h"
#include "fonts/cmap_load.h"
#include "fonts/encodings.h"
#include "fonts/font_record.h"
#include "fonts/font_tables_data.h"
#include "fonts/glyph_list.h"
#include "fonts/valuemap.h"

namespace varnel {

namespace {

constexpr int32_t kQuestionMark = 63;

bool is_notdef(const char* name) { return std::strcmp(name, ".notdef") == 0; }

// Every code whose glyph in the table is not ".notdef" maps to itself.
void map_named_codes(CODEMAP& map, const char* const* names) {
  for (int32_t c = 0; c < 256; ++c)
    if (!is_notdef(names[c])) codemap_set(map, c, c);
}

// The standard glyph-name set of the document: the names of the four built-in encodings and
// "minus", made the first time it is needed.
void fill_standard_names(FONTSTATE& fonts) {
  // The flag is set last, so a failure part way leaves the set to be filled again on the next
  // call.
  if (fonts.glyph_names_filled) return;
  for (const char* const* table :
       {kStandardEncoding, kMacRomanEncoding, kWinAnsiEncoding, kMacExpertEncoding})
    for (int32_t c = 0; c < 256; ++c)
      if (!is_notdef(table[c])) pool_intern(fonts.glyph_names, table[c]);
  pool_intern(fonts.glyph_names, "minus");
  fonts.glyph_names_filled = 1;
}

// A new map entered into the ToUnicode cache under the key (the cache owns it).
CMAP* cached_map(PDFDOC& doc, const PDFVALUE& key) {
  // The map is entered while still empty and the caller fills it through the returned pointer,
  // which it must not free.
  CMAP* cmap = cmap_new();
  valuemap_add(doc.fonts.tounicode_maps, key, cmap);
  return cmap;
}

// The value of a glyph name of an embedded program: the glyph list's, else for "uniXXXX" the
// four hexadecimal digits (-1 when one is not a digit), else -1.
int32_t program_glyph_unicode(int32_t code, const char* name) {
  // The glyph list has priority. The length test admits only "uni" plus exactly four characters:
  // "uni20AC" gives 0x20AC = 8364.
  const int32_t u = glyph_name_to_unicode(name);
  if (u >= 0) return u;
  if (std::strlen(name) == 7 && std::strncmp(name, "uni", 3) == 0) return uni_name_value(name);
  if (debug_bit(0x80) && !is_notdef(name)) debug_print("%02X : '%s'\n", code, name);
  return -1;
}

// A string value equal to the text (its bytes, with their length).
bool string_is(const PDFVALUE& v, const char* text) {
  if (v.type != PDF_STRING || !v.u.string) return false;
  // Lengths are compared first, so neither a longer string with the same beginning nor one with
  // extra zero bytes matches.
  const size_t n = std::strlen(text);
  return size_t(v.u.string->length) == n && std::memcmp(v.u.string->data, text, n) == 0;
}

} // namespace

void base_encoding_map(CODEMAP& map, const PDFVALUE& encoding_name) {
  // Each code is set explicitly, so that a code without a glyph reads as -1 whatever the map's own
  // default is.
  for (int32_t c = 0; c < 256; ++c)
    codemap_set(map, c, -1);
  switch (name_id(encoding_name)) {
  case N_MacExpertEncoding:
    map_named_codes(map, kMacExpertEncoding);
    break;
  case N_MacRomanEncoding:
    map_named_codes(map, kMacRomanEncoding);
    break;
  case N_WinAnsiEncoding:
    map_named_codes(map, kWinAnsiEncoding);
    break;
  default:
    break;
  }
}

CMAP* simple_font_unicode_map(PDFDOC& doc, const PDFVALUE& encoding) {
  // The copy is resolved and the argument is left as passed, because the argument is the cache key
  // for both the lookup and the new entry below. Using enc for one of them would make the two
  // disagree.
  Value enc(encoding);
  const int type = resolve_ref(enc);
  if (type == PDF_NAME) {
    const int32_t id = name_id(enc);
    if (id != N_WinAnsiEncoding && id != N_MacRomanEncoding && id != N_MacExpertEncoding)
      return nullptr;
    return load_cmap(doc, doc.fonts.tounicode_maps, enc, 0);
  }
  if (type != PDF_DICT) return nullptr;
  if (CMAP* found = valuemap_find(doc.fonts.tounicode_maps, encoding)) return found;
  // Must come before the differences are walked, since membership in this set decides the value of
  // each name.
  fill_standard_names(doc.fonts);
  CMAP* cmap = cached_map(doc, encoding);
  Value base = dict_get(enc, N_BaseEncoding);
  const int32_t base_id = name_id(base);
  if (base_id == N_WinAnsiEncoding || base_id == N_MacRomanEncoding ||
      base_id == N_MacExpertEncoding) {
    base_encoding_map(cmap->codes, base);
  } else if (base.type() == PDF_NULL) {
    map_named_codes(cmap->codes, kStandardEncoding);
  }
  walk_differences_array(dict_get(enc, N_Differences), 0, [&](int64_t current, const PDFNAME* n) {
    const char* name = name_record_text(n);
    int32_t v;
    // A standard name counts as its own code, whatever glyph it names: code 65 with /B gives 65.
    // Outside 32 to 255 it gives 63, so code 10 with /A becomes a question mark. Other names get
    // the glyph list's value only for targets with pdfa2plus set, otherwise -1.
    if (pool_find(doc.fonts.glyph_names, name))
      v = current >= 32 && current <= 255 ? int32_t(current) : kQuestionMark;
    else
      v = doc.targets.pdfa2plus ? glyph_name_to_unicode(name) : -1;
    // The mask keeps the position within the 256 codes when a differences array counts past 255:
    // 256 is stored at 0.
    codemap_set(cmap->codes, int32_t(current & 0xFF), v);
  });
  return cmap;
}

CMAP* symbol_font_unicode_map(PDFDOC& doc, const PDFVALUE& font) {
  // The font itself is tried first, as that is the key glyph_names_unicode_map uses. A map from
  // the embedded program therefore wins over the shared one, provided it was made earlier.
  if (CMAP* found = valuemap_find(doc.fonts.tounicode_maps, font)) return found;
  Value base = dict_get(font, N_BaseFont);
  resolve_ref(base);
  const int32_t id = name_id(base);
  if (id != N_Symbol && id != N_ZapfDingbats) return nullptr;
  if (CMAP* found = valuemap_find(doc.fonts.tounicode_maps, base)) return found;
  CMAP* cmap = cached_map(doc, base);
  // Codes from 32 up map to themselves and control codes to -1. ZapfDingbats then also loses 160
  // and 240.
  for (int32_t c = 0; c < 256; ++c)
    codemap_set(cmap->codes, c, c < 32 ? -1 : c);
  if (id == N_ZapfDingbats) {
    codemap_set(cmap->codes, 160, -1);
    codemap_set(cmap->codes, 240, -1);
  }
  return cmap;
}

CMAP* glyph_names_unicode_map(PDFDOC& doc, const PDFVALUE& font, const char* const names[256]) {
  Value tounicode = dict_get(font, N_ToUnicode);
  resolve_ref(tounicode);
  // Tested before the cache, so a font with a ToUnicode stream gets null here even if a map is
  // stored under it.
  if (value_is_stream(tounicode)) return nullptr;
  if (CMAP* found = valuemap_find(doc.fonts.tounicode_maps, font)) return found;
  CMAP* cmap = cached_map(doc, font);
  for (int32_t c = 0; c < 256; ++c)
    codemap_set(cmap->codes, c, program_glyph_unicode(c, names[c] ? names[c] : "?"));
  return cmap;
}

CMAP* load_ucs2_cmap(PDFDOC& doc, const PDFVALUE& cid_font) {
  Value info = dict_get(cid_font, N_CIDSystemInfo);
  Value registry = dict_get(info, N_Registry);
  resolve_ref(registry);
  if (!string_is(registry, "Adobe")) return nullptr;
  Value ordering = dict_get(info, N_Ordering);
  resolve_ref(ordering);
  const char* chosen = nullptr;
  // Only an exact ordering is accepted. Japan1 leads to the name ending in "-Japan1-UCS2";
  // Identity, for instance, leaves chosen null and gives no map.
  for (const char* o : {"GB1", "CNS1", "Japan1", "Korea1"})
    if (string_is(ordering, o)) chosen = o;
  if (!chosen) return nullptr;
  const std::string text = std::string("Adobe-") + chosen + "-UCS2";
  Value name;
  set_name_value(name, intern_name(text.c_str()));
  return load_cmap(doc, doc.fonts.tounicode_maps, name, 1);
}

CMAP* registry_ucs2_cmap(PDFDOC& doc, const PDFVALUE& type0_font) {
  return load_ucs2_cmap(doc, first_descendant(type0_font));
}

} // namespace varnel
