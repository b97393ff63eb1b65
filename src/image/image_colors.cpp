#include "image/image_colors.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "api/options.h"
#include "content/color_ops.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/limits.h"
#include "core/memstream.h"
#include "core/opstack.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "core/value_access.h"
#include "image/color_converter.h"
#include "image/function_colors.h"
#include "image/image_codecs.h"
#include "image/image_draws.h"
#include "image/image_optimizer.h"
#include "image/replaced_spaces.h"

namespace varnel {

namespace {

// The 16-bit Lab encoding of a converter input: L 0 to 100 over 0 to 65535, a and b -128 to
// 127 over 0 to 65535 (steps of 257).
uint16_t lab_sample(double x, bool lightness) {
  const double v = lightness ? x * 655.35 : (x + 128.0) * 257.0;
  if (!(v > 0)) return 0;
  if (v >= 65535) return 65535;
  return uint16_t(v + 0.5);
}

// How lookup bytes of an Indexed base map to the converter's 16-bit input: byte x 257, or for
// a Lab base through its Range (a and b default to -100 to 100) into the Lab encoding.
struct LookupScale {
  bool lab = false;
  double low[3] = {0, -100, -100};
  double high[3] = {100, 100, 100};

  uint16_t sample(int32_t channel, uint8_t byte) const {
    if (!lab || channel > 2) return uint16_t(byte * 257);
    const double x = low[channel] + (high[channel] - low[channel]) * byte / 255.0;
    return lab_sample(x, channel == 0);
  }
};

LookupScale lookup_scale(const PDFVALUE& base) {
  LookupScale s;
  Value b(base);
  if (resolve_ref(b) != PDF_ARRAY || name_id(array_get(b, 0)) != N_Lab) return s;
  s.lab = true;
  Value dict = array_get(b, 1);
  Value range = dict_get(dict, N_Range);
  if (resolve_ref(range) != PDF_ARRAY || value_length(range) < 4) return s;
  double r[4];
  for (int32_t i = 0; i < 4; ++i)
    if (!value_as_number(array_get(range, i), r[i])) return s;
  s.low[1] = r[0], s.high[1] = r[1], s.low[2] = r[2], s.high[2] = r[3];
  return s;
}

void fill_lookup_table(PDFDOC& doc, int32_t hival, uint8_t* table, const uint8_t* source,
                       int64_t source_size, const LookupScale& scale) {
  COLORCONVERTER& cv = doc.converter;
  if (!cv.transform || hival < 0) return;
  const int32_t in = cv.in_channels, out = cv.out_channels;
  int64_t at = 0;
  for (int32_t e = 0; e <= hival; ++e) {
    cmsUInt16Number pixel_in[4] = {}, pixel_out[4] = {};
    // Bytes beyond a short table read as 0.
    for (int32_t c = 0; c < in && c < 4; ++c, ++at)
      pixel_in[c] = scale.sample(c, at < source_size ? source[at] : 0);
    cmsDoTransform(cv.transform, pixel_in, pixel_out, 1);
    for (int32_t c = 0; c < out && c < 4; ++c)
      table[int64_t(e) * out + c] = uint8_t(pixel_out[c] >> 8);
  }
}

// Colour spaces of one call: an array met again inside itself is not entered.
class SpaceWalk {
public:
  explicit SpaceWalk(PDFDOC& doc) : doc_(doc) {}

  void convert(const PDFVALUE& space_in) {
    Value space(space_in);
    if (resolve_ref(space) != PDF_ARRAY || value_length(space) < 1) return;
    const PDFARRAY* body = space->u.array;
    if (std::find(path_.begin(), path_.end(), body) != path_.end() ||
        int32_t(path_.size()) >= limits::kMaxColorspaceNesting)
      return;
    path_.push_back(body);
    switch (name_id(array_get(space, 0))) {
    case N_Separation:
    case N_DeviceN:
      separation(space);
      break;
    case N_Indexed:
      indexed(space);
      break;
    case N_Pattern:
      pattern(space);
      break;
    default:
      break;
    }
    path_.pop_back();
  }

private:
  // Alternate and tint transform; they change only when the transform converts.
  void separation(Value& space) {
    const int32_t n = value_length(space);
    if (n < 3) throw_rangecheck();
    Value alternate = array_get(space, 2);
    const bool gray = doc_.options.convert_to_gray != 0;
    const bool keep = !gray && name_id(alternate) == N_DeviceCMYK;
    if (!keep && n >= 4) {
      PDFVALUE consumed = alternate.release();
      if (converter_set_source(doc_.converter, consumed) &&
          convert_function(doc_, array_get(space, 3))) {
        Value target;
        conversion_target_space(doc_, target);
        array_put(space, 2, target);
      }
    }
    if (n < 5) return;
    Value attributes = array_get(space, 4);
    Value colorants = dict_get(attributes, N_Colorants);
    if (resolve_ref(colorants) != PDF_DICT) return;
    for (int32_t i = 0; i < dict_slot_count(colorants); ++i)
      if (get_dict(colorants)->slots[i].key) convert(array_get(colorants, i));
  }

