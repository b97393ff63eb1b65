/*
 * Converts an image row by row between two filters. build_row_pipeline turns a plan into a chain
 * of steps, with w.depth, w.components and w.pixels describing the row as it stands after the last
 * step pushed; run_row_pipeline then sends each input row through the chain and, for Average or
 * Bicubic, through a window of rows that is resampled vertically. The steps share the IMAGEWORK's
 * tables, colour buffers and axes, so it must be built before it is run and released afterwards,
 * also when building fails.
 */
#include "image/row_pipeline.h"

#include <algorithm>
#include <cstring>

#include "api/options.h"
#include "core/checked.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/names.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "image/color_converter.h"

namespace varnel {

namespace {

uint64_t packed_bytes(uint64_t samples, uint64_t bits) {
  // Rows are padded to whole bytes: 10 pixels of 3 components at 1 bit are 30 bits, so 4 bytes.
  return (checked_mul(samples, bits) + 7) / 8;
}

bool resamples(uint32_t method) { return method == kResampleAverage || method == kResampleBicubic; }

// The rows of the plan's Average or Bicubic are resampled vertically.
bool vertical_pass(const IMAGEWORK& w) { return resamples(w.method) && w.new_height != w.height; }

// Subsample picks rows.
bool picks_rows(const IMAGEWORK& w) {
  return w.method == kResampleSubsample && w.new_height != w.height;
}

// Unpacks the current rows to 8 bits.
void push_unpack(IMAGEWORK& w) {
  const int64_t samples = int64_t(w.pixels) * w.components;
  switch (w.depth) {
  case 1:
    imageopt_push(w, row_unpack_1, int32_t(samples), samples);
    break;
  case 2:
    imageopt_push(w, row_unpack_2, int32_t(samples), samples);
    break;
  case 4:
    imageopt_push(w, row_unpack_4, int32_t(samples), samples);
    break;
  case 16:
    imageopt_push(w, row_16_to_8, int32_t(samples), samples);
    break;
  default:
    return;
  }
  // Changed only after the push, because imageopt_push records w.depth as the depth of the step's
  // input.
  w.depth = 8;
}

// The colour step from the image's colour space to the converter's target.
bool push_colour(PDFDOC& doc, IMAGEWORK& w) {
  // Only RGB or CMYK to grey and RGB to CMYK are converted; any other change of component count
  // makes the build fail.
  const bool grey = w.target_components == 1 && (w.components == 3 || w.components == 4);
  const bool cmyk = w.target_components == 4 && w.components == 3;
  if (!grey && !cmyk) return false;
  COLORCONVERTER& cc = doc.converter;
  Value space = dict_get(w.image, N_ColorSpace);
  resolve_ref(space);
  // Only JPEG 2000 data come without a colour space (their components are counted by the
  // decoder): three are RGB, four CMYK.
  if (space.type() == PDF_NULL)
    space = builtin_name_value(w.components == 4 ? N_DeviceCMYK : N_DeviceRGB);
  PDFVALUE source = space.release();
  void* transform = converter_set_source(cc, source);
  // The transform's channel counts must match the rows, since the colour buffers and the step's
  // output are sized from them.
  if (!transform || cc.in_channels != w.components || cc.out_channels != w.target_components)
    return false;
  w.converter = &cc;
  w.transform = transform;
  w.color_in_samples = w.pixels * cc.in_channels;
  w.color_out_samples = w.pixels * cc.out_channels;
  dynarray_grow_u16(w.color_in, w.color_in_samples - 1);
  dynarray_grow_u16(w.color_out, w.color_out_samples - 1);
  imageopt_push(w, row_transform_color, w.pixels, int64_t(w.pixels) * w.target_components);
  w.components = w.target_components;
  w.colour_converted = 1;
  return true;
}

const uint8_t* run_conversions(IMAGEWORK& w, const uint8_t* row) {
  // Each step reads the previous step's buffer and writes its own, so the result is valid only
  // until the next row; with no steps it is the input row itself.
  for (int32_t i = 0; i < w.num_conversions; ++i) {
    ROWCONVERSION& c = w.conversions[i];
    c.function(c, row);
    row = c.out.ptr;
  }
  return row;
}

} // namespace

uint64_t row_pipeline_bytes(const ROWPLAN& p) {
  const uint64_t widest = uint64_t(std::max(p.width, p.new_width));
  const uint64_t components = uint64_t(std::max({p.components, p.target_components, 1}));
  // The input row, then each step's row at 16 bits a sample at most.
  uint64_t total = packed_bytes(uint64_t(p.width) * uint64_t(p.components), uint64_t(p.bits));
  // Every step slot is charged at the widest row whether the plan uses it or not; the 16 extra
  // bytes cover the rounding up in imageopt_push.
  const uint64_t step = checked_mul(checked_mul(widest, components), 2) + 16;
  total = checked_add(total, checked_mul(step, uint64_t(kMaxRowConversions)));
  // Colour samples in and out.
  total = checked_add(total, checked_mul(checked_mul(widest, 2 * components), 2));
  total = checked_add(total, checked_mul(uint64_t(p.new_width), 4)); // Subsample columns
  if (resamples(p.method)) {
    const uint64_t taps_h = uint64_t(resample_taps(p.width, p.new_width, p.method));
    const uint64_t taps_v = uint64_t(resample_taps(p.height, p.new_height, p.method));
    const uint64_t row = checked_mul(uint64_t(p.new_width), components);
    // Weights are 8-byte doubles; the 2 added to the taps leaves room for each output's first and
    // count entries.
    total = checked_add(total, checked_mul(checked_mul(uint64_t(p.new_width), taps_h + 2), 8));
    total = checked_add(total, checked_mul(checked_mul(uint64_t(p.new_height), taps_v + 2), 8));
    total = checked_add(total, checked_mul(row, taps_v)); // the window
    total = checked_add(total, checked_mul(row, 8 + 1));  // sums and the output row
    total = checked_add(total, checked_mul(taps_v, 8));
  }
  return total;
}

void imageopt_push(IMAGEWORK& w, ROWFUNCTION function, int32_t parameter, int64_t output_size) {
  if (w.num_conversions >= kMaxRowConversions) throw_limitcheck();
  ROWCONVERSION& c = w.conversions[w.num_conversions];
  // The size is rounded up to a multiple of 8 and is never 0: 13 bytes become 16.
  const int64_t size = (std::max<int64_t>(output_size, 1) + 7) / 8 * 8;
  dynarray_grow_byte(c.out, size - 1);
  // The step points back at w, so w must not move once steps have been pushed.
  c.owner = &w;
  c.parameter = parameter;
  c.function = function;
  c.depth = w.depth;
  c.components = w.components;
  ++w.num_conversions;
}

void add_decode_mapping(IMAGEWORK& w) {
  if (w.decode_applied) return;
  Value decode = dict_get(w.image, N_Decode);
  resolve_ref(decode);
  // A missing or too short Decode array is ignored and the samples pass unchanged.
  if (decode.type() != PDF_ARRAY || value_length(decode) < 2 * w.components) return;
  bool identity = true;
  for (int32_t c = 0; c < w.components; ++c) {
    Value lo = array_get(decode, 2 * c), hi = array_get(decode, 2 * c + 1);
    resolve_ref(lo);
    resolve_ref(hi);
    const double dmin = value_to_number(lo), dmax = value_to_number(hi);
    TABLE256& t = dynarray_grow_table256(w.tables, c);
    for (int32_t m = 0; m < 256; ++m) {
      // Maps m through dmin + m / 255 * (dmax - dmin), scaled to 0..255 and rounded. Decode [1 0]
      // turns 0 into 255 and 255 into 0; [0 1] gives every m back and so needs no step.
      const double v = dmin * 255 + 0.5 + m * (dmax - dmin);
      const int32_t x = truncate_real_to_i32(v);
      t.map[m] = uint8_t(std::clamp(x, 0, 255));
      if (t.map[m] != m) identity = false;
    }
  }
  w.num_tables = w.components;
  if (identity) return;
  imageopt_push(w, row_apply_decode, w.pixels, int64_t(w.pixels) * w.components);
  w.decode_applied = 1;
}

bool build_row_pipeline(PDFDOC& doc, IMAGEWORK& w, const PDFVALUE& image, const ROWPLAN& p) {
  assign_value(w.image, image);
  w.width = p.width;
  w.height = p.height;
  w.source_components = p.components;
  w.source_bits = p.bits;
  w.family = p.family;
  w.new_width = p.new_width;
  w.new_height = p.new_height;
  w.target_components = p.target_components;
  w.target_bits = p.target_bits;
  w.method = p.method;
  w.depth = p.bits;
  w.components = p.components;
  w.pixels = p.width;
  const int64_t input_bytes =
      int64_t(packed_bytes(uint64_t(p.width) * uint64_t(p.components), uint64_t(p.bits)));
  dynarray_grow_byte(w.input_row, input_bytes + 7);

  // Subsample picks its columns first: every other step works on one sample at a time.
  if (w.method == kResampleSubsample && w.new_width != w.width) {
    dynarray_grow_int(w.columns, w.new_width - 1);
    for (int32_t i = 0; i < w.new_width; ++i)
      w.columns.ptr[i] = subsample_index(i, w.width, w.new_width);
    imageopt_push(
        w, row_subsample, w.new_width,
        int64_t(packed_bytes(uint64_t(w.new_width) * uint64_t(w.components), uint64_t(w.depth))));
    w.pixels = w.new_width;
  }
  // Without this, a plan that needs no other conversion would leave 16-bit samples at their source
  // depth.
  if (w.depth == 16 && w.target_bits < 16) push_unpack(w);
  const bool change = w.target_components != w.components;
  const bool filter = resamples(w.method);
  const bool threshold = w.target_bits == 1 && w.depth > 1;
  const bool widen = w.target_bits == 8 && w.depth < 8;
  // Colour, filtering and thresholding work on 8-bit samples. When none of them is needed the rows
  // stay packed, so a 1-bit image can be subsampled without unpacking. Decode is folded in here,
  // ahead of the colour step, so that the transform sees decoded values.
  if (change || filter || threshold || widen) {
    push_unpack(w);
    if (p.fold_decode) add_decode_mapping(w);
  }
  if (change && !push_colour(doc, w)) return false;
  if (filter) {
    if (w.new_width != w.width) {
      build_resample_axis(w.horizontal, w.width, w.new_width, w.method);
      imageopt_push(w, w.method == kResampleAverage ? row_average : row_bicubic,
                    w.pixels * w.components, int64_t(w.new_width) * w.components);
      w.pixels = w.new_width;
    }
    if (vertical_pass(w)) {
      build_resample_axis(w.vertical, w.height, w.new_height, w.method);
      const int64_t row = int64_t(w.pixels) * w.components;
      // As many rows as one output can use, which is enough because outputs are written as soon as
      // their last input row arrives.
      w.window_rows = w.vertical.taps;
      dynarray_grow_byte(w.window, row * w.window_rows - 1);
      dynarray_grow_byte(w.output_row, row + 7);
      dynarray_at(w.accumulator, row - 1);
      dynarray_at(w.row_pointers, w.window_rows - 1);
    }
  }
  if (w.target_bits == 1 && w.depth == 8) {
    const int64_t samples = int64_t(w.pixels) * w.components;
    // Pushed even when it has to run after the vertical pass, because the push allocates its
    // buffer. In that case it is found again at conversions[num_conversions], so no further step
    // may be pushed after it.
    imageopt_push(w, row_threshold, int32_t(samples), (samples + 7) / 8);
    w.depth = 1;
    if (vertical_pass(w)) {
      // The threshold follows the vertical pass: its slot stays out of the counted steps.
      --w.num_conversions;
      w.threshold_after_vertical = 1;
    }
  }
  // Catches plans that no combination of steps can satisfy, such as 16-bit output from a filtered
  // image.
  if (w.depth != w.target_bits || w.components != w.target_components) throw_undefinedresult();
  return true;
}

int32_t rows_needed(const IMAGEWORK& w) {
  // From 10 rows to 4 the last row picked is 7 * 10 / 8 = 8, so 9 rows are read and the tenth is
  // left in the input.
  if (picks_rows(w)) return subsample_index(w.new_height - 1, w.height, w.new_height) + 1;
  if (vertical_pass(w)) {
    const int32_t j = w.new_height - 1;
    return w.vertical.first.ptr[j] + w.vertical.count.ptr[j];
  }
  return w.height;
}

int32_t run_row_pipeline(IMAGEWORK& w, FILTER& in, FILTER& out) {
  const int64_t in_bytes = int64_t(
      packed_bytes(uint64_t(w.width) * uint64_t(w.source_components), uint64_t(w.source_bits)));
  const int64_t out_bytes = int64_t(
      packed_bytes(uint64_t(w.new_width) * uint64_t(w.target_components), uint64_t(w.target_bits)));
  const int32_t needed = rows_needed(w);
  const bool vertical = vertical_pass(w);
  const bool pick = picks_rows(w);
  const int64_t row = int64_t(w.pixels) * w.components;
  int32_t j = 0;
  for (int32_t k = 0; k < needed; ++k) {
    int64_t got = 0;
    while (got < in_bytes) {
      // read takes an int, so a very long row is asked for in pieces; it may also return less than
      // asked, hence the loop.
      const int chunk = int(std::min<int64_t>(in_bytes - got, 0x40000000));
      const int n = in.read(w.input_row.ptr + got, chunk);
      // The input ended early: a partial row is dropped, and the return value is the number of
      // complete rows read.
      if (n <= 0) return k;
      got += n;
    }
    // From 10 rows to 4, rows 1, 3, 6 and 8 pass; the others are read only to advance the input.
    // This relies on new_height not exceeding height, as one input row can yield only one output
    // row here.
    if (pick && k != subsample_index(j, w.height, w.new_height)) continue;
    const uint8_t* p = run_conversions(w, w.input_row.ptr);
    if (!vertical) {
      out.write(p, unsigned(out_bytes));
      ++j;
      continue;
    }
    // The window is a ring in which row k overwrites row k - window_rows.
    std::memcpy(w.window.ptr + int64_t(k % w.window_rows) * row, p, size_t(row));
    w.rows_read = k + 1;
    // One input row can complete several outputs: with Bicubic from 10 rows to 4, the last two
    // both end at row 9.
    while (j < w.new_height && w.vertical.first.ptr[j] + w.vertical.count.ptr[j] <= w.rows_read) {
      const int32_t first = w.vertical.first.ptr[j];
      // Puts the ring's rows back in image order: with 7 window rows, inputs 6 to 9 lie in slots
      // 6, 0, 1 and 2.
      for (int32_t r = 0; r < w.vertical.count.ptr[j]; ++r)
        w.row_pointers.ptr[r] = w.window.ptr + int64_t((first + r) % w.window_rows) * row;
      resample_rows(w.vertical, j, w.row_pointers.ptr, int32_t(row), w.accumulator.ptr,
                    w.output_row.ptr);
      const uint8_t* result = w.output_row.ptr;
      if (w.threshold_after_vertical) {
        ROWCONVERSION& t = w.conversions[w.num_conversions];
        t.function(t, result);
        result = t.out.ptr;
      }
      out.write(result, unsigned(out_bytes));
      ++j;
    }
  }
  return needed;
}

void imagework_release(IMAGEWORK& w) {
  dynarray_free(w.input_row);
  // Goes through all slots, not just the counted ones, so that the buffer of a threshold kept out
  // of the count is freed too.
  for (ROWCONVERSION& c : w.conversions)
    dynarray_free(c.out);
  dynarray_free(w.color_in);
  dynarray_free(w.color_out);
  dynarray_free(w.window);
  dynarray_free(w.output_row);
  dynarray_free(w.row_pointers);
  dynarray_free(w.tables);
  dynarray_free(w.accumulator);
  dynarray_free(w.columns);
  free_resample_axis(w.horizontal);
  free_resample_axis(w.vertical);
  release_value(w.image);
  w.num_conversions = 0;
  // The converter belongs to the document, so it is only forgotten here.
  w.converter = nullptr;
  w.transform = nullptr;
}

} // namespace varnel
