#include "image/shading_colors.h"

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "core/dict.h"
#include "core/document.h"
#include "core/filter.h"
#include "core/memstream.h"
#include "core/names.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "core/value_access.h"
#include "image/bit_reader.h"
#include "image/color_converter.h"
#include "image/function_colors.h"
#include "image/image_colors.h"
#include "pdfa/fix_gate.h"
#include "writer/bit_writer.h"

namespace varnel {

namespace {

bool one_of(int32_t v, std::initializer_list<int32_t> allowed) {
  for (int32_t a : allowed)
    if (v == a) return true;
  return false;
}

// The converter of one mesh shading's data: coordinates and flags copied, colours converted.
// Each vertex (free-form and lattice meshes) or patch is collected whole before it is written,
// so one that the data's end cuts short is dropped.
class MeshConversion {
public:
  MeshConversion(COLORCONVERTER& cv, FILTER* in, PDFOSTREAM* out, const std::vector<double>& decode,
                 int32_t coordinate_bits, int32_t component_bits, int32_t flag_bits)
      : cv_(cv), reader_{in}, writer_{out}, coordinate_bits_(coordinate_bits),
        component_bits_(component_bits), flag_bits_(flag_bits) {
    const double top = double((uint64_t{1} << component_bits) - 1);
    for (int32_t j = 0; j < cv.in_channels; ++j) {
      const double low = decode[size_t(4 + 2 * j)], high = decode[size_t(5 + 2 * j)];
      colour_decode_.push_back({low, (high - low) / top});
    }
  }

  void run(int32_t type) {
    for (;;) {
      pending_.clear();
      bool whole = false;
      switch (type) {
      case 4:
        whole = flag() >= 0 && coordinates(1) && colours(1);
        break;
      case 5:
        whole = coordinates(1) && colours(1);
        break;
      case 6:
      case 7: {
        const int64_t f = flag();
        const int32_t points = (type == 6 ? 12 : 16) - (f == 0 ? 0 : 4);
        whole = f >= 0 && coordinates(points) && colours(f == 0 ? 4 : 2);
        break;
      }
      default:
        break;
      }
      if (!whole) break;
      for (const auto& [bits, value] : pending_)
        put_bits(writer_, bits, value);
    }
    align_bits(writer_);
  }

private:
  // The flag, kept for output; -1 at the end of the data.
  int64_t flag() {
    uint32_t f = 0;
    if (!read_bits(reader_, flag_bits_, f)) return -1;
    pending_.push_back({flag_bits_, f});
    return f;
  }

  bool coordinates(int32_t points) {
    for (int32_t i = 0; i < 2 * points; ++i) {
      uint32_t c = 0;
      if (!read_bits(reader_, coordinate_bits_, c)) return false;
      pending_.push_back({coordinate_bits_, c});
    }
    return true;
  }

  bool colours(int32_t vertices) {
    const double top = double((uint64_t{1} << component_bits_) - 1);
    for (int32_t v = 0; v < vertices; ++v) {
      for (int32_t j = 0; j < cv_.in_channels; ++j) {
        uint32_t c = 0;
        if (!read_bits(reader_, component_bits_, c)) return false;
        cv_.input[j] =
            colour_decode_[size_t(j)].first + double(c) * colour_decode_[size_t(j)].second;
      }
      if (cv_.lab_source) {
        cv_.input[0] /= 100.0;
        cv_.input[1] = (cv_.input[1] + 128.0) / 255.0;
        cv_.input[2] = (cv_.input[2] + 128.0) / 255.0;
      }
      converter_convert(cv_);
      for (int32_t l = 0; l < cv_.out_channels; ++l) {
        const double y = cv_.output[l] < 0 ? 0 : cv_.output[l] > 1 ? 1 : cv_.output[l];
        pending_.push_back({component_bits_, uint32_t(std::floor(top * y + 0.5))});
      }
    }
    return true;
  }

