/*
 * Sets up an in-memory document, feeds it CMap data and reads back what the loaded CMap holds.
 * Creating a CMapDoc installs object loading, the target mode and a message callback, which finds
 * the object through one file-level pointer and appends the reported codes to its list. The
 * loaders wrap text or a name in a Value and pass it with a cache to load_cmap; the map readers
 * then probe the codes 0 to 0xFFFF of the result. The rest walks a page's content for shown
 * strings and builds UTF-8 and binary CMap bytes.
 */
#include "cmap_doc.h"

#include <array>
#include <cstring>

#include "core/document_ops.h"
#include "core/filter.h"
#include "core/host_callbacks.h"
#include "core/lexer.h"
#include "core/object_load.h"
#include "core/stream_open.h"
#include "core/targets.h"
#include "fonts/cmap_load.h"
#include "support/value_builders.h"

using namespace varnel;

namespace fonttest {

namespace {
// The callback gets only the message, so it needs this pointer to find its list. The CMapDoc
// constructed last receives the messages, and destroying one clears the pointer.
CMapDoc* g_current = nullptr;
void on_message(CHECKMSG* m) {
  if (g_current) g_current->messages.push_back(m->code);
}
} // namespace

CMapDoc::CMapDoc(uint32_t mode) : doc_(document_create()) {
  install_object_loading(); // the objects that the writers make are found by reference
  set_target(*doc_, mode);
  g_current = this;
  host_callbacks().on_check_message = on_message;
}

CMapDoc::~CMapDoc() {
  host_callbacks().on_check_message = default_on_check_message;
  g_current = nullptr;
}

Value CMapDoc::parse(const std::string& text) { return vtest::parse_value(*doc_, text); }

Value CMapDoc::stream(const std::string& dict, const std::string& data) {
  return vtest::memory_stream(*doc_, dict, data);
}

// The flag picks the cache as well as the lookup, so an Encoding CMap and a ToUnicode map are
// never stored in the same cache here.
CMAP* CMapDoc::load_text(const std::string& data, int32_t host_lookup) {
  Value s = stream("<< >>", data);
  return load_cmap(*doc_, host_lookup ? doc_->fonts.cmaps : doc_->fonts.tounicode_maps, s,
                   host_lookup);
}

CMAP* CMapDoc::load_name(const std::string& name, VALUEMAP* cache) {
  Value v;
  set_name_value(v, intern_name(name.c_str()));
  return load_cmap(*doc_, cache ? *cache : doc_->fonts.cmaps, v, 1);
}

std::map<int32_t, int32_t> mapped_codes(const CMAP& cmap) {
  std::map<int32_t, int32_t> m;
  for (int32_t c = 0; c <= 0xFFFF; ++c) {
    const int32_t v = codemap_get(&cmap.codes, c);
    if (v >= 0) m[c] = v;
  }
  return m;
}

std::u16string unicode_of(const CMAP& cmap, int32_t code) {
  uint16_t units[kMaxUnicodeUnits];
  const int n = cmap_unicode_units(cmap, codemap_get(&cmap.codes, code), units);
  return std::u16string(units, units + n);
}

std::map<int32_t, std::u16string> unicode_codes(const CMAP& cmap) {
  std::map<int32_t, std::u16string> m;
  for (int32_t c = 0; c <= 0xFFFF; ++c)
    if (codemap_get(&cmap.codes, c) >= 0) m[c] = unicode_of(cmap, c);
  return m;
}

std::string name_of(const PDFVALUE& dict, BUILTIN_NAME key) {
  Value v = dict_get(dict, key);
  resolve_ref(v);
  return v.type() == PDF_NAME ? name_record_text(v->u.name) : "";
}

void for_each_shown_string(PDFDOC& doc, int32_t page,
                           const std::function<void(const PDFVALUE&, PDFSTRING*)>& fn) {
  Value p = get_page(doc, page);
  Value resources = dict_get(p, N_Resources);
  Value fonts = dict_get(resources, N_Font);
  Value contents = dict_get(p, N_Contents);
  resolve_ref(contents);
  std::vector<Value> streams;
  if (contents.type() == PDF_ARRAY) {
    for (int32_t i = 0; i < contents->u.array->length; ++i)
      streams.push_back(array_get(contents, i));
  } else {
    streams.push_back(contents);
  }
  // Declared outside the loop over the streams, so a font set in one content stream still holds in
  // the next.
  Value font;
  LexerInputScope input_scope(doc);
  for (Value& s : streams) {
    FilterPtr<> data(open_stream(s, 1));
    // Operands are counted from this height, so entries that were on the stack before the walk are
    // not taken for operands.
    const int32_t depth = opp;
    MarkFloorGuard marks(depth);
    doc.lexer_input = data.get();
    while (next_token(doc) == 1) {
      doc.lexer_input = data.get();
      if (doc.token.type != PDF_KEYWORD) continue;
      const std::string op = name_record_text(doc.token.u.name);
      // Takes the operator itself off. For "/F1 24 Tf" operand 1 is then 24 and operand 2 the name
      // F1.
      opstack_pop(1);
      if (op == "Tf" && opp - depth >= 2) {
        font = dict_get(fonts, opstack_operand(2).u.name);
      } else if ((op == "Tj" || op == "'" || op == "\"") && opp > depth &&
                 opstack_operand(1).type == PDF_STRING) {
        Value str(opstack_operand(1));
        fn(font, str->u.string);
      } else if (op == "TJ" && opp > depth && opstack_operand(1).type == PDF_ARRAY) {
        Value array(opstack_operand(1));
        for (int32_t i = 0; i < array->u.array->length; ++i)
          if (array->u.array->elems[i].type == PDF_STRING)
            fn(font, array->u.array->elems[i].u.string);
      }
      // Runs after operators that are not handled too; otherwise their operands would be counted
      // for the next one.
      opstack_pop_to(depth);
    }
    opstack_pop_to(depth);
  }
}

std::string utf8(const std::u16string& units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t c = units[i];
    // Joins a surrogate pair and steps over its second unit: D835 DC00 gives 0x10000 + (0x35 <<
    // 10) + 0 = 0x1D400. A lone surrogate stays as it is and takes the three-byte form below.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | c >> 6);
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // For example 0x65E5 becomes E6 97 A5.
      out += char(0xE0 | c >> 12);
      out += char(0x80 | (c >> 6 & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | c >> 18);
      out += char(0x80 | (c >> 12 & 0x3F));
      out += char(0x80 | (c >> 6 & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string le16(uint32_t v) { return std::string{char(v & 0xFF), char(v >> 8 & 0xFF)}; }
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

std::string cmapfile(const std::string& name, const std::string& parent, int32_t wmode,
                     const std::vector<std::pair<int, int>>& spaces,
                     const std::vector<std::array<int, 3>>& singles,
                     const std::vector<std::array<int, 3>>& incrementing) {
  // The header is 360 bytes, zero-filled, so shorter names end in zeros. The name starts at 32,
  // the parent at 160 and the writing mode at 356; a name longer than 128 bytes would run into the
  // parent's field.
  std::string f(360, '\0');
  std::memcpy(f.data(), "MarnIte CMap file v1.0", 22);
  std::memcpy(f.data() + 32, name.data(), name.size());
  // A file without a parent carries its own name in the parent field.
  const std::string& p = parent.empty() ? name : parent;
  std::memcpy(f.data() + 160, p.data(), p.size());
  const std::string w = le32(uint32_t(wmode));
  std::memcpy(f.data() + 356, w.data(), 4);
  f += le32(uint32_t(spaces.size()));
  for (auto [lo, hi] : spaces)
    f += le16(uint32_t(lo)) + le16(uint32_t(hi));
  // Both tables share one layout, a count and then six bytes a record. The count is written for an
  // empty table too, so that the next table stays in its place.
  for (const auto* table : {&singles, &incrementing}) {
    f += le32(uint32_t(table->size()));
    for (const auto& r : *table)
      f += le16(uint32_t(r[0])) + le16(uint32_t(r[1])) + le16(uint32_t(r[2]));
  }
  return f;
}

} // namespace fonttest
