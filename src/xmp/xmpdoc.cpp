#include "xmp/xmpdoc.h"

#include <cstring>
#include <string>

#include "core/c_locale.h"
#include "core/document.h"
#include "pdfa/fix_gate.h"

namespace varnel {

void xmp_create(XMPDOC& xmp, PDFDOC* doc) {
  xmp = XMPDOC{};
  xmp.doc = doc;
}

void xmp_destroy(XMPDOC& xmp) {
  pool_destroy(xmp.names);
  xmp = XMPDOC{};
}

// The metadata model (packet reader, property store and writer) is not in the library yet:
// until it is, these services find no packet and change nothing.
void meta_add(PDFDOC&, const char*) {}
void meta_remove(XMPDOC&, const char*) {}
void meta_replace(PDFDOC&, const char*) {}
void xmp_remove_property(XMPDOC&, const char*) {}
void sync_info_to_xmp(XMPDOC&) {}
void sync_metadata_for_write(PDFDOC& doc) {
  if (doc.options.conformance != 0) log_not_checked(doc, "Info dictionary synchronisation");
}

// The conformance identification needs the packet's properties: until the packet reader lands,
// no identification is stated, checked or written.
namespace {
constexpr const char* kXmpRules = "XMP metadata (validation and conformance identification)";
}
void load_xmp_metadata(PDFDOC& doc, int32_t) { log_not_checked(doc, kXmpRules); }
void check_pdfa_id(XMPDOC&) {}
void update_xmp_identification(PDFDOC& doc, int32_t) { log_not_checked(doc, kXmpRules); }
void xmp_set_pdfa_id(XMPDOC&, const char*, const char*) {}
void write_xmp_packet(XMPDOC&, FILTER&) {}

namespace {

// Decodes the code point at p (advancing p); -1 for a malformed sequence.
int32_t next_code_point(const unsigned char*& p) {
  unsigned char lead = *p++;
  if (lead < 0x80) return lead;
  int more;
  int32_t value, min;
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1, value = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2, value = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3, value = lead & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  for (int i = 0; i < more; ++i) {
    if ((*p & 0xC0) != 0x80) return -1;
    value = (value << 6) | (*p++ & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return -1;
  return value;
}

// XML NameStartChar without ":".
bool name_start_char(int32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) ||
         (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool later_name_char(int32_t c) {
  return c == '-' || c == '.' || c == 0xB7 || (c >= 0x300 && c <= 0x36F) ||
         (c >= 0x203F && c <= 0x2040);
}

void append_utf8(std::string& out, int32_t c) {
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

} // namespace

const char* info_key_to_pdfx(XMPDOC& xmp, const char* info_key) {
  if (!info_key || !*info_key) return nullptr;
  std::string out = "pdfx:";
  const auto* p = reinterpret_cast<const unsigned char*>(info_key);
  bool first = true;
  while (*p) {
    int32_t c = next_code_point(p);
    if (c < 0) return nullptr;
    if (name_start_char(c) || (!first && later_name_char(c))) {
      append_utf8(out, c);
    } else {
      char escape[8];
      c_snprintf(escape, sizeof escape, "%04X", static_cast<unsigned>(c & 0xFFFF));
      append_utf8(out, 0x2182);
      out += escape;
    }
    first = false;
  }
  return pool_intern(xmp.names, out.c_str());
}

} // namespace varnel