  COLORCONVERTER& cv_;
  BITREADER reader_;
  BITWRITER writer_;
  int32_t coordinate_bits_, component_bits_, flag_bits_;
  std::vector<std::pair<double, double>> colour_decode_; // (Cmin, step) per source channel
  std::vector<std::pair<int, uint32_t>> pending_;        // the bits of the vertex or patch
};

// A Background in the shading's space becomes the target's; one that cannot be converted goes
// (it would no longer match the space).
void convert_background(PDFDOC& doc, Value& shading) {
  PDFNAME* key = intern_name("Background");
  if (dict_get(shading, key).type() == PDF_NULL) return;
  if (!convert_color_array(doc, shading, key, Value())) dict_remove(shading, key);
}

void set_target_space(PDFDOC& doc, Value& shading) {
  Value target;
  conversion_target_space(doc, target);
  dict_put(shading, N_ColorSpace, target);
}

// A shading with a Function: the function converted from the shading's space.
void convert_function_shading(PDFDOC& doc, Value& shading, Value& function) {
  if (resolve_ref(function) == PDF_ARRAY) {
    // One function per colour component cannot be mapped to the target's components.
    if (value_length(function) != 1) {
      log_warning(doc.log, "Shading with one function per colour component not converted");
      return;
    }
    Value first = array_get(function, 0);
    function = first;
  }
  Value space = dict_get(shading, N_ColorSpace);
  PDFVALUE consumed = space.release();
  if (!converter_set_source(doc.converter, consumed)) return;
  if (!convert_function(doc, function)) return;
  convert_background(doc, shading);
  set_target_space(doc, shading);
}

// A mesh shading without a Function: its vertex colours converted.
void convert_mesh_shading(PDFDOC& doc, Value& shading) {
  int32_t type = 0, coordinate_bits = 0, component_bits = 0, flag_bits = 0;
  if (!value_is_stream(shading) || !value_as_int(dict_get(shading, N_ShadingType), type) ||
      type < 4 || type > 7)
    return;
  if (!value_as_int(dict_get(shading, N_BitsPerCoordinate), coordinate_bits) ||
      !one_of(coordinate_bits, {1, 2, 4, 8, 12, 16, 24, 32}) ||
      !value_as_int(dict_get(shading, N_BitsPerComponent), component_bits) ||
      !one_of(component_bits, {1, 2, 4, 8, 12, 16}))
    return;
  if (type != 5 &&
      (!value_as_int(dict_get(shading, N_BitsPerFlag), flag_bits) || !one_of(flag_bits, {2, 4, 8})))
    return;
  if (type == 5) flag_bits = 0;
  Value space = dict_get(shading, N_ColorSpace);
  PDFVALUE consumed = space.release();
  COLORCONVERTER& cv = doc.converter;
  if (!converter_set_source(cv, consumed)) return;
  Value decode_value = dict_get(shading, N_Decode);
  Value decode_array(decode_value);
  if (resolve_ref(decode_array) != PDF_ARRAY) return;
  const int32_t n = value_length(decode_array);
  if (n < 4 + 2 * cv.in_channels) return;
  std::vector<double> decode(size_t(n), 0.0);
  for (int32_t i = 0; i < n; ++i)
    if (!value_as_number(array_get(decode_array, i), decode[size_t(i)])) return;

  auto output = std::make_unique<PDFOSTREAM>();
  {
    Value copy(shading);
    FilterPtr<> data(open_stream(copy, 1));
    MeshConversion mesh(cv, data.get(), output.get(), decode, coordinate_bits, component_bits,
                        flag_bits);
    mesh.run(type);
  }
  flate_compress_stream(shading, output.release(), 0);
  Value fresh;
  new_array_value(fresh, 4 + 2 * cv.out_channels);
  for (int32_t i = 0; i < 4; ++i)
    array_put(fresh, i, real_value(decode[size_t(i)]));
  for (int32_t i = 4; i < 4 + 2 * cv.out_channels; ++i)
    array_put(fresh, i, real_value(i % 2 ? 1.0 : 0.0));
  dict_put(shading, N_Decode, fresh);
  convert_background(doc, shading);
  set_target_space(doc, shading);
}

} // namespace

void convert_shading(PDFDOC& doc, const PDFVALUE& shading_in) {
  Value shading(shading_in);
  if (resolve_ref(shading) != PDF_DICT) return;
  // Once per walk: a shading that several pages or patterns draw is converted where it is met
  // first.
  PDFDICT* body = shading->u.dict;
  if (doc.pass_stamp != 0) {
    if (body->pass_stamp == doc.pass_stamp) return;
    body->pass_stamp = doc.pass_stamp;
  }
  Value space = dict_get(shading, N_ColorSpace);
  resolve_ref(space);
  if (space.type() == PDF_ARRAY) {
    const int32_t family = name_id(array_get(space, 0));
    // Tints stay tints: only the space's alternate is converted.
    if (family == N_Separation || family == N_DeviceN) {
      convert_colorspace(doc, space);
      return;
    }
  }
  Value function = dict_get(shading, N_Function);
  if (function.type() != PDF_NULL)
    convert_function_shading(doc, shading, function);
  else
    convert_mesh_shading(doc, shading);
}

} // namespace varnel
