/*
 * Rewrites PDF functions that yield colour in the converter's source space so that they yield it
 * in the target space. convert_function first has FunctionWalk check the function with everything
 * nested in it, and only then lets it change anything, so a refusal leaves no half-converted tree.
 * Sample tables and C0/C1 arrays pass value by value through doc.converter, whose input and output
 * arrays are shared scratch space, while calculator programs get fixed PostScript text added at
 * their end. The converter's source and target must be set beforehand and stay put during the
 * call.
 */
#include "image/function_colors.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/dict.h"
#include "core/document.h"
#include "core/filter.h"
#include "core/limits.h"
#include "core/memstream.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "core/value_access.h"
#include "image/bit_reader.h"
#include "image/color_converter.h"
#include "writer/bit_writer.h"

namespace varnel {

namespace {

// The grey formulas take three values as RGB, four as CMYK; the CMYK one takes three as RGB.
constexpr char kRgbToGray[] = " 0.11 mul exch 0.59 mul add exch 0.3 mul add";
// With C M Y K on the stack, each exch brings the next lower ink up to be weighted and added to K,
// and the end takes 1 minus the sum. Inks 0 0 0 1 give 0. A sum above 1 goes negative, which the 0
// to 1 Range set by convert for a grey target clips.
constexpr char kCmykToGray[] = " exch 0.11 mul add exch 0.59 mul add exch 0.3 mul add 1 exch sub";
// Three rounds each complement the top value and roll it to the bottom, so the order R G B is
// restored as C M Y, followed by K 0. Red 1 0 0 becomes 0 1 1 0.
constexpr char kRgbToCmyk[] = " 1 exch sub 3 1 roll 1 exch sub 3 1 roll 1 exch sub 3 1 roll 0";

bool allowed_sample_bits(int32_t bits) {
  switch (bits) {
  case 1:
  case 2:
  case 4:
  case 8:
  case 12:
  case 16:
  case 24:
  case 32:
    return true;
  default:
    return false;
  }
}

// The numbers of an array (references followed) into out; false when the value is no array of
// at least min numbers (entries beyond are read too and must be numbers).
bool number_array(const PDFVALUE& value, int32_t min, std::vector<double>* out = nullptr) {
  Value a(value);
  if (resolve_ref(a) != PDF_ARRAY) return false;
  const int32_t n = value_length(a);
  if (n < min) return false;
  // Sized up front, so when a later element is no number the caller's vector is left partly filled
  // and must not be used.
  if (out) out->assign(size_t(n), 0.0);
  for (int32_t i = 0; i < n; ++i) {
    double x = 0;
    if (!value_as_number(array_get(a, i), x)) return false;
    if (out) (*out)[size_t(i)] = x;
  }
  return true;
}

// Entries of the value as an array; -1 for anything else (a missing Range included).
int32_t array_length(const PDFVALUE& value) {
  Value a(value);
  return resolve_ref(a) == PDF_ARRAY ? value_length(a) : -1;
}

// An array of count reals 0, 1, 0, 1, ...
Value unit_ranges(int32_t count) {
  Value a;
  new_array_value(a, count);
  for (int32_t i = 0; i < count; ++i)
    array_put(a, i, real_value(i % 2 ? 1.0 : 0.0));
  return a;
}

// The converter's input from decoded source values: Lab as L / 100, (a + 128) / 255,
// (b + 128) / 255.
void scale_lab_input(COLORCONVERTER& cv) {
  // Other sources pass through unchanged. For Lab, L 50 with a and b 0 becomes 0.5, 0.502, 0.502.
  if (!cv.lab_source) return;
  cv.input[0] /= 100.0;
  cv.input[1] = (cv.input[1] + 128.0) / 255.0;
  cv.input[2] = (cv.input[2] + 128.0) / 255.0;
}

int32_t function_type(const PDFVALUE& function) {
  int32_t type = -1;
  if (!value_as_int(dict_get(function, N_FunctionType), type)) return -1;
  return type;
}

// Walks of one call: a function met again inside itself is not entered.
class FunctionWalk {
public:
  explicit FunctionWalk(PDFDOC& doc) : doc_(doc), cv_(doc.converter) {}

