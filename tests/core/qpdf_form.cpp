/*
 * Turns values held by the library, and the objects qpdf reports for a file, into the same compact
 * text so that tests can compare them as strings. A one-letter prefix marks most scalar types,
 * names and string contents are written in hex, and containers are built recursively. The qpdf
 * side runs two commands and splits the script's lines into a map from "num gen" to form. That map
 * can be handed back to the value side, which uses it to recognise references that lead to
 * nothing.
 */
#include "qpdf_form.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/support.h"

using namespace varnel;

namespace coretest {

namespace {

std::string hex_of(const uint8_t* p, size_t n) { return vtest::to_hex(p, n); }

// Each branch puts the top bits in the lead byte and six bits in each following byte: 0x20AC
// becomes E2 82 AC. Surrogates are not filtered, so an unpaired one is written as three bytes.
void put_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// PDFDocEncoding code points of the bytes that differ from Latin-1 (0 for undefined bytes).
uint32_t pdfdoc_code(uint8_t b) {
  static const uint16_t low[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
  static const uint16_t high[33] = {
      0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
      0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
      0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0x0000, 0x20AC};
  if (b >= 0x18 && b < 0x20) return low[b - 0x18];
  if (b >= 0x80 && b <= 0xA0) return high[b - 0x80];
  if (b == 0x7F || b == 0xAD) return 0;
  return b;
}

// The string as qpdf's JSON shows it: text after a UTF-16 byte-order mark (either order) or a
// UTF-8 one; otherwise text in PDFDocEncoding unless it has control bytes, more than a fifth
// of bytes outside printable ASCII, or a byte that encoding leaves undefined; else raw bytes.
std::string string_form(const PDFSTRING* s) {
  const uint8_t* p = s->data;
  size_t n = static_cast<size_t>(s->length);
  if (n >= 2 && ((p[0] == 0xFE && p[1] == 0xFF) || (p[0] == 0xFF && p[1] == 0xFE))) {
    const bool be = p[0] == 0xFE;
    auto unit = [&](size_t i) {
      return be ? (uint32_t(p[i]) << 8) | p[i + 1] : (uint32_t(p[i + 1]) << 8) | p[i];
    };
    std::string text;
    // Starts after the byte-order mark and needs two whole bytes per unit, so an odd last byte is
    // ignored.
    for (size_t i = 2; i + 1 < n; i += 2) {
      uint32_t u = unit(i);
      if (u >= 0xD800 && u < 0xDC00 && i + 3 < n) {
        uint32_t lo = unit(i + 2);
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
        // extra step of i then skips the second unit.
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      }
      put_utf8(text, u);
    }
    return "U" + vtest::to_hex(text);
  }
  // These bytes are already UTF-8, so they are copied without the mark and match what put_utf8
  // would give for the same text.
  if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) return "U" + hex_of(p + 3, n - 3);
  size_t non_ascii = 0;
  bool hex = false;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = p[i];
    if (b >= 32 && b <= 126) continue;
    // Bytes 24 to 31 count here, not as control bytes, because PDFDocEncoding gives them printable
    // accents.
    if (b > 126 || b >= 24) {
      ++non_ascii;
    } else if (!(b == 10 || b == 13 || b == 9 || b == 8 || b == 12)) {
      hex = true;
    }
  }
  // The fifth is tested without division: in 10 bytes, 2 such bytes still pass (10 > 10 is false)
  // and 3 do not. An empty string passes too and becomes a bare "U".
  if (hex || 5 * non_ascii > n) return "S" + hex_of(p, n);
  std::string utf8;
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = pdfdoc_code(p[i]);
    if (c == 0 && p[i] != 0) return "S" + hex_of(p, n);
    put_utf8(utf8, c);
  }
  return "U" + vtest::to_hex(utf8);
}

} // namespace

