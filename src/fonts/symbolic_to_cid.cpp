// Rebuilding the simple TrueType fonts registered for conversion as Type 0 fonts over a
// CIDFontType2: each code the content used becomes its own CID (from 1, in code order), a
// CIDToGIDMap maps the CIDs to the program's glyphs and an embedded "CID-" CMap the codes to
// the CIDs. The Type 0 font takes the old font's object, so every resource that named the
// font names the new one.
#include <cmath>
#include <memory>

#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/memstream.h"
#include "core/names.h"
#include "core/object_load.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "core/xref.h"
#include "fonts/cidset.h"
#include "fonts/cmap.h"
#include "fonts/cmap_load.h"
#include "fonts/cmap_writer.h"
#include "fonts/encodings.h"
#include "fonts/font_lists.h"
#include "fonts/font_loading.h"
#include "fonts/font_record.h"
#include "fonts/font_services.h"
#include "fonts/font_usage.h"
#include "fonts/symbolic_to_cid.h"
#include "fonts/valuemap.h"
#include "fonts/width_repair.h"
#include "pdfa/fix_gate.h"

namespace varnel {

namespace {

// The CIDSystemInfo of a converted font: Registry Vexlo, Ordering the font's name.
Value vexlo_system_info(const PDFVALUE& font) {
  Value info;
  new_dict_value(info, 3);
  Value base = dict_get(font, N_BaseFont);
  const std::string ordering = name_text(&base.get());
  Value registry, order;
  new_string_value(registry, "Vexlo", 5);
  new_string_value(order, ordering.data(), int32_t(ordering.size()));
  dict_put(info, N_Registry, registry);
  dict_put(info, N_Ordering, order);
  dict_put(info, N_Supplement, int_value(0));
  return info;
}

// Whether some code of the set gets a Unicode value from the font's /Encoding names.
bool encoding_names_a_code(const PDFVALUE& font, const BITSET& codes) {
  int32_t table[256];
  Value encoding = dict_get(font, N_Encoding);
  truetype_text_table(table, encoding);
  for (int32_t c = 0; c < 256; ++c)
    if (table[c] >= 0 && bitset_test(codes, c)) return true;
  return false;
}

// Whether the interactive form's default resources list the font: fields may later show any
// code of it, so only a target that requires the conversion makes it.
bool is_form_default_font(PDFDOC& doc, const PDFVALUE& font) {
  Value fonts = dict_get(dict_get(dict_get(doc.catalog, N_AcroForm), intern_name("DR")), N_Font);
  resolve_ref_or_null(fonts);
  if (fonts.type() != PDF_DICT) return false;
  const PDFDICT* d = fonts->u.dict;
  for (int32_t i = 0; i < d->nslots; ++i)
    if (d->slots[i].key && values_equal(d->slots[i].value, font)) return true;
  return false;
}

bool target_requires_conversion(const TARGETFLAGS& t) {
  return t.pdfa || t.pdfa1 || t.pdfx4_family || t.pdfe1;
}

// The old font's declared width of a code when it is a real with a fraction (the integer
// width maps round it); false otherwise.
bool fractional_declared_width(PDFVALUE& font, int32_t code, double& width) {
  Value widths = dict_get(font, N_Widths);
  int32_t first = 0;
  if (resolve_ref(widths) != PDF_ARRAY || !value_as_int(dict_get(font, N_FirstChar), first))
    return false;
  const int64_t i = int64_t{code} - first;
  if (i < 0 || i >= widths->u.array->length) return false;
  Value w = array_get(widths, i);
  if (resolve_ref(w) != PDF_REAL || !std::isfinite(w->u.r)) return false;
  width = w->u.r;
  return width != std::floor(width);
}

// The /W just written holds integers: where the old font declared a fractional width that the
// integer rounds, the exact value goes back, so the converted text advances as before to the
// last fraction (a rounded width moves the following glyphs by a sub-pixel amount).
void keep_fractional_widths(const PDFVALUE& cidfont_in, PDFVALUE& old_font, const CMAP& cmap) {
  Value cidfont(cidfont_in);
  resolve_ref(cidfont);
  Value w = dict_get(cidfont, N_W);
  if (resolve_ref(w) != PDF_ARRAY || !cmap.used) return;
  double exact[257];
  bool any = false, has[257] = {};
  for (int32_t c = 0; c < 256; ++c) {
    if (!bitset_test(*cmap.used, c)) continue;
    const int32_t cid = codemap_get(&cmap.codes, c);
    if (cid < 1 || cid > 256 || !fractional_declared_width(old_font, c, exact[cid])) continue;
    has[cid] = any = true;
  }
  if (!any) return;
  auto patch = [&](PDFVALUE& array, int64_t at, int64_t cid) {
    Value v = array_get(array, at);
    if (cid < 1 || cid > 256 || !has[cid] || v.type() != PDF_INTEGER) return;
    if (v->u.i == int64_t(std::floor(exact[cid] + 0.5)))
      array_put(array, at, real_value(exact[cid]));
  };
  const int64_t n = w->u.array->length;
  for (int64_t i = 0; i + 1 < n;) {
    Value first = array_get(w, i);
    Value next = array_get(w, i + 1);
    if (first.type() != PDF_INTEGER) break;
    if (next.type() == PDF_ARRAY) {
      for (int64_t k = 0; k < next->u.array->length; ++k)
        patch(next, k, first->u.i + k);
      i += 2;
    } else {
      Value last = array_get(w, i + 1);
      if (i + 2 < n && first->u.i == last->u.i) patch(w, i + 2, first->u.i);
      i += 3;
    }
  }
}

} // namespace

CMapPtr build_cid_cmap(const FONTUSAGE* usage, const int32_t glyphs[256], PDFOSTREAM& data) {
  CMapPtr cmap(cmap_new());
  const uint8_t low = 0x00, high = 0xFF;
  cmap_add_range(*cmap, &low, &high, 1);
  cmap_track_used(*cmap);
  const uint8_t zero[2] = {0, 0};
  data.write(zero, 2);
  int32_t n = 256;
  if (usage) {
    n = std::max(8 * usage->used.size, 8 * usage->unicode_checked.size);
    if (n > 256) n = 256;
  }
  int32_t cid = 0;
  for (int32_t c = 0; c < n; ++c) {
    if (usage && !bitset_test(usage->used, c) && !bitset_test(usage->unicode_checked, c)) continue;
    codemap_set(cmap->codes, c, ++cid);
    bitset_set(*cmap->used, c);
    const int32_t glyph = glyphs[c] < 0 ? 0 : glyphs[c];
    const uint8_t bytes[2] = {uint8_t(glyph >> 8), uint8_t(glyph)};
    data.write(bytes, 2);
  }
  cmap->max_cid = cid;
  return cmap;
}

void renumber_cid_codes(PDFDOC& doc, const PDFVALUE& descriptor, const PDFVALUE& cidfont,
                        const CMAP& cmap, const FONTUSAGE* old_usage, const PDFVALUE* old_font) {
  load_font_program(doc, descriptor, cidfont, PROGRAMKEYS{});
  FONTUSAGE* usage = find_fontusage(doc.fonts, cidfont);
  if (!usage) {
    debug_print("! newuse\n");
    return;
  }
  for (int32_t c = 0; c < 256; ++c) {
    if (!cmap.used || !bitset_test(*cmap.used, c)) continue;
    // Without a record of the old font every code the CMap maps counts as used.
    if (old_usage && !bitset_test(old_usage->used, c)) continue;
    set_cid_used(*usage, codemap_get(&cmap.codes, c));
  }
  const CODEMAP* widths = doc.fonts.current_usage ? &doc.fonts.current_usage->widths : nullptr;
  if (!old_font || !widths) {
    write_cid_widths(cidfont, usage, widths);
    return;
  }
  // The widths the old font declared stay where they are usable, so that the text keeps its
  // place; the program's own widths fill in the rest.
  struct OwnedMap {
    CODEMAP map;
    ~OwnedMap() { codemap_free(map); }
  } declared;
  codemap_reset(declared.map, kNoWidth);
  Value copy(*old_font);
  FontRecord record(doc, copy);
  for (int32_t c = 0; c < 256; ++c) {
    if (!cmap.used || !bitset_test(*cmap.used, c)) continue;
    const int32_t cid = codemap_get(&cmap.codes, c);
    int32_t w = kNoWidth;
    try {
      w = glyph_width(record.get(), c);
    } catch (const VarnelError&) {
      w = kNoWidth;
    }
    codemap_set(declared.map, cid, usable_width(w) ? w : codemap_get(widths, cid));
  }
  write_cid_widths(cidfont, usage, &declared.map);
  Value declared_font(*old_font);
  keep_fractional_widths(cidfont, declared_font, cmap);
}

void convert_font_to_cid(PDFDOC& doc, const PDFVALUE& font, const int32_t glyphs[256]) {
  Value ref = find_object_ref(doc, font);
  if (ref.type() != PDF_REF) return;
  if (!target_requires_conversion(doc.targets) && is_form_default_font(doc, font)) return;
  Value base = dict_get(font, N_BaseFont);
  Value fd = dict_get(font, N_FontDescriptor);
  if (resolved_type(fd) == PDF_NULL) return; // not a simple font (or converted already)
  const FONTUSAGE* usage = find_fontusage(doc.fonts, font);

  Value cidfont;
  new_dict_value(cidfont, 6);
  dict_put_name(cidfont, N_Type, N_Font);
  dict_put_name(cidfont, N_Subtype, N_CIDFontType2);
  dict_put(cidfont, N_FontDescriptor, fd);
  dict_put(cidfont, N_BaseFont, base);
  dict_put(cidfont, N_CIDSystemInfo, vexlo_system_info(font));
  dict_put(cidfont, N_CIDToGIDMap, int_value(0));
  Value cid_ref = add_new_object(doc, cidfont);

  Value tounicode = dict_get(font, N_ToUnicode);
  Value type0;
  new_dict_value(type0, 6);
  dict_put_name(type0, N_Type, N_Font);
  dict_put_name(type0, N_Subtype, N_Type0);
  dict_put(type0, N_BaseFont, base);
  dict_put(type0, N_Encoding, int_value(0));
  if (tounicode.type() != PDF_NULL) dict_put(type0, N_ToUnicode, tounicode);
  Value descendants;
  PDFARRAY* a = new_array_value(descendants, 1);
  copy_value(a->elems[0], cid_ref);
  dict_put(type0, N_DescendantFonts, descendants);

  auto map = std::make_unique<PDFOSTREAM>();
  CMapPtr cmap = build_cid_cmap(usage, glyphs, *map);
  Value map_dict;
  Value map_ref = new_cmap_stream(doc, map_dict, map.release());
  dict_put(cidfont, N_CIDToGIDMap, map_ref);

  Value encoding;
  write_encoding_cmap(doc, encoding, "CID-", type0, *cmap);
  dict_put(type0, N_Encoding, encoding);
  CMAP* cached = cmap.release();
  valuemap_add(doc.fonts.cmaps, encoding, cached);

  // A font without ToUnicode keeps its text through a "UCMap" over every code it maps to a
  // CID whose Encoding name gives a Unicode value (symbolic fonts too: their codes would
  // otherwise lose their text in the conversion).
  if (tounicode.type() == PDF_NULL && cached->used && encoding_names_a_code(font, *cached->used)) {
    Value ucmap;
    write_ucmap_for_codes(doc, ucmap, *cached->used, font);
    dict_put(type0, N_ToUnicode, ucmap);
  } else if (tounicode.type() != PDF_NULL && cached->used) {
    // A ToUnicode that maps only some codes: the others keep the text of their names.
    Value ucmap;
    const CMAP* old_map = load_cmap(doc, doc.fonts.tounicode_maps, tounicode, 0);
    if (old_map && write_ucmap_completing(doc, ucmap, *old_map, *cached->used, font))
      dict_put(type0, N_ToUnicode, ucmap);
  }

  XREFENTRY* e = load_object(ref);
  if (!e) return;
  Value old_font(font);
  resolve_ref(old_font);
  assign_value(e->value, type0);
  renumber_cid_codes(doc, fd, cid_ref, *cached, usage, &old_font.get());
}

void convert_fonts_to_cid(PDFDOC& doc) {
  FONTSTATE& fonts = doc.fonts;
  for (int32_t i = 0; i < fonts.cid_conversion_count && uint32_t(i) < fonts.cid_conversions.cap;
       ++i) {
    CIDCONVERSION& e = fonts.cid_conversions.ptr[i];
    Value font(e.font);
    int32_t glyphs[256];
    std::copy(e.glyphs, e.glyphs + 256, glyphs); // the table may move as the loader registers
    debug_print("CID conversion: %s (%s)\n", font_entry_text(font, N_BaseFont).c_str(),
                font_entry_text(font, N_Subtype).c_str());
    convert_font_to_cid(doc, font, glyphs);
  }
}

} // namespace varnel