  bool convertible(const PDFVALUE& function_in) {
    Value fn(function_in);
    if (resolve_ref(fn) != PDF_DICT || !cv_.transform) return false;
    PDFDICT* body = fn->u.dict;
    // This must come before the checks below: a function converted earlier in the walk already has
    // the target's channel count and could fail a test against the source's.
    if (done(body)) return true;
    // The path holds just the stitching functions now being entered, so a function listed twice
    // side by side is accepted while one containing itself is refused.
    for (const PDFDICT* b : path_)
      if (b == body) return false;
    if (int32_t(path_.size()) >= limits::kMaxColorspaceNesting) return false;
    const int32_t in = cv_.in_channels, out = cv_.out_channels;
    const int32_t range = array_length(dict_get(fn, N_Range));
    switch (function_type(fn)) {
    case 0: {
      int32_t bits = 0;
      if (!value_is_stream(fn) || range != 2 * in || !number_array(dict_get(fn, N_Range), 0))
        return false;
      if (!value_as_int(dict_get(fn, N_BitsPerSample), bits) || !allowed_sample_bits(bits))
        return false;
      Value decode = dict_get(fn, N_Decode);
      // A missing Decode is fine because convert_sampled then uses Range, whose length and numbers
      // were checked above.
      if (resolved_type(decode) == PDF_ARRAY && !number_array(decode, 2 * in)) return false;
      // Every Size entry counts at least one point.
      std::vector<double> size;
      if (dict_get(fn, N_Size).type() == PDF_NULL) return true;
      if (!number_array(dict_get(fn, N_Size), 1, &size)) return false;
      for (double s : size)
        if (!(std::floor(s + 0.5) >= 1)) return false;
      return true;
    }
    case 2:
      return color_array_ok(dict_get(fn, N_C0)) && color_array_ok(dict_get(fn, N_C1));
    case 3: {
      Value functions = dict_get(fn, N_Functions);
      resolve_ref(functions);
      if (functions.type() != PDF_ARRAY || value_length(functions) < 1) return false;
      path_.push_back(body);
      bool ok = true;
      for (int32_t i = 0; ok && i < value_length(functions); ++i)
        ok = convertible(array_get(functions, i));
      path_.pop_back();
      return ok;
    }
    case 4:
      if (!value_is_stream(fn) || range != 2 * in) return false;
      // Equal channel counts, 1 to 1 or 4 to 4, are accepted too, but convert adds no code for
      // them and the program keeps its results.
      if (out == 1) return in == 1 || in == 3 || in == 4;
      if (out == 4) return in == 3 || in == 4;
      return false;
    default:
      return false;
    }
  }

