/*
 * Converts text in both directions between PDF strings and UTF-8. Reading chooses the encoding by
 * the first two bytes and repairs control characters in the PDF string as well as in the result.
 * Writing collects the code points first, because a single one above 0x7F turns the whole string
 * into UTF-16BE.
 */
#include "xmp/pdf_text.h"

#include <vector>

#include "core/checked.h"
#include "core/string_pool.h"
#include "core/utf8.h"
#include "xmp/xmpdoc.h"

namespace varnel {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// PDFDocEncoding bytes 0x80 to 0xA0 (0x9F is undefined and stands for itself); 0xA1 to 0xFF
// are Latin-1 (0xAD undefined, standing for itself as well).
constexpr uint16_t kPdfDocHigh[0x21] = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
    0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
    0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0x009F, 0x20AC};

bool control(uint32_t c) { return c < 0x20 && c != 0x9 && c != 0xA && c != 0xD; }

void append_utf8(std::string& out, uint32_t c) {
  unsigned char bytes[4];
  out.append(reinterpret_cast<const char*>(bytes), size_t(utf8_encode(c, bytes)));
}

} // namespace

std::string pdf_text_to_utf8(PDFVALUE& v) {
  std::string out;
  if (v.type != PDF_STRING || !v.u.string) return out;
  PDFSTRING& s = *v.u.string;
  uint8_t* b = s.data;
  const int32_t n = s.length;
  // Swapping turns the mark into FE FF as well, so the string then takes the UTF-16BE branch
  // below. With an odd length nothing is swapped and the bytes are read as PDFDocEncoding.
  if (n >= 2 && n % 2 == 0 && b[0] == 0xFF && b[1] == 0xFE)
    for (int32_t i = 0; i + 1 < n; i += 2)
      std::swap(b[i], b[i + 1]);
  if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
    out.reserve(size_t(n));
    for (int32_t i = 2; i + 1 < n; i += 2) {
      uint32_t u = uint32_t(b[i]) << 8 | b[i + 1];
      if (control(u)) {
        b[i] = 0;
        b[i + 1] = '?';
        u = '?';
      }
      // The bound on i + 3 keeps a high surrogate in the last unit from reading past the string.
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      if (u >= 0xD800 && u <= 0xDBFF && i + 3 < n) {
        const uint32_t low = uint32_t(b[i + 2]) << 8 | b[i + 3];
        if (low >= 0xDC00 && low <= 0xDFFF) {
          append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
          i += 2;
          continue;
        }
      }
      append_utf8(out, u >= 0xD800 && u <= 0xDFFF ? kReplacement : u);
    }
    return out;
  }
  out.reserve(size_t(n) + size_t(n) / 2);
  for (int32_t i = 0; i < n; ++i) {
    uint32_t c = b[i];
    if (control(c)) {
      b[i] = '?';
      c = '?';
    }
    // 0xA0 reads the last entry, index 0x20, which is 0x20AC; from 0xA1 on the byte is its own
    // code point.
    if (c >= 0x80 && c <= 0xA0) c = kPdfDocHigh[c - 0x80];
    append_utf8(out, c);
  }
  return out;
}

const char* text_to_utf8(XMPDOC& xmp, PDFVALUE& v) {
  if (v.type != PDF_STRING) return nullptr;
  // NUL counts as a control character and has become "?", so c_str() does not cut the text short.
  return pool_intern(xmp.pool, pdf_text_to_utf8(v).c_str());
}

Value utf8_to_pdf_text(const char* utf8) {
  std::vector<uint32_t> code_points;
  bool ascii = true;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8 ? utf8 : "");
  while (*p) {
    int32_t c = utf8_next_code_point(p);
    if (c < 0) {
      // One replacement for the lead byte and the continuation bytes after it.
      c = int32_t(kReplacement);
      ++p;
      while (*p >= 0x80 && *p <= 0xBF)
        ++p;
    }
    // U+FFFD is above 0x7F, so one malformed sequence also makes the result UTF-16.
    if (c >= 0x80) ascii = false;
    code_points.push_back(uint32_t(c));
  }
  std::vector<uint8_t> bytes;
  if (ascii) {
    for (uint32_t c : code_points)
      bytes.push_back(uint8_t(c));
  } else {
    bytes.reserve(2 + code_points.size() * 2);
    bytes.push_back(0xFE);
    bytes.push_back(0xFF);
    auto unit = [&bytes](uint32_t u) {
      bytes.push_back(uint8_t(u >> 8));
      bytes.push_back(uint8_t(u));
    };
    for (uint32_t c : code_points) {
      if (c >= 0x10000) {
        // The reverse of the reading formula: 0x1F600 - 0x10000 = 0xF600, giving 0xD800 + 0x3D and
        // 0xDC00 + 0x200.
        unit(0xD800 + ((c - 0x10000) >> 10));
        unit(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        unit(c);
      }
    }
  }
  Value out;
  new_string_value(out, bytes.data(), narrow_i32(int64_t(bytes.size())));
  return out;
}

} // namespace varnel
