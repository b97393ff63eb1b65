// A document made in memory for the CMap and font-record tests: CMaps parsed from text or
// bytes, the conformance messages reported, and readers of what a CMap maps.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/document.h"
#include "core/varnel_int.h"
#include "fonts/cmap.h"

namespace fonttest {

class CMapDoc {
public:
  // mode: the conformance mode byte of the target (0xD6: no target; 0x00 PDF/A-1b, 0x01
  // PDF/A-1a, 0x05 PDF/A-2b, 0x04 PDF/A-2u, 0x83 PDF/UA-2).
  explicit CMapDoc(uint32_t mode = 0xD6);
  ~CMapDoc();
  CMapDoc(const CMapDoc&) = delete;
  CMapDoc& operator=(const CMapDoc&) = delete;

  varnel::PDFDOC& doc() { return *doc_; }
  varnel::Value parse(const std::string& text);
  varnel::Value stream(const std::string& dict, const std::string& data);
  // The CMap of an embedded stream with these bytes, through the Encoding-CMap cache (flag 1)
  // or the ToUnicode cache (flag 0).
  varnel::CMAP* load_text(const std::string& data, int32_t host_lookup = 1);
  // The CMap of a name (text) through the Encoding-CMap cache with host lookup.
  varnel::CMAP* load_name(const std::string& name, varnel::VALUEMAP* cache = nullptr);

  std::vector<int32_t> messages; // codes reported, in order

private:
  std::unique_ptr<varnel::PDFDOC, varnel::DocumentDeleter> doc_;
};

// Every code 0-0xFFFF with a value (not negative) and its value.
std::map<int32_t, int32_t> mapped_codes(const varnel::CMAP& cmap);
// The UTF-16 units of the code's Unicode value (empty for none).
std::u16string unicode_of(const varnel::CMAP& cmap, int32_t code);
// Every mapped code with its Unicode units (for comparing maps whose pools differ).
std::map<int32_t, std::u16string> unicode_codes(const varnel::CMAP& cmap);

// Calls fn with the font (as the page's /Font resources hold it) and each string that a
// text-showing operator of the page's content shows (Tj, ', " and the strings of TJ).
void for_each_shown_string(
    varnel::PDFDOC& doc, int32_t page,
    const std::function<void(const varnel::PDFVALUE& font, varnel::PDFSTRING* shown)>& fn);

// UTF-8 of UTF-16 units (pairs of surrogates joined).
std::string utf8(const std::u16string& units);

// The text of a name-valued key of a dictionary (references followed; "" when it is no name).
std::string name_of(const varnel::PDFVALUE& dict, varnel::BUILTIN_NAME key);

// Bytes of little-endian integers for the binary CMap files.
std::string le16(uint32_t v);
std::string le32(uint32_t v);
// A CMAPFILE: name, parent (empty: none), writing mode, codespace records {low, high}, single
// ranges and incrementing ranges {low, high, cid}.
std::string cmapfile(const std::string& name, const std::string& parent, int32_t wmode,
                     const std::vector<std::pair<int, int>>& spaces,
                     const std::vector<std::array<int, 3>>& singles,
                     const std::vector<std::array<int, 3>>& incrementing);

} // namespace fonttest