  // Converts a function that convertible accepted.
  void convert(const PDFVALUE& function_in) {
    Value fn(function_in);
    resolve_ref(fn);
    PDFDICT* body = fn->u.dict;
    if (done(body)) return;
    // Stamped before its parts: a function shared by several spaces or stitching functions is
    // converted once in a walk.
    mark(body);
    const int32_t in = cv_.in_channels, out = cv_.out_channels;
    switch (function_type(fn)) {
    case 0:
      convert_sampled(fn);
      break;
    case 2: {
      // A missing C0 or C1 means [0] or [1], which is one component. It has to be converted and
      // stored explicitly, or a CMYK target would be left with a one-component default. For other
      // channel counts the fallbacks stay null, as convertible has already refused missing arrays
      // there.
      Value zero, one;
      if (in == 1) {
        new_array_value(zero, 1);
        array_put(zero, 0, int_value(0));
        new_array_value(one, 1);
        array_put(one, 0, int_value(1));
      }
      convert_color_array(doc_, fn, builtin_name(N_C0), zero);
      convert_color_array(doc_, fn, builtin_name(N_C1), one);
      break;
    }
    case 3: {
      Value functions = dict_get(fn, N_Functions);
      resolve_ref(functions);
      for (int32_t i = 0; i < value_length(functions); ++i)
        convert(array_get(functions, i));
      break;
    }
    case 4:
      if (out == 1 && in == 3)
        append_postscript_code(fn, kRgbToGray);
      else if (out == 1 && in == 4)
        append_postscript_code(fn, kCmykToGray);
      else if (out == 4 && in == 3)
        append_postscript_code(fn, kRgbToCmyk);
      break;
    default:
      break;
    }
    // Two numbers bound one grey channel and eight bound CMYK. Types 2 and 3 may have no Range,
    // and then none is added; a Range that already has the wanted length is kept.
    const int32_t wanted = doc_.options.convert_to_gray ? 2 : 8;
    const int32_t range = array_length(dict_get(fn, N_Range));
    if (range >= 0 && range != wanted) dict_put(fn, N_Range, unit_ranges(wanted));
  }

private:
  // A missing C0 or C1 stands for [0] or [1], a one-component colour.
  bool color_array_ok(const PDFVALUE& v) {
    if (v.type == PDF_NULL) return cv_.in_channels == 1;
    return array_length(v) == cv_.in_channels && number_array(v, 0);
  }

  // Stamps count only inside a walk (a document's stamp is 0 before its first walk).
  bool done(const PDFDICT* body) const {
    return doc_.pass_stamp != 0 && body->pass_stamp == doc_.pass_stamp;
  }
  void mark(PDFDICT* body) {
    if (doc_.pass_stamp != 0) body->pass_stamp = doc_.pass_stamp;
  }

  // A new sample table of the same Size and BitsPerSample with the target's channels per
  // point; points the data ends before are not written.
  void convert_sampled(Value& fn) {
    int32_t bits = 0;
    value_as_int(dict_get(fn, N_BitsPerSample), bits);
    std::vector<double> decode;
    Value given = dict_get(fn, N_Decode);
    if (resolved_type(given) == PDF_ARRAY)
      number_array(given, 0, &decode);
    else
      number_array(dict_get(fn, N_Range), 0, &decode);
    const double top = bits == 32 ? 4294967295.0 : double((uint64_t{1} << bits) - 1);
    const int32_t in = cv_.in_channels, out = cv_.out_channels;
    // Each pair changes from minimum and maximum to minimum and step per sample unit. With 8 bits,
    // -128 127 becomes -128 and 1, so sample 128 decodes to 0.
    for (int32_t k = 0; k < in; ++k)
      decode[size_t(2 * k + 1)] = (decode[size_t(2 * k + 1)] - decode[size_t(2 * k)]) / top;
    // Points: the product of Size, saturating (the data's end bounds the loop).
    int64_t points = 1;
    std::vector<double> size;
    if (number_array(dict_get(fn, N_Size), 1, &size))
      for (double s : size) {
        // Multiplied as double and capped, since large Size entries could overflow int64_t.
        const double p = double(points) * std::floor(s + 0.5);
        points = !(p > 0) ? 0 : p >= 9e18 ? int64_t(9e18) : int64_t(p);
      }
    auto output = std::make_unique<PDFOSTREAM>();
    {
      // The block closes the reader on the old data before flate_compress_stream gives the
      // function its new data.
      Value copy(fn);
      FilterPtr<> data(open_stream(copy, 1));
      BITREADER reader{data.get()};
      BITWRITER writer{output.get()};
      for (int64_t p = 0; p < points; ++p) {
        bool whole = true;
        for (int32_t k = 0; whole && k < in; ++k) {
          uint32_t sample = 0;
          whole = read_bits(reader, bits, sample);
          cv_.input[k] = decode[size_t(2 * k)] + double(sample) * decode[size_t(2 * k + 1)];
        }
        // A point cut short by the end of the data is dropped whole, as converting it would mix in
        // channel values from the point before.
        if (!whole) break;
        scale_lab_input(cv_);
        converter_convert(cv_);
        for (int32_t l = 0; l < out; ++l) {
          const double y = cv_.output[l] < 0 ? 0 : cv_.output[l] > 1 ? 1 : cv_.output[l];
          // Rounds to the nearest sample: 0.5 at 8 bits gives 127.5 + 0.5, stored as 128.
          put_bits(writer, bits, int64_t(std::floor(top * y + 0.5)));
        }
      }
      // Samples of 1, 2, 4 or 12 bits can end inside a byte, so the last byte is completed before
      // the output is handed over.
      align_bits(writer);
    }
    flate_compress_stream(fn, output.release(), 0);
    // The new samples are scaled over 0 to 1, so the old Decode would misread them and has the
    // source's channel count besides.
    dict_put(fn, N_Decode, unit_ranges(2 * out));
  }

