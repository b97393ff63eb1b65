// Before a write, the Encoding CMap of every tracked Type 0 font is replaced by one cut to the
// codes the content shows ("SubsetOf-"); under PDF/A-1a a Type 0 font without ToUnicode also
// gets an "Adobe-Identity-UCS" ToUnicode built from its registry's UCS2 CMap.
#include <memory>

#include "core/document.h"
#include "core/memstream.h"
#include "core/varnel_int.h"
#include "fonts/cmap.h"
#include "fonts/cmap_writer.h"
#include "fonts/font_services.h"
#include "fonts/unicode_maps.h"
#include "fonts/valuemap.h"

namespace varnel {

namespace {

// Codes of three or four bytes cannot be kept in the used set: cutting such a CMap would
// delete their text.
bool has_long_codes(const CMAP& cmap) { return cmap.max_length > 2; }

void add_identity_ucs(PDFDOC& doc, PDFVALUE& font, const CMAP& encoding) {
  CMAP* ucs2 = registry_ucs2_cmap(doc, font);
  if (!ucs2) return;
  auto data = std::make_unique<PDFOSTREAM>();
  data->printf("%s/CIDSystemInfo\n<< /Registry (Adobe)\n/Ordering (UCS) /Supplement 0 >> "
               "def\n/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n",
               kCMapOpening);
  write_bf_cmap_body(encoding, *ucs2, *data);
  Value ref = close_cmap_stream(doc, std::move(data));
  dict_put(font, N_ToUnicode, ref);
}

} // namespace

void subset_type0_cmaps(PDFDOC& doc) {
  FONTSTATE& fonts = doc.fonts;
  for (int32_t i = 0; i < fonts.type0_cmap_count && uint32_t(i) < fonts.type0_cmaps.cap; ++i) {
    Value font(fonts.type0_cmaps.ptr[i]);
    Value encoding = dict_get(font, N_Encoding);
    CMAP* cmap = valuemap_find(fonts.cmaps, encoding);
    if (!cmap || !cmap->used || has_long_codes(*cmap)) continue;
    if (cmap_has_code_map(*cmap)) {
      Value subset;
      write_encoding_cmap(doc, subset, "SubsetOf-", font, *cmap);
      dict_put(font, N_Encoding, subset);
    }
    if (doc.targets.pdfa1a && dict_get(font, N_ToUnicode).type() == PDF_NULL)
      add_identity_ucs(doc, font, *cmap);
  }
}

} // namespace varnel
