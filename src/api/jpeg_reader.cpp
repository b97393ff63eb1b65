/*
 * Recognises a JPEG by its first bytes, lets the JPEG decoder read the size and component count
 * from the header, and describes the image in the stream's dictionary; the compressed data stay
 * untouched.
 */
#include "api/jpeg_reader.h"

#include "api/image_readers.h"
#include "core/dict.h"
#include "core/resolve.h"
#include "image/dct_codec.h"

namespace varnel {

bool import_jpeg_file(PDFVALUE& stream, IMAGEINFO* info) {
  FilterPtr<> in(open_image_data(stream, 1));
  if (!in) return false;
  // The signature is looked for in the data the stream has buffered.
  int first = in->getc();
  if (first < 0) return false;
  // The byte goes back so that the signature check and the decoder both start at the first byte.
  in->unget(first);
  const uint8_t* d = in->rptr;
  int64_t n = in->dend - in->rptr;
  static const uint8_t kStart[4] = {0xFF, 0xD8, 0xFF, 0xE0};
  static const uint8_t kJfif[4] = {'J', 'F', 'I', 'F'};
  // The comparison below reads up to d[9]; bytes 4 and 5, the marker segment's length, are not
  // compared.
  if (n <= 16) return false;
  for (int i = 0; i < 4; ++i)
    if (d[i] != kStart[i] || d[6 + i] != kJfif[i]) return false;

  IMAGEINFO got = *info;
  FilterPtr<DCTDecode> dct(new DCTDecode(in.get()));
  in.release(); // the decoder owns it now
  dct_create_decompressor(*dct);
  dct->image_info(got);
  dct->destroy_decompressor();
  dct.reset();

  Value image(stream);
  resolve_ref(image);
  dict_put(image, N_Width, int_value(got.width));
  dict_put(image, N_Height, int_value(got.height));
  put_name(image, N_ColorSpace, got.components > 1 ? N_DeviceRGB : N_DeviceGray);
  dict_put(image, N_BitsPerComponent, int_value(8));
  put_name(image, N_Filter, N_DCTDecode);
  *info = got;
  return true;
}

} // namespace varnel
