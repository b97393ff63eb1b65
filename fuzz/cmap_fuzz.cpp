// Reads the input as an embedded CMap stream (PostScript text or one of the two binary CMap
// files). Byte 0 chooses the setup: bit 0 loads it as an Encoding CMap (tracked, host lookup)
// rather than a ToUnicode, bit 1 sets a PDF/A-2u target (messages 20 and 247), bit 2 writes it
// back with the CMap writers (cid and bf blocks, the embedded encoding CMap) and reads what
// they wrote, bit 3 runs the ToUnicode fix over it as a font's ToUnicode. The rest is the
// CMap; its first 64 bytes are also cut into codes through it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/document.h"
#include "core/memstream.h"
#include "core/object_load.h"
#include "core/targets.h"
#include "fonts/char_codes.h"
#include "fonts/cmap.h"
#include "fonts/cmap_load.h"
#include "fonts/cmap_writer.h"
#include "fonts/font_record.h"
#include "fonts/font_usage.h"
#include "fonts/tounicode_fix.h"
#include "fuzz_support.h"

using namespace varnel;

namespace {

CMAP* load_bytes(PDFDOC& doc, VALUEMAP& cache, const uint8_t* data, size_t size, int32_t flag) {
  Value stream = fuzzing::memory_stream(doc, "<< >>", data, size);
  return load_cmap(doc, cache, stream, flag);
}

void write_back(PDFDOC& doc, CMAP& cmap) {
  cmap_track_used(cmap);
  for (int32_t code = 0; code < 0x10000; code += 97)
    bitset_set(*cmap.used, code);
  PDFOSTREAM cid, bf;
  write_cid_cmap_body(cmap, cid);
  write_bf_cmap_body(cmap, cmap, bf);
  load_bytes(doc, doc.fonts.cmaps, cid.data(), cid.size(), 1);
  load_bytes(doc, doc.fonts.tounicode_maps, bf.data(), bf.size(), 0);
  Value font = fuzzing::parse_value(
      doc, "<< /Subtype /Type0 /DescendantFonts [<< /BaseFont /F /CIDSystemInfo << /Registry "
           "(Adobe) /Ordering (Identity) /Supplement 0 >> >>] >>");
  Value ref;
  write_encoding_cmap(doc, ref, "SubsetOf-", font, cmap);
  load_cmap(doc, doc.fonts.cmaps, ref, 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t encoding = data[0] & 1;
  const bool pdfa = (data[0] & 2) != 0;
  const bool writers = (data[0] & 4) != 0;
  const bool fix = (data[0] & 8) != 0;
  ++data;
  --size;
  std::unique_ptr<PDFDOC, DocumentDeleter> owned(document_create());
  PDFDOC& doc = *owned;
  install_object_loading();
  set_target(doc, pdfa ? 0x04 : 0xD6);
  try {
    CMAP* cmap = load_bytes(doc, encoding ? doc.fonts.cmaps : doc.fonts.tounicode_maps, data, size,
                            encoding);
    if (!cmap) return 0;
    FONTINFO fi{};
    fi.encoding_cmap = cmap;
    Value shown;
    PDFSTRING* s = new_string_value(shown, data, int32_t(size < 64 ? size : 64));
    CODECURSOR c;
    init_code_cursor(c, s, fi);
    int32_t code;
    while (next_char_code(c, code)) {
    }
    if (writers) write_back(doc, *cmap);
    if (!fix) return 0;
    Value font = fuzzing::parse_value(doc, "<< /Subtype /Type1 /BaseFont /F >>");
    Value tounicode = fuzzing::memory_stream(doc, "<< >>", data, size);
    dict_put(font, N_ToUnicode, tounicode);
    FONTUSAGE* usage = new_font_usage(1);
    register_font_usage(doc, font, usage);
    bitset_set(usage->unicode_checked, 0x41);
    write_ucmap(doc, font);
  } catch (const VarnelError&) {
  }
  return 0;
}
