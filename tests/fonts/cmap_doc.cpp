#include "cmap_doc.h"

#include <array>
#include <cstring>

#include "core/host_callbacks.h"
#include "core/targets.h"
#include "fonts/cmap_load.h"
#include "support/value_builders.h"

using namespace varnel;

namespace fonttest {

namespace {
CMapDoc* g_current = nullptr;
void on_message(CHECKMSG* m) {
  if (g_current) g_current->messages.push_back(m->code);
}
} // namespace

CMapDoc::CMapDoc(uint32_t mode) : doc_(document_create()) {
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

std::string le16(uint32_t v) { return std::string{char(v & 0xFF), char(v >> 8 & 0xFF)}; }
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

std::string cmapfile(const std::string& name, const std::string& parent, int32_t wmode,
                     const std::vector<std::pair<int, int>>& spaces,
                     const std::vector<std::array<int, 3>>& singles,
                     const std::vector<std::array<int, 3>>& incrementing) {
  std::string f(360, '\0');
  std::memcpy(f.data(), "MarnIte CMap file v1.0", 22);
  std::memcpy(f.data() + 32, name.data(), name.size());
  const std::string& p = parent.empty() ? name : parent;
  std::memcpy(f.data() + 160, p.data(), p.size());
  const std::string w = le32(uint32_t(wmode));
  std::memcpy(f.data() + 356, w.data(), 4);
  f += le32(uint32_t(spaces.size()));
  for (auto [lo, hi] : spaces)
    f += le16(uint32_t(lo)) + le16(uint32_t(hi));
  for (const auto* table : {&singles, &incrementing}) {
    f += le32(uint32_t(table->size()));
    for (const auto& r : *table)
      f += le16(uint32_t(r[0])) + le16(uint32_t(r[1])) + le16(uint32_t(r[2]));
  }
  return f;
}

} // namespace fonttest
