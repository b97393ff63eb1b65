#include "xmp/info_sync.h"

#include <string>

#include "core/c_locale.h"
#include "core/utf8.h"
#include "xmp/xml_chars.h"
#include "xmp/xmpdoc.h"

namespace varnel {

// The synchronisation is not in the library yet: it changes nothing.
void sync_info_to_xmp(XMPDOC&) {}

const char* info_key_to_pdfx(XMPDOC& xmp, const char* info_key) {
  if (!info_key || !*info_key) return nullptr;
  std::string out = "pdfx:";
  const auto* p = reinterpret_cast<const unsigned char*>(info_key);
  bool first = true;
  while (*p) {
    const int32_t c = utf8_next_code_point(p);
    if (c < 0) return nullptr;
    unsigned char bytes[4];
    if (first ? xml_is_name_start_char(c) : xml_is_name_char(c) && !(c >= '0' && c <= '9')) {
      out.append(reinterpret_cast<const char*>(bytes), size_t(utf8_encode(uint32_t(c), bytes)));
    } else {
      char escape[8];
      c_snprintf(escape, sizeof escape, "%04X", static_cast<unsigned>(c & 0xFFFF));
      out.append(reinterpret_cast<const char*>(bytes), size_t(utf8_encode(0x2182, bytes)));
      out += escape;
    }
    first = false;
  }
  return pool_intern(xmp.pool, out.c_str());
}

} // namespace varnel
