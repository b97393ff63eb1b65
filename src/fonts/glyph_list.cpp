/*
 * Translates glyph names to Unicode values and Mac OS Roman codes, and WinAnsi codes to Mac codes.
 * The two name lookups use hash tables built from constant data at their first use and only read
 * afterwards. The WinAnsi table is filled through the Mac name lookup, so its first use builds
 * that table too. Names or codes without a counterpart come back as -1, 0 or kNoMacCode, depending
 * on the function.
 */
#include "fonts/glyph_list.h"

#include <cstring>

#include "fonts/encodings.h"
#include "fonts/font_tables_data.h"

namespace varnel {

// FNV-1a over the bytes of the name. The tables use only the low bits of the result, so the two
// shifts at the end fold the high bits into them.
uint32_t glyph_name_hash(const char* name) {
  uint32_t h = 0x811C9DC5u;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p)
    h = (h ^ *p) * 16777619u;
  h ^= h >> 20;
  return h ^ (h >> 10);
}

namespace {

// An open-addressing table of 32-bit slots {value << 16 | name index}; 0 is an empty slot.
// Lookups stop at an empty slot or after one full round, so a full table cannot loop.
template <uint32_t N> struct NAMETABLE {
  // Value 0x41 with name index 36 is stored as 0x00410024. N must be a power of two, since N - 1
  // serves as the mask, and a name index must fit in 16 bits.
  uint32_t slots[N] = {};

  void add(const char* name, int32_t name_index, uint16_t value) {
    // A name that is not in kGlyphNames has no index to store and is left out, so looking it up
    // gives -1.
    if (name_index < 0) return;
    uint32_t s = glyph_name_hash(name) & (N - 1);
    for (uint32_t i = 0; i < N; ++i, s = (s + 1) & (N - 1)) {
      const uint32_t e = slots[s];
      if (e == 0) {
        slots[s] = uint32_t(value) << 16 | uint32_t(name_index);
        return;
      }
      if (std::strcmp(kGlyphNames[e & 0xFFFF], name) == 0) return; // the first entry stays
    }
  }
  int32_t find(const char* name) const {
    uint32_t s = glyph_name_hash(name) & (N - 1);
    for (uint32_t i = 0; i < N; ++i, s = (s + 1) & (N - 1)) {
      const uint32_t e = slots[s];
      if (e == 0) return -1;
      if (std::strcmp(kGlyphNames[e & 0xFFFF], name) == 0) return int32_t(e >> 16);
    }
    return -1;
  }
};

int32_t glyph_name_table_index(const char* name) {
  for (int32_t i = 0; i < kGlyphNameCount; ++i)
    if (std::strcmp(kGlyphNames[i], name) == 0) return i;
  return -1;
}

const NAMETABLE<kGlyphListSlots>& glyph_list_table() {
  static const NAMETABLE<kGlyphListSlots>* table = [] {
    static NAMETABLE<kGlyphListSlots> t;
    for (int32_t i = 0; i < kGlyphListCount; ++i)
      t.add(kGlyphNames[kGlyphList[i].name], kGlyphList[i].name, kGlyphList[i].unicode);
    return &t;
  }();
  return *table;
}

// The names of MacRomanEncoding with their codes and the glyphs that Mac OS Roman has beyond it.
const NAMETABLE<512>& mac_roman_table() {
  static const NAMETABLE<512>* table = [] {
    static NAMETABLE<512> t;
    static const struct {
      const char* name;
      uint16_t code;
    } extra[] = {
        {"notequal", 173},    {"infinity", 176},  {"lessequal", 178}, {"greaterequal", 179},
        {"partialdiff", 182}, {"summation", 183}, {"product", 184},   {"pi", 185},
        {"integral", 186},    {"Omega", 189},     {"radical", 195},   {"approxequal", 197},
        {"Delta", 198},       {"lozenge", 215},   {"Euro", 219},      {"apple", 240}};
    // Codes are added in ascending order and the first entry of a name stays, so a name found at
    // two codes keeps the lower one. The extra names come last and cannot displace one from the
    // encoding.
    for (int32_t c = 0; c < 256; ++c) {
      const char* n = kMacRomanEncoding[c];
      if (std::strcmp(n, ".notdef") != 0) t.add(n, glyph_name_table_index(n), uint16_t(c));
    }
    for (const auto& e : extra)
      t.add(e.name, glyph_name_table_index(e.name), e.code);
    return &t;
  }();
  return *table;
}

} // namespace

int32_t glyph_name_to_unicode(const char* name) {
  if (!name) return -1;
  return glyph_list_table().find(name);
}

// Reads names of the form "uni" plus exactly four hex digits, in either case: "uni20AC" builds up
// 0x2, 0x20, 0x20A and 0x20AC. Another length or a non-hex character gives -1.
int32_t uni_name_value(const char* name) {
  if (!name || std::strlen(name) != 7 || std::strncmp(name, "uni", 3) != 0) return -1;
  int32_t v = 0;
  for (int i = 3; i < 7; ++i) {
    const char c = name[i];
    int d = -1;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    if (d < 0) return -1;
    v = v << 4 | d;
  }
  return v;
}

int32_t mac_roman_code(const char* name) {
  if (!name) return -1;
  return mac_roman_table().find(name);
}

// Searches just the first kMacGlyphNameCount names, where the position in kGlyphNames is itself
// the index returned. The name must not be null.
int32_t mac_glyph_name_index(const char* name) {
  for (int32_t i = 0; i < kMacGlyphNameCount; ++i)
    if (std::strcmp(kGlyphNames[i], name) == 0) return i;
  return -1;
}

int32_t win_to_mac_code(int32_t code) {
  static const uint8_t* table = [] {
    static uint8_t t[256];
    for (int c = 0; c < 256; ++c) {
      const char* n = kWinAnsiEncoding[c];
      // The code goes through its glyph name: 233 is eacute, which Mac OS Roman has at 142. Codes
      // below 32 and .notdef give 0, while a glyph that Mac OS Roman lacks gives kNoMacCode.
      const int32_t mac = c < 32 || std::strcmp(n, ".notdef") == 0 ? 0 : mac_roman_code(n);
      t[c] = uint8_t(mac < 0 ? kNoMacCode : mac);
    }
    t[1] = 0xF5; // dotlessi
    t[2] = 0xFF; // caron
    t[128] = 0xDB;
    t[164] = kNoMacCode; // currency shares 219 with the Euro: the WinAnsi Euro takes it
    return t;
  }();
  return code >= 0 && code < 256 ? table[code] : 0;
}

// Besides the control codes and 127, these are the codes of the extra names in mac_roman_table.
// 219 is left out because MacRomanEncoding defines it, as currency. The two lists have to stay in
// step.
bool is_mac_undefined_code(int32_t code) {
  if (code >= 1 && code <= 31) return true;
  switch (code) {
  case 127:
  case 173:
  case 176:
  case 178:
  case 179:
  case 182:
  case 183:
  case 184:
  case 185:
  case 186:
  case 189:
  case 195:
  case 197:
  case 198:
  case 215:
  case 240:
    return true;
  default:
    return false;
  }
}

} // namespace varnel