// The objects map is optional and is passed down unchanged to nested values. References are
// printed as numbers and not followed, so cycles between objects cannot cause endless recursion.
std::string qpdf_form(const PDFVALUE& v, const std::map<std::string, std::string>* objects) {
  char buf[64];
  switch (v.type) {
  case PDF_NULL:
    return "null";
  case PDF_BOOLEAN:
    return value_bool(v) ? "true" : "false";
  case PDF_INTEGER:
    std::snprintf(buf, sizeof buf, "i%lld", static_cast<long long>(v.u.i));
    return buf;
  case PDF_REAL:
    // Nine significant digits hide small rounding differences between two readers of the same
    // number.
    std::snprintf(buf, sizeof buf, "r%.9g", v.u.r);
    return buf;
  case PDF_REF:
    std::snprintf(buf, sizeof buf, "R%d,%d", v.u.ref.num, v.u.ref.gen);
    return buf;
  case PDF_NAME: {
    const char* t = v.u.name->text;
    // Hex keeps spaces, "=" and brackets inside a name from being mistaken for the separators of
    // this format.
    return "N" + hex_of(reinterpret_cast<const uint8_t*>(t), std::strlen(t));
  }
  case PDF_STRING:
    return string_form(v.u.string);
  case PDF_ARRAY: {
    std::string r = "[";
    for (int32_t i = 0; i < v.u.array->length; ++i)
      r += (i ? " " : "") + qpdf_form(v.u.array->elems[i], objects);
    return r + "]";
  }
  case PDF_DICT: {
    std::vector<std::pair<std::string, std::string>> items; // sorted by key, as the script does
    for (int32_t i = 0; i < v.u.dict->nslots; ++i) {
      const PDFDICTSLOT& s = v.u.dict->slots[i];
      // Slots without a key hold no entry, and in PDF a null value means the same as an absent
      // key.
      if (!s.key || s.value.type == PDF_NULL) continue;
      if (objects && s.value.type == PDF_REF) {
        auto it = objects->find(std::to_string(s.value.u.ref.num) + " " +
                                std::to_string(s.value.u.ref.gen));
        // A reference to a missing or null object also equals an absent key. This applies to
        // dictionaries only: array elements are always printed, since dropping one would shift the
        // rest.
        if (it == objects->end() || it->second == "null") continue;
      }
      const char* t = s.key->text;
      items.emplace_back(hex_of(reinterpret_cast<const uint8_t*>(t), std::strlen(t)),
                         qpdf_form(s.value, objects));
    }
    // Slot order is not meaningful, so sorting gives equal dictionaries equal text. The keys are
    // hex of the same case, which sorts like the bytes themselves.
    std::sort(items.begin(), items.end());
    // A stream differs from a plain dictionary only by this prefix; its data is not part of the
    // form.
    std::string r = v.u.dict->stream ? "stream{" : "{";
    for (size_t i = 0; i < items.size(); ++i)
      r += (i ? " " : "") + items[i].first + "=" + items[i].second;
    return r + "}";
  }
  default:
    return "type" + std::to_string(v.type);
  }
}

std::map<std::string, std::string> qpdf_objects(const std::string& pdf,
                                                const std::string& password) {
  std::map<std::string, std::string> out;
  std::string json = vtest::temp_dir() + "/objects.json";
  std::string pw = password.empty() ? "" : " --password=" + vtest::shell_quote(password);
  auto r = vtest::run_command("qpdf --json --json-key=qpdf --json-stream-data=none" + pw + " " +
                              vtest::shell_quote(pdf) + " > " + vtest::shell_quote(json) +
                              " 2>/dev/null");
  // qpdf exits with 3 when it succeeded with warnings, so that output is still used. Other
  // failures give an empty map, which callers can tell from a file that was read.
  if (r.exit_code != 0 && r.exit_code != 3) return out;
  auto forms = vtest::run_command(
      "python3 " + vtest::shell_quote(vtest::source_dir() + "/tests/support/qpdf_objects.py") +
      " " + vtest::shell_quote(json));
  // A failing script marks the test as failed but does not stop it; whatever lines were printed
  // are still parsed.
  EXPECT_EQ(forms.exit_code, 0) << forms.out;
  std::istringstream in(forms.out);
  for (std::string line; std::getline(in, line);) {
    size_t sp = line.find(' ');
    if (sp == std::string::npos) continue;
    if (line.compare(0, sp, "trailer") == 0) {
      out["trailer"] = line.substr(sp + 1);
      continue;
    }
    size_t sp2 = line.find(' ', sp + 1);
    if (sp2 == std::string::npos) continue;
    // Splits at the second space only, as the form may contain spaces: "7 0 [i1 i2]" is stored
    // under "7 0" as "[i1 i2]". The key must keep this layout, because qpdf_form builds the same
    // one for its lookup.
    out[line.substr(0, sp2)] = line.substr(sp2 + 1);
  }
  return out;
}

} // namespace coretest
