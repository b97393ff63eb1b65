#include "api/image_readers.h"

#include "api/jbig2_reader.h"
#include "api/jpeg_reader.h"
#include "api/jpx_reader.h"
#include "core/dict.h"
#include "core/errors.h"
#include "core/names.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "varnel.h"

namespace varnel {

FILTER* open_image_data(const PDFVALUE& stream, int decode) {
  Value v(stream);
  resolve_ref(v);
  if (!value_is_stream(v)) return nullptr;
  try {
    return open_stream(v, decode);
  } catch (const VarnelError&) {
    return nullptr;
  }
}

void put_name(PDFVALUE& dict, BUILTIN_NAME key, BUILTIN_NAME name) {
  dict_put_name(dict, key, name);
}

int read_image_file(PDFDOC& doc, PDFVALUE& stream, IMAGEINFO& info) {
  // The first reader that recognises the data is the only one: the data of a JPEG or JPEG 2000
  // file must never be taken for headerless JBIG2 segments.
  bool taken = read_jpx_header(doc, stream, &info) || import_jpeg_file(stream, &info) ||
               import_jbig2_file(stream, &info);
  if (!taken || info.width <= 0 || info.height <= 0) return UNDEFINEDRESULT;
  return 0;
}

} // namespace varnel
