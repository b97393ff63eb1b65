/*
 * Turns a font's /Encoding value into per-code data: it picks a base table of 256 names, then lets
 * the names of /Differences override single codes. The table builders share that order, base first
 * and walk_differences second, since a later write to table[code] wins. The walk itself sits in
 * walk_differences_array, and its wrapper narrows the codes to the range of the tables. Nothing is
 * cached, so each call resolves the value again and fills the caller's array.
 */
#include "fonts/encodings.h"

#include <cstring>

#include "core/varnel_int.h"
#include "fonts/font_tables_data.h"
#include "fonts/glyph_list.h"

namespace varnel {

namespace {
bool is_notdef(const char* name) { return std::strcmp(name, ".notdef") == 0; }
} // namespace

// StandardEncoding is recognised by its text in the default case, the other three by the id of
// their name record.
const char* const* standard_encoding(const PDFVALUE& name) {
  Value v(name);
  resolve_ref(v);
  if (v.type() != PDF_NAME || !v->u.name) return nullptr;
  switch (v->u.name->id) {
  case N_MacRomanEncoding:
    return kMacRomanEncoding;
  case N_WinAnsiEncoding:
    return kWinAnsiEncoding;
  case N_MacExpertEncoding:
    return kMacExpertEncoding;
  default:
    return std::strcmp(name_record_text(v->u.name), "StandardEncoding") == 0 ? kStandardEncoding
                                                                             : nullptr;
  }
}

Value encoding_base(const PDFVALUE& encoding) {
  Value v(encoding);
  const int type = resolve_ref(v);
  if (type == PDF_NAME) return v;
  if (type == PDF_DICT) return dict_get(v, N_BaseEncoding);
  return Value();
}

const char* const* encoding_base_names(const PDFVALUE& encoding) {
  const char* const* names = standard_encoding(encoding_base(encoding));
  return names && names != kStandardEncoding ? names : kStandardEncoding;
}

void walk_differences_array(const PDFVALUE& differences, int64_t first,
                            const std::function<void(int64_t code, const PDFNAME* name)>& fn) {
  Value diffs(differences);
  if (resolve_ref(diffs) != PDF_ARRAY) return;
  int64_t code = first;
  for (int32_t i = 0; i < diffs->u.array->length; ++i) {
    Value e = array_get(diffs, i);
    const int type = resolve_ref(e);
    if (type == PDF_INTEGER) {
      // An integer moves the position and a name uses it up: with first 0, [/a 65 /A /B] gives a
      // at 0, A at 65 and B at 66.
      code = e->u.i;
    } else if (type == PDF_NAME && e->u.name) {
      fn(code, e->u.name);
      // The code stays at INT64_MAX instead of overflowing, as an integer in the array can be that
      // large.
      if (code < INT64_MAX) ++code;
    }
  }
}

void walk_differences(const PDFVALUE& encoding,
                      const std::function<void(int32_t code, const PDFNAME* name)>& fn) {
  if (resolved_type(encoding) != PDF_DICT) return;
  walk_differences_array(dict_get(encoding, N_Differences), 0,
                         [&](int64_t code, const PDFNAME* name) {
                           // Tested as 64 bits before the cast, so that a huge code cannot wrap
                           // into the range; callers index 256-entry tables without a test of
                           // their own.
                           if (code >= 0 && code <= 255) fn(int32_t(code), name);
                         });
}

void encoding_unicode_table(int32_t table[256], const PDFVALUE& encoding) {
  const char* const* base = encoding_base_names(encoding);
  for (int c = 0; c < 256; ++c)
    table[c] = is_notdef(base[c]) ? -1 : glyph_name_to_unicode(base[c]);
  walk_differences(encoding, [&](int32_t code, const PDFNAME* name) {
    // A name without a Unicode value stores a negative result here, which also wipes the value the
    // base gave the code.
    table[code] = glyph_name_to_unicode(name_record_text(name));
  });
}

void truetype_text_table(int32_t table[256], const PDFVALUE& encoding) {
  // A dictionary without a known /BaseEncoding starts from WinAnsiEncoding here, where
  // encoding_unicode_table would start from StandardEncoding.
  const char* const* base =
      standard_encoding(encoding_base(encoding)) ? encoding_base_names(encoding) : kWinAnsiEncoding;
  for (int c = 0; c < 256; ++c)
    table[c] = is_notdef(base[c]) ? -1 : glyph_name_to_unicode(base[c]);
  walk_differences(encoding, [&](int32_t code, const PDFNAME* name) {
    const char* text = name_record_text(name);
    const int32_t u = glyph_name_to_unicode(text);
    // The glyph list goes first, then the digits of a "uniXXXX" name; a name at code 65 that
    // neither knows ends as 65, while .notdef stays without a value.
    table[code] = u >= 0 ? u : uni_name_value(text);
    // A name that gives no value is read as the code itself (the text viewers extract).
    if (table[code] < 0 && !is_notdef(text)) table[code] = code;
  });
}

void encoding_code_table(int32_t table[256], const PDFVALUE& encoding) {
  const int type = resolved_type(encoding);
  if (type != PDF_DICT && type != PDF_NAME) {
    // With no usable /Encoding no code can be called undefined, so each one counts as defined.
    for (int c = 0; c < 256; ++c)
      table[c] = 0;
    return;
  }
  const char* const* base = encoding_base_names(encoding);
  for (int c = 0; c < 256; ++c)
    table[c] = is_notdef(base[c]) ? -1 : 0;
  walk_differences(encoding, [&](int32_t code, const PDFNAME* name) {
    table[code] = is_notdef(name_record_text(name)) ? -1 : 0;
  });
}

int32_t tt_encoding_acceptable(const PDFVALUE& encoding) {
  if (resolved_type(encoding) != PDF_DICT) return 0;
  Value base = dict_get(encoding, N_BaseEncoding);
  const int32_t id = name_id(base);
  if (id != N_MacRomanEncoding && id != N_WinAnsiEncoding) return 0;
  Value diffs = dict_get(encoding, N_Differences);
  // Without a /Differences array the accepted base encoding alone decides.
  if (resolve_ref(diffs) != PDF_ARRAY) return 1;
  for (int32_t i = 0; i < diffs->u.array->length; ++i) {
    Value e = array_get(diffs, i);
    if (resolve_ref(e) == PDF_NAME && glyph_name_to_unicode(name_record_text(e->u.name)) < 0)
      return 0;
  }
  return 1;
}

} // namespace varnel
