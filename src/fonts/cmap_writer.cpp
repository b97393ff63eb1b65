#include "fonts/cmap_writer.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/document.h"
#include "core/memstream.h"
#include "core/object_load.h"
#include "core/stream_open.h"
#include "core/varnel_int.h"
#include "fonts/cmap.h"
#include "fonts/cmap_blocks.h"
#include "fonts/encodings.h"
#include "fonts/font_record.h"
#include "fonts/font_usage.h"
#include "writer/serialise.h"

namespace varnel {

namespace {

// The considered codes of an encoding CMap: those of its used set (none without one).
int32_t used_last_code(const CMAP& cmap) {
  if (!cmap.used) return -1;
  const int64_t last = int64_t{8} * cmap.used->size - 1;
  return last > 0xFFFF ? 0xFFFF : int32_t(last);
}

bool code_used(const CMAP& cmap, int32_t code) {
  return cmap.used && bitset_test(*cmap.used, code);
}

// The Supplement of a CIDSystemInfo: a number rounded, 0 when missing; TYPECHECK for another
// kind of value.
int32_t read_supplement(const PDFVALUE& info) {
  Value s = dict_get(info, N_Supplement);
  const int t = resolve_ref(s);
  if (t == PDF_NULL) return 0;
  int32_t v;
  if ((t != PDF_INTEGER && t != PDF_REAL) || !value_as_int(s, v)) throw_typecheck();
  return v;
}

// An entry of a CIDSystemInfo with references followed (a reference means nothing in CMap
// text).
Value info_entry(const PDFVALUE& info, BUILTIN_NAME key) {
  Value v = dict_get(info, key);
  resolve_ref(v);
  return v;
}

Value name_value(const std::string& text) {
  Value v;
  set_name_value(v, intern_name(text.c_str()));
  return v;
}

// prefix + the text of the font's /BaseFont ("(nullname)" for a name without text, missing
// for no value, "NotAName" for a value that is not a name), cut to kMaxCMapNameBytes.
std::string cmap_font_name(const char* prefix, const PDFVALUE& font, const char* missing) {
  Value base = dict_get(font, N_BaseFont);
  resolve_ref(base);
  std::string name = prefix;
  if (base.type() == PDF_NAME)
    name += name_record_text(base->u.name);
  else
    name += base.type() == PDF_NULL ? missing : "NotAName";
  if (name.size() > kMaxCMapNameBytes) name.resize(kMaxCMapNameBytes);
  return name;
}

// The text as a PostScript name ("/" and the text, escaped like a PDF name) or as a literal
// string.
// The CMap program is PostScript, whose names know no "#xx" escapes: a name of regular
// characters (bytes above 127 among them) is written as it is, so that the program names the
// CMap as its dictionary does. Only a name with white space or delimiters takes the escapes of
// a PDF name, which keep the program readable.
void write_cmap_name(const std::string& text, FILTER& out) {
  out.printf("/");
  const bool regular = std::none_of(text.begin(), text.end(), [](char ch) {
    const unsigned char c = static_cast<unsigned char>(ch);
    return c <= 32 || c == 127 || std::strchr("()<>[]{}/%", c) != nullptr;
  });
  if (regular)
    out.write(text.data(), unsigned(text.size()));
  else
    write_name(intern_name(text.c_str()), out);
}

void write_cmap_string(const std::string& text, FILTER& out) {
  write_literal_string(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out);
}

} // namespace

void write_ucmap_opening(FILTER& out, const PDFVALUE& font, bool spaced, const char* codespace) {
  const std::string name = cmap_font_name("UCMap", font, "NullName");
  out.printf("%s/CIDSystemInfo\n<</Registry%s(Vexlo)/Ordering", kCMapOpening, spaced ? " " : "");
  write_cmap_string(name, out);
  out.printf("/Supplement 0>>def\n/CMapName%s", spaced ? " " : "");
  write_cmap_name(name, out);
  out.printf(" def\n/CMapType 2 def\n1 begincodespacerange\n%s\nendcodespacerange\n", codespace);
}

Value close_cmap_stream(PDFDOC& doc, std::unique_ptr<PDFOSTREAM> data) {
  data->printf("%s", kCMapClosing);
  Value dict;
  return new_cmap_stream(doc, dict, data.release());
}

Value new_cmap_stream(PDFDOC& doc, PDFVALUE& dict, PDFOSTREAM* data) {
  if (dict.type == PDF_NULL) {
    try {
      new_dict_value(dict, 1);
    } catch (...) {
      delete data;
      throw;
    }
  }
  flate_compress_stream(dict, data, 0);
  return add_new_object(doc, dict);
}

void write_cid_cmap_body(const CMAP& cmap, FILTER& out) {
  write_codespace_ranges(cmap, out);
  CODEBLOCKS b;
  b.value = [&](int32_t code) {
    if (!code_used(cmap, code)) return kCodeSkipped;
    const int32_t cid = codemap_get(&cmap.codes, code);
    return cid < 0 ? kCodeUnmapped : cid;
  };
  b.last_code = used_last_code(cmap);
  b.pages = b.lengths = &cmap;
  write_code_blocks(b, out);
}

void write_bf_cmap_body(const CMAP& cmap, const CMAP& unicode, FILTER& out) {
  write_codespace_ranges(cmap, out);
  CODEBLOCKS b;
  b.value = [&](int32_t code) {
    if (!code_used(cmap, code)) return kCodeSkipped;
    const int32_t cid = codemap_get(&cmap.codes, code);
    const int32_t u = cid < 0 ? -1 : codemap_get(&unicode.codes, cid);
    return u < 0 ? kCodeUnmapped : u;
  };
  b.last_code = used_last_code(cmap);
  b.pages = b.lengths = &cmap;
  b.unicode = true;
  b.unicode_pool = &unicode;
  write_code_blocks(b, out);
}

void write_encoding_cmap(PDFDOC& doc, PDFVALUE& result, const char* prefix,
                         const PDFVALUE& type0_font, CMAP& cmap) {
  if (cmap.written.type != PDF_NULL) {
    assign_value(result, cmap.written);
    return;
  }
  Value descendant = first_descendant(type0_font);
  Value info = dict_get(descendant, N_CIDSystemInfo);
  Value registry = info_entry(info, N_Registry);
  Value ordering = info_entry(info, N_Ordering);
  const int32_t supplement = read_supplement(info);
  const std::string name = cmap_font_name(prefix, descendant, "NotAName");

  Value stream;
  new_dict_value(stream, 5);
  Value type;
  set_name_value(type, builtin_name(N_CMap));
  dict_put(stream, N_Type, type);
  dict_put(stream, N_CMapName, name_value(name));
  Value system;
  new_dict_value(system, 3);
  dict_put(system, N_Registry, registry);
  dict_put(system, N_Ordering, ordering);
  dict_put(system, N_Supplement, int_value(supplement));
  dict_put(stream, N_CIDSystemInfo, system);
  dict_put(stream, N_WMode, int_value(cmap.wmode));

  auto data = std::make_unique<PDFOSTREAM>();
  data->printf("%s/CIDSystemInfo 3 dict dup begin\n/Registry", kCMapOpening);
  doc.writer.separator = 1;
  write_value(doc, registry, *data, 0);
  data->printf("def\n/Ordering");
  doc.writer.separator = 1;
  write_value(doc, ordering, *data, 0);
  data->printf("def\n/Supplement %d def\nend def\n/CMapName ", int(supplement));
  write_cmap_name(name, *data);
  data->printf(" def\n/CMapType 1 def\n");
  if (cmap.wmode != 0) data->printf("/WMode 1 def\n");
  write_cid_cmap_body(cmap, *data);
  data->printf("%s", kCMapClosing);
  doc.writer.separator = 0;
  Value ref = new_cmap_stream(doc, stream, data.release());
  assign_value(cmap.written, ref);
  assign_value(result, ref);
}

void write_ucmap_for_cid(PDFDOC& doc, PDFVALUE& result, const FONTUSAGE& usage,
                         const PDFVALUE& font) {
  write_ucmap_for_codes(doc, result, usage.unicode_checked, font);
}

namespace {

// The text of a code of a converted font's names: the Latin ligatures ff, fi, fl, ffi and ffl
// as their letters, as viewers give the text of those names.
void set_name_text(CMAP& map, int32_t code, int32_t unicode) {
  static const char* const kLigatures[] = {"ff", "fi", "fl", "ffi", "ffl"};
  if (unicode < 0xFB00 || unicode > 0xFB04) {
    codemap_set(map.codes, code, unicode);
    return;
  }
  uint8_t bytes[6];
  int32_t n = 0;
  for (const char* c = kLigatures[unicode - 0xFB00]; *c; ++c) {
    bytes[n++] = 0;
    bytes[n++] = uint8_t(*c);
  }
  cmap_set_unicode(map, code, bytes, n);
}

// A UCMap over the one-byte codes of a simple font, from the values of text: only the codes in
// shown when it is given, every code otherwise (a code without a value is written unmapped).
void write_byte_ucmap(PDFDOC& doc, PDFVALUE& result, const PDFVALUE& font, const CMAP& text,
                      const BITSET* shown) {
  auto data = std::make_unique<PDFOSTREAM>();
  write_ucmap_opening(*data, font, true, "<00><FF>");
  CODEBLOCKS b;
  b.value = [&](int32_t code) {
    if (shown && !bitset_test(*shown, code)) return kCodeSkipped;
    const int32_t v = codemap_get(&text.codes, code);
    return v < 0 ? kCodeUnmapped : v;
  };
  b.last_code = 255;
  b.code_length = 1;
  b.unicode = true;
  b.unicode_pool = &text;
  write_code_blocks(b, *data);
  assign_value(result, close_cmap_stream(doc, std::move(data)));
}

} // namespace

void write_ucmap_for_codes(PDFDOC& doc, PDFVALUE& result, const BITSET& codes,
                           const PDFVALUE& font) {
  int32_t table[256];
  {
    Value encoding = dict_get(font, N_Encoding);
    truetype_text_table(table, encoding);
  }
  CMapPtr text(cmap_new());
  for (int32_t c = 0; c < 256; ++c)
    if (table[c] >= 0) set_name_text(*text, c, table[c]);
  write_byte_ucmap(doc, result, font, *text, &codes);
}

bool write_ucmap_completing(PDFDOC& doc, PDFVALUE& result, const CMAP& tounicode,
                            const BITSET& codes, const PDFVALUE& font) {
  if (!cmap_has_code_map(tounicode)) return false; // an identity map gives every code a value
  int32_t table[256];
  {
    Value encoding = dict_get(font, N_Encoding);
    truetype_text_table(table, encoding);
  }
  CMapPtr merged(cmap_new());
  cmap_copy(*merged, tounicode);
  bool added = false;
  for (int32_t c = 0; c < 256; ++c) {
    if (!bitset_test(codes, c) || table[c] < 0 || codemap_get(&merged->codes, c) >= 0) continue;
    set_name_text(*merged, c, table[c]);
    added = true;
  }
  if (!added) return false;
  write_byte_ucmap(doc, result, font, *merged, nullptr);
  return true;
}

} // namespace varnel