  void indexed(Value& space) {
    if (value_length(space) < 4) throw_rangecheck();
    Value base = array_get(space, 1);
    Value resolved_base(base);
    if (resolve_ref(resolved_base) == PDF_ARRAY) {
      const int32_t family = name_id(array_get(resolved_base, 0));
      // The table holds tints, which stay valid.
      if (family == N_Separation || family == N_DeviceN) {
        convert(resolved_base);
        return;
      }
    }
    if (doc_.options.convert_to_gray && colorspace_components(base) <= 1) return;
    Value source(base);
    PDFVALUE consumed = source.release();
    COLORCONVERTER& cv = doc_.converter;
    if (!converter_set_source(cv, consumed)) return;
    Value hival_value = array_get(space, 2);
    int32_t hival = 0;
    if (!value_as_int(hival_value, hival)) throw_typecheck();
    if (hival < 0) return;
    const int32_t entries = std::min(hival, 255) + 1;
    // The lookup's bytes: a string, or a stream's decoded data (no more than the table needs).
    Value lookup = array_get(space, 3);
    resolve_ref(lookup);
    const int64_t wanted = int64_t(entries) * cv.in_channels;
    PDFOSTREAM stream_bytes;
    const uint8_t* bytes = nullptr;
    int64_t size = 0;
    if (lookup.type() == PDF_STRING) {
      bytes = lookup->u.string->data;
      size = lookup->u.string->length;
    } else {
      Value copy(lookup);
      FilterPtr<> data(open_stream(copy, 1));
      stream_bytes.copy_from(data.get(), int(wanted));
      bytes = stream_bytes.data();
      size = int64_t(stream_bytes.size());
    }
    std::vector<uint8_t> table(size_t(entries) * size_t(cv.out_channels), 0);
    fill_lookup_table(doc_, entries - 1, table.data(), bytes, size, lookup_scale(base));
    Value fresh;
    new_string_value(fresh, table.data(), int32_t(table.size()));
    Value target;
    conversion_target_space(doc_, target);
    array_put(space, 1, target);
    if (hival > 255) array_put(space, 2, int_value(255));
    array_put(space, 3, fresh);
  }

  // An uncoloured pattern's underlying space becomes the target where its components convert;
  // the original is recorded, so that content of later pages in the same walk still reads its
  // components in it. A base with colour data of its own is converted in place.
  void pattern(Value& space) {
    if (value_length(space) < 2) return;
    Value base = array_get(space, 1);
    Value source(base);
    PDFVALUE consumed = source.release();
    if (!converter_set_source(doc_.converter, consumed)) {
      convert(base);
      return;
    }
    Value original;
    new_array_value(original, value_length(space));
    for (int32_t i = 0; i < value_length(space); ++i)
      array_put(original, i, array_get(space, i));
    remember_replaced_space(doc_, space, Value(), original);
    Value target;
    conversion_target_space(doc_, target);
    array_put(space, 1, target);
  }

  PDFDOC& doc_;
  std::vector<const PDFARRAY*> path_;
};

} // namespace

void convert_image_colors(PDFDOC& doc) {
  if (opp <= 0) return;
  Value image(opstack_operand(1));
  Value body(image);
  if (resolve_ref(body) != PDF_DICT || !value_is_stream(body)) return;
  // Once per operation: a second conversion would code a lossy image again. The optimiser's
  // own once-per-operation choice is left for the page pass and the user's settings.
  if (!first_colour_conversion(doc, body)) return;
  // The options as the user set them come back however this ends.
  struct OptionsScope {
    PDFDOC& doc;
    VARNEL_OPTIONS saved;
    ~OptionsScope() { doc.options = saved; }
  } scope{doc, doc.options};
  VARNEL_OPTIONS& o = doc.options;
  const bool gray = o.convert_to_gray != 0;
  if (gray)
    o.images_to_gray = 1;
  else if (doc.targets.pdfx1a)
    o.images_to_cmyk = 1;
  IMAGESETTINGS& g = o.gray_images;
  g.compression = kCompressionFlate;
  g.quality = 0;
  g.resample_method = kResampleNone;
  if (doc.targets.pdfx1a_or_x3 && !gray) {
    // Device CMYK and grey images are what the target takes as they are.
    Value cs = dict_get(body, N_ColorSpace);
    const int32_t id = resolved_type(cs) == PDF_NAME ? name_id(cs) : -1;
    if (id == N_DeviceCMYK || id == N_DeviceGray) return;
  }
  Value filter = dict_get(body, N_Filter);
  resolve_ref(filter);
  // JPEG 80 for JPEG and JPEG 2000 data, where a JPEG encoder is built in (without one the
  // image would keep its colour: Flate then).
  const IMAGECODEC* jpeg = image_codec_for_compression(kCompressionJPEG);
  if (filter.type() == PDF_NAME &&
      (name_id(filter) == N_DCTDecode || name_id(filter) == N_JPXDecode) && jpeg && jpeg->encoder) {
    g.compression = kCompressionJPEG;
    g.quality = 80;
  }
  o.color_images.compression = g.compression;
  o.color_images.quality = g.quality;
  o.color_images.resample_method = g.resample_method;
  o.color_images.resample_dpi = g.resample_dpi;
  o.color_images.resample_limit_dpi = g.resample_limit_dpi;
  optimize_image_at(doc, image, doc.gstate.inv_ctm_det);
  Value space = dict_get(body, N_ColorSpace);
  convert_colorspace(doc, space);
  if (!doc.targets.pdfx1a) return;
  space = dict_get(body, N_ColorSpace);
  resolve_ref(space);
  if (space.type() != PDF_ARRAY || name_id(array_get(space, 0)) != N_ICCBased) return;
  const int32_t n = colorspace_components(space);
  dict_put_name(body, N_ColorSpace, n == 4 ? N_DeviceCMYK : n == 3 ? N_DeviceRGB : N_DeviceGray);
}

void convert_colorspace(PDFDOC& doc, const PDFVALUE& space) {
  SpaceWalk walk(doc);
  walk.convert(space);
}

void convert_lookup_table(PDFDOC& doc, int32_t hival, uint8_t* table, const uint8_t* source,
                          int64_t source_size) {
  fill_lookup_table(doc, hival, table, source, source_size, LookupScale());
}

} // namespace varnel
