#include "fonts/font_record.h"

#include "core/document.h"
#include "core/varnel_int.h"
#include "fonts/cmap.h"
#include "fonts/cmap_load.h"
#include "fonts/encodings.h"
#include "fonts/font_services.h"
#include "fonts/font_usage.h"
#include "fonts/type3_widths.h"
#include "fonts/unicode_maps.h"

namespace varnel {

namespace {

bool is_number(const PDFVALUE& v) { return v.type == PDF_INTEGER || v.type == PDF_REAL; }

// A number of the font as an integer (reals rounded), references followed; false for
// anything else.
bool font_int(const PDFVALUE& value, int32_t& out) {
  Value v(value);
  resolve_ref(v);
  return is_number(v) && value_as_int(v, out);
}

// A number that must be one (TYPECHECK otherwise), as an integer.
int32_t required_int(const PDFVALUE& value) {
  int32_t v;
  if (!font_int(value, v)) throw_typecheck();
  return v;
}

double required_number(const PDFVALUE& value) {
  Value v(value);
  resolve_ref(v);
  if (v.type() == PDF_INTEGER) return double(v->u.i);
  if (v.type() == PDF_REAL) return v->u.r;
  throw_typecheck();
}

void read_descendant(FONTINFO& fi, const PDFVALUE& descendant) {
  Value w = dict_get(descendant, N_W);
  if (w.type() != PDF_NULL) assign_value(fi.w, w);
  Value dw = dict_get(descendant, N_DW);
  if (dw.type() != PDF_NULL) fi.dw = required_number(dw);
  Value w2 = dict_get(descendant, N_W2);
  if (w2.type() != PDF_NULL) assign_value(fi.w2, w2);
  Value dw2 = dict_get(descendant, N_DW2);
  if (dw2.type() != PDF_NULL) {
    resolve_ref(dw2);
    fi.dw2[0] = required_number(array_get(dw2, 0));
    fi.dw2[1] = required_number(array_get(dw2, 1));
  }
}

void fill_record(FONTINFO& fi, PDFDOC& doc) {
  const PDFVALUE& font = fi.font;
  Value widths = dict_get(font, N_Widths);
  assign_value(fi.widths, widths);
  if (resolve_ref(widths) == PDF_ARRAY) {
    assign_value(fi.widths_array, widths);
    int32_t first = 0;
    if (!font_int(dict_get(font, N_FirstChar), first)) first = 0;
    if (first < 0) throw_rangecheck();
    fi.first_char = first;
    int32_t last;
    if (!font_int(dict_get(font, N_LastChar), last))
      last = clamp_i32(int64_t{first} + widths->u.array->length - 1);
    fi.last_char = last;
  }
  Value subtype = dict_get(font, N_Subtype);
  Value encoding = dict_get(font, N_Encoding);
  if (name_id(subtype) != N_Type0) {
    fi.usage = find_fontusage(doc.fonts, font);
    fi.wmode = 0;
    fi.dw = kNoWidth;
    fi.dw2[0] = fi.dw2[1] = 0;
    if (doc.targets.pdfua1 || doc.targets.pdfua2 || doc.targets.pdfa2plus)
      encoding_code_table(fi.code_table, encoding);
    if (name_id(subtype) == N_Type3 && !fi.usage) check_type3_encoding(doc, fi);
  } else {
    fi.encoding_cmap = load_cmap(doc, doc.fonts.cmaps, encoding, 1);
    fi.wmode = fi.encoding_cmap ? fi.encoding_cmap->wmode : 0;
    fi.dw = 1000;
    fi.dw2[0] = 880;
    fi.dw2[1] = -1000;
    Value first = first_descendant(font);
    Value descendant(first);
    if (resolve_ref(descendant) == PDF_DICT) {
      read_descendant(fi, descendant);
      fi.usage = find_fontusage(doc.fonts, first);
    }
  }
  Value tounicode = dict_get(font, N_ToUnicode);
  Value resolved(tounicode);
  resolve_ref(resolved);
  if (value_is_stream(resolved)) {
    // Read only where something reads what it maps (without target, repair or option nothing
    // does); then once per document, from the cache.
    if (!font_data_unread(doc))
      fi.tounicode = load_cmap(doc, doc.fonts.tounicode_maps, tounicode, 0);
  } else if (!fi.encoding_cmap) {
    fi.tounicode = simple_font_unicode_map(doc, encoding);
    if (!fi.tounicode) fi.tounicode = symbol_font_unicode_map(doc, font);
  } else if (doc.targets.unicode || doc.targets.tagged) {
    fi.tounicode = registry_ucs2_cmap(doc, font);
    if (fi.tounicode) fi.tounicode_by_cid = 1;
  }
}

// Element i of an array value as a width: an integer, or a real rounded; TYPECHECK otherwise.
int32_t width_element(PDFVALUE& array, int64_t i) { return required_int(array_get(array, i)); }

} // namespace

Value first_descendant(const PDFVALUE& type0_font) {
  Value descendants = dict_get(type0_font, N_DescendantFonts);
  return array_get(descendants, 0);
}

void release_font_record(FONTINFO& fi) {
  release_value(fi.font);
  release_value(fi.widths);
  release_value(fi.w);
  release_value(fi.w2);
  release_value(fi.widths_array);
  release_value(fi.w_array);
}

void load_font_record(FONTINFO& fi, PDFDOC& doc, PDFVALUE& font) {
  fi = FONTINFO{};
  move_value(fi.font, font);
  try {
    fill_record(fi, doc);
  } catch (...) {
    release_font_record(fi);
    throw;
  }
}

namespace {

// A number held in an array itself, read as font_int reads it; false for anything else (a
// reference, another type), which the general path reads.
bool direct_int(const PDFVALUE& v, int32_t& out) {
  if (v.type == PDF_INTEGER) {
    out = clamp_i32(v.u.i);
    return true;
  }
  if (v.type == PDF_REAL) {
    out = clamp_real_to_i32(v.u.r);
    return true;
  }
  return false;
}

// glyph_width for the usual arrays, read in place without counting: true and width set when
// the arrays hold what is read as numbers and arrays themselves; false wherever the general
// path has to follow a reference, read /MissingWidth or report a fault (it then reads all
// again, so the answer and the faults stay the same).
bool direct_glyph_width(const FONTINFO& fi, int32_t code, int32_t& width) {
  if (fi.widths_array.type == PDF_ARRAY) {
    const PDFARRAY* a = fi.widths_array.u.array;
    const int64_t i = int64_t{code} - fi.first_char;
    if (!a || i < 0 || i > int64_t{fi.last_char} - fi.first_char || i >= a->length) return false;
    return direct_int(a->elems[i], width);
  }
  if (fi.widths.type != PDF_NULL) return false; // /Widths that is no array: the general path
  if (fi.w.type == PDF_NULL) {
    width = truncate_real_to_i32(fi.dw);
    return true;
  }
  if (!fi.w_resolved) {
    // Resolved where the general path resolves it first; a throw leaves it to that path.
    fi.w_resolved = 1;
    Value resolved(fi.w);
    if (resolve_ref(resolved) == PDF_ARRAY) assign_value(fi.w_array, resolved);
  }
  if (fi.w_array.type != PDF_ARRAY) return false; // /W that is no array: the general path
  const PDFARRAY* w = fi.w_array.u.array;
  if (!w) return false;
  const int64_t n = w->length;
  for (int64_t i = 0; i < n;) {
    int32_t c;
    if (!direct_int(w->elems[i], c) || i + 1 >= n) return false;
    const PDFVALUE& second = w->elems[i + 1];
    if (second.type == PDF_ARRAY) {
      const PDFARRAY* run = second.u.array;
      if (!run) return false;
      const int64_t at = int64_t{code} - c;
      if (at >= 0 && at < run->length) return direct_int(run->elems[at], width);
      i += 2;
    } else {
      int32_t c_last;
      if (!direct_int(second, c_last)) return false;
      if (c <= code && code <= c_last) return i + 2 < n && direct_int(w->elems[i + 2], width);
      i += 3;
    }
  }
  width = truncate_real_to_i32(fi.dw);
  return true;
}

} // namespace

int32_t glyph_width(const FONTINFO& fi, int32_t code) {
  int32_t direct;
  if (direct_glyph_width(fi, code, direct)) return direct;
  Value widths(fi.widths);
  if (resolve_ref(widths) == PDF_ARRAY) {
    const int64_t i = int64_t{code} - fi.first_char;
    if (i < 0 || i > int64_t{fi.last_char} - fi.first_char || i >= widths->u.array->length) {
      Value descriptor = dict_get(fi.font, N_FontDescriptor);
      int32_t missing;
      return font_int(dict_get(descriptor, N_MissingWidth), missing) ? missing : 0;
    }
    return width_element(widths, i);
  }
  int32_t width = truncate_real_to_i32(fi.dw);
  Value w(fi.w);
  if (resolve_ref(w) != PDF_ARRAY) return width;
  const int64_t n = w->u.array->length;
  for (int64_t i = 0; i < n;) {
    const int64_t c = required_int(array_get(w, i));
    Value second = array_get(w, i + 1);
    const int type = resolve_ref(second);
    if (type == PDF_ARRAY) {
      if (c <= code && code - c < second->u.array->length) return width_element(second, code - c);
      i += 2;
    } else if (type == PDF_INTEGER || type == PDF_REAL) {
      const int64_t c_last = required_int(second);
      if (c <= code && code <= c_last) return width_element(w, i + 2);
      i += 3;
    } else {
      throw_typecheck();
    }
  }
  return width;
}

} // namespace varnel
