// Reads the input as an embedded font program. Byte 0 chooses the reader and its setup:
//   0 CFF of a simple font (CharSet written), 1 CFF of a CID font (CIDSet checked and written),
//   2 Type 1 (CharSet written), 3 TrueType of a simple font under WinAnsiEncoding,
//   4 TrueType of a symbolic simple font, 5 TrueType of a CIDFontType2 (CIDSet checked and
//   written), 6 TrueType of a CIDFontType2 with a CIDToGIDMap made of the data's first bytes;
// bit 3 of byte 0 sets the strict-cmap flag. The rest is the program.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/document.h"
#include "core/memstream.h"
#include "fonts/cff_reader.h"
#include "fonts/cidset.h"
#include "fonts/font_usage.h"
#include "fonts/truetype_reader.h"
#include "fonts/type1_reader.h"
#include "fuzz_support.h"

using namespace varnel;

namespace {
const char* const kFonts[] = {
    "<< /Subtype /Type1 /Encoding << /Differences [32 /A /B /space 300 /C] >> "
    "/FontDescriptor << /Flags 32 >> >>",
    "<< /Subtype /CIDFontType0 /CIDSystemInfo << >> /FontDescriptor << /CIDSet null >> >>",
    "<< /Subtype /Type1 /Encoding /WinAnsiEncoding /FontDescriptor << >> >>",
    "<< /Subtype /TrueType /Encoding << /BaseEncoding /WinAnsiEncoding /Differences [65 /Euro "
    "/a1] >> /FontDescriptor << /Flags 32 >> >>",
    "<< /Subtype /TrueType /BaseFont /Symbol /FontDescriptor << /Flags 4 >> >>",
    "<< /Subtype /CIDFontType2 /CIDToGIDMap /Identity /FontDescriptor << >> >>",
    "<< /Subtype /CIDFontType2 /FontDescriptor << >> >>",
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int reader = data[0] & 7;
  const int32_t strict = (data[0] >> 3) & 1;
  if (reader > 6) return 0;
  ++data;
  --size;
  std::unique_ptr<PDFDOC, DocumentDeleter> owned(document_create());
  PDFDOC& doc = *owned;
  FONTUSAGE* usage = new_font_usage(0);
  try {
    Value font = fuzzing::parse_value(doc, kFonts[reader]);
    if (reader == 6) {
      Value map = fuzzing::memory_stream(doc, "<< >>", data, size < 64 ? size : 64);
      dict_put(font, N_CIDToGIDMap, map);
    }
    Value charset, cidset;
    set_name_value(charset, builtin_name(N_CharSet));
    set_name_value(cidset, builtin_name(N_CIDSet));
    FilterPtr<> in(new_memory_filter(data, size));
    if (reader <= 1) {
      CFFFONT f;
      read_cff_font(f, *in, font, *usage, doc, reader ? cidset : charset,
                    reader ? cidset : charset);
    } else if (reader == 2) {
      T1FONT t;
      read_type1_font(t, *in, font, usage->widths, charset);
    } else {
      TTSTREAM ts;
      read_truetype_font(ts, *in, font, *usage, doc, cidset, cidset, strict);
      int32_t table[256];
      select_cmap_subtable(ts, table, 1, 256);
      tt_glyph_contours(ts, 1);
      tt_find_postscript_name(ts, 1);
    }
    if (usage->cidset_check) {
      set_cid_used(*usage, 3);
      set_cid_used(*usage, -1);
      write_cidset(*usage->cidset_check, font, doc);
    }
  } catch (const VarnelError&) {
  }
  fontusage_delete(usage);
  return 0;
}