  PDFDOC& doc_;
  COLORCONVERTER& cv_;
  // Not owned; pushed and popped by convertible around the parts of a stitching function.
  std::vector<const PDFDICT*> path_;
};

} // namespace

PDFVALUE& conversion_target_space(PDFDOC& doc, PDFVALUE& out) {
  if (doc.options.convert_to_gray) return gray_target_space(doc, out);
  Value cmyk = builtin_name_value(N_DeviceCMYK);
  return assign_value(out, cmyk);
}

bool function_convertible(PDFDOC& doc, const PDFVALUE& function) {
  FunctionWalk walk(doc);
  return walk.convertible(function);
}

bool convert_function(PDFDOC& doc, const PDFVALUE& function) {
  FunctionWalk walk(doc);
  if (!walk.convertible(function)) return false;
  walk.convert(function);
  return true;
}

bool convert_color_array(PDFDOC& doc, PDFVALUE& dict, PDFNAME* key, const PDFVALUE& fallback) {
  COLORCONVERTER& cv = doc.converter;
  Value colour = dict_get(dict, key);
  if (colour.type() == PDF_NULL) colour = Value(fallback);
  std::vector<double> components;
  // A colour still null after the fallback has length -1 and stops here, so the entry stays
  // missing.
  if (!cv.transform || array_length(colour) != cv.in_channels ||
      !number_array(colour, 0, &components))
    return false;
  for (int32_t i = 0; i < cv.in_channels && i < 4; ++i)
    cv.input[i] = components[size_t(i)];
  scale_lab_input(cv);
  converter_convert(cv);
  Value result;
  new_array_value(result, cv.out_channels);
  for (int32_t i = 0; i < cv.out_channels; ++i)
    array_put(result, i, real_value(cv.output[i]));
  // A new array replaces the entry, so an array shared with another dictionary keeps its old
  // numbers.
  dict_put(dict, key, result);
  return true;
}

void append_postscript_code(PDFVALUE& function, const char* text) {
  auto program = std::make_unique<PDFOSTREAM>();
  {
    Value copy(function);
    FilterPtr<> data(open_stream(copy, 1));
    program->copy_from(data.get(), 0x7fffffff);
  }
  const uint8_t* bytes = program->data();
  size_t brace = program->size();
  // Ends one past the last closing brace, or at 0 when there is none. For "{ dup }" it stops at 7,
  // so the first 6 bytes are kept, then come the text and a new brace. Anything after the old
  // brace is dropped. The texts used here start with a space, which keeps their first token apart
  // from the program's last.
  while (brace > 0 && bytes[brace - 1] != '}')
    --brace;
  if (brace == 0) return;
  auto result = std::make_unique<PDFOSTREAM>();
  result->write(bytes, unsigned(brace - 1));
  result->write(text, unsigned(std::strlen(text)));
  result->write("}", 1);
  flate_compress_stream(function, result.release(), 0);
}

} // namespace varnel
