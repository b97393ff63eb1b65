/*
 * Serialises an in-memory document as a PDF with a classic cross-reference table. Live objects are
 * gathered from the section chain, written in ascending number while their byte offsets are noted,
 * and then indexed by the table and trailer. Values are written recursively, references as
 * references, so cycles between objects don't cause endless recursion.
 */
#include "support/fixture_writer.h"

#include <cstdio>
#include <map>

#include "core/document.h"
#include "core/filter.h"
#include "core/stream_open.h"
#include "core/varnel_int.h"
#include "support/support.h"

using namespace varnel;

namespace vtest {

namespace {

std::string number_text(double r) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", r);
  std::string s = buf;
  // Trims the fixed six decimals: 0.500000 becomes 0.5, and 3.000000 becomes "3." and then 3. The
  // %f format is used because PDF numbers have no exponent form.
  while (!s.empty() && s.back() == '0')
    s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s.empty() || s == "-" ? "0" : s;
}

std::string name_text_escaped(const char* text) {
  std::string out = "/";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    // Bytes outside printable ASCII, PDF delimiters, '#' and '%' become #XX, so "A B" is written
    // /A#20B. The four-byte buffer holds exactly '#', two hex digits and the terminator.
    if (*p < 0x21 || *p > 0x7e || std::string("#()<>[]{}/%").find(char(*p)) != std::string::npos) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "#%02X", *p);
      out += buf;
    } else {
      out += char(*p);
    }
  }
  return out;
}

std::string stored_stream_data(const PDFVALUE& v) {
  Value s(v);
  FilterPtr<> f(open_stream(s.get(), 0));
  std::string data;
  for (int c; (c = f->getc()) >= 0;)
    data.push_back(char(c));
  return data;
}

} // namespace

std::string fixture_value_text(const PDFVALUE& v) {
  switch (v.type) {
  case PDF_BOOLEAN:
    return value_bool(v) ? "true" : "false";
  case PDF_INTEGER:
  case PDF_INTEGER2:
    return std::to_string(v.u.i);
  case PDF_REAL:
    return number_text(v.u.r);
  case PDF_REF:
    return std::to_string(v.u.ref.num) + " " + std::to_string(v.u.ref.gen) + " R";
  case PDF_NAME:
    return name_text_escaped(v.u.name ? v.u.name->text : "");
  case PDF_STRING:
    return "<" + to_hex(v.u.string->data, size_t(v.u.string->length)) + ">";
  case PDF_ARRAY: {
    std::string out = "[";
    for (int32_t i = 0; i < v.u.array->length; ++i)
      out += (i ? " " : "") + fixture_value_text(v.u.array->elems[i]);
    return out + "]";
  }
  case PDF_DICT: {
    std::string out = "<<";
    for (int32_t i = 0; i < v.u.dict->nslots; ++i) {
      const PDFDICTSLOT& slot = v.u.dict->slots[i];
      // A null entry means the same as an absent one in PDF, so it is left out.
      if (!slot.key || slot.value.type == PDF_NULL) continue;
      // A stream's own /Length is skipped because write_fixture_pdf adds one counted from the
      // bytes it writes; keeping both would duplicate the key.
      if (v.u.dict->stream && std::string(slot.key->text) == "Length") continue;
      out += " " + name_text_escaped(slot.key->text) + " " + fixture_value_text(slot.value);
    }
    return out + " >>";
  }
  default:
    return "null";
  }
}

void write_fixture_pdf(PDFDOC& doc, const PDFVALUE& root, const std::string& path) {
  std::map<int32_t, const PDFVALUE*> objects;
  for (XREFSECTION* s = doc.xref; s; s = s->next)
    for (int32_t i = 0; i < s->count; ++i) {
      const XREFENTRY& e = s->entries[i];
      // The first entry found for a number wins, so sections nearer the head of the chain override
      // later ones. Only generation 0 is taken, matching the "0 obj" written below.
      if (e.generation == 0 && e.value.type != PDF_MISSING && !objects.count(e.objnum))
        objects[e.objnum] = &e.value;
    }
  std::string out = "%PDF-1.7\n%\xC2\x98\xDF\x96\n";
  std::map<int32_t, size_t> offsets;
  int32_t max_num = 0;
  for (const auto& [num, value] : objects) {
    offsets[num] = out.size();
    max_num = num > max_num ? num : max_num;
    std::string body = fixture_value_text(*value);
    if (value_is_stream(*value)) {
      const std::string data = stored_stream_data(*value);
      // The body ends in ">>", so inserting two characters before its end puts the key inside the
      // dictionary: "<< /N 3 >>" becomes "<< /N 3 /Length 10 >>" for ten bytes.
      body.insert(body.size() - 2, "/Length " + std::to_string(data.size()) + " ");
      body += "\nstream\n" + data + "\nendstream";
    }
    out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(max_num + 1) + "\n0000000000 65535 f \n";
  for (int32_t n = 1; n <= max_num; ++n) {
    // Each entry must be exactly 20 bytes, including the space before the newline, because readers
    // find entry n by multiplication. Numbers without an object are written as free entries to
    // keep that position right.
    char line[24];
    if (offsets.count(n))
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets[n]);
    else
      std::snprintf(line, sizeof line, "0000000000 65535 f \n");
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(max_num + 1) + " /Root " + fixture_value_text(root) +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  write_file(path, out);
}

} // namespace vtest
