// The row pipeline of one image conversion: the steps that turn the decoded rows of an image
// into the rows its encoder receives (16-bit samples to 8, 1, 2 and 4-bit samples unpacked to 8,
// the /Decode mapping folded into the samples, colour converted through the document's
// transform, resampling by Subsample, Average or Bicubic, thresholding to 1 bit), assembled
// once per image and then run over the rows.
//
// Only the input row, one buffer per step and, for Average and Bicubic, the rows the vertical
// filter needs are held: the budget of all of them is known before anything is allocated.
#pragma once

#include <cstdint>

#include "core/dynarray.h"
#include "core/values.h"
#include "image/resample.h"

namespace varnel {

struct COLORCONVERTER;
struct FILTER;
struct IMAGEWORK;
struct PDFDOC;

struct ROWCONVERSION;
// Writes the conversion's output row from in (the previous step's output).
using ROWFUNCTION = void (*)(ROWCONVERSION& conversion, const uint8_t* in);

struct ROWCONVERSION {
  DYNARRAY<uint8_t> out; // output row, sized to a multiple of 8 bytes
  IMAGEWORK* owner = nullptr;
  int32_t parameter = 0; // samples, pixels or bytes, by step
  ROWFUNCTION function = nullptr;
  int32_t depth = 0;      // bits per sample of the input row
  int32_t components = 0; // samples per pixel of the input row
};

// Steps one image can need: 16 to 8 bits, unpacking, Decode mapping, colour, horizontal
// resampling and thresholding, with room to spare.
inline constexpr int32_t kMaxRowConversions = 8;

struct IMAGEWORK {
  DYNARRAY<uint8_t> input_row;
  ROWCONVERSION conversions[kMaxRowConversions];
  DYNARRAY<uint16_t> color_in;         // width x source components 16-bit samples
  DYNARRAY<uint16_t> color_out;        // width x target components
  COLORCONVERTER* converter = nullptr; // the document's, while a colour step is in use
  void* transform = nullptr;
  int32_t color_in_samples = 0;
  int32_t color_out_samples = 0;
  int32_t num_conversions = 0;
  DYNARRAY<uint8_t> window;     // Average, Bicubic: horizontally resampled rows, a ring
  DYNARRAY<uint8_t> output_row; // one vertically resampled row
  DYNARRAY<const uint8_t*> row_pointers;
  DYNARRAY<TABLE256> tables;    // Decode mapping, one per component
  DYNARRAY<double> accumulator; // vertical sums of one output row
  DYNARRAY<int32_t> columns;    // Subsample: the input column of each output column
  RESAMPLEAXIS horizontal;
  RESAMPLEAXIS vertical;
  int32_t window_rows = 0; // rows the ring holds
  int32_t rows_read = 0;
  PDFVALUE image; // the image stream (a reference of its own)
  int32_t width = 0, height = 0;
  int32_t source_components = 0, source_bits = 0;
  int32_t family = -1; // name id of the colour space family, -1 none
  int32_t new_width = 0, new_height = 0;
  int32_t target_components = 0, target_bits = 0;
  uint32_t method = 0; // resampling method
  int32_t threshold_after_vertical = 0;
  int32_t num_tables = 0;
  int32_t decode_applied = 0;   // the Decode mapping went into the samples
  int32_t colour_converted = 0; // the components were converted
  // While assembling: the depth, components and pixels of the rows the last step writes.
  int32_t depth = 0, components = 0, pixels = 0;
};

// What an image's pipeline is: the work record's sizes and method, filled by the optimiser.
struct ROWPLAN {
  int32_t width, height, components, bits;
  int32_t new_width, new_height, target_components, target_bits;
  uint32_t method;     // 0 none, 1 Subsample, 2 Average, 3 Bicubic
  int32_t fold_decode; // the Decode mapping may go into the samples (not Indexed or Lab)
  int32_t family;      // colour space family name id
};

// Most bytes the buffers of one pipeline may take together (256 MiB): a larger image is left
// as it is.
inline constexpr uint64_t kMaxPipelineBytes = uint64_t{1} << 28;

// The bytes the pipeline of the plan would allocate, 64-bit; LIMITCHECK when the count itself
// overflows.
uint64_t row_pipeline_bytes(const ROWPLAN& plan);

// Appends a step; its buffer is grown to output_size rounded up to a multiple of 8.
// LIMITCHECK beyond kMaxRowConversions.
void imageopt_push(IMAGEWORK& work, ROWFUNCTION function, int32_t parameter, int64_t output_size);

// Reads /Decode of the image; when it is an array of at least 2 x components numbers (TYPECHECK
// for an entry of another type) that maps some 8-bit sample elsewhere, appends the mapping step
// over the current pixels. Assumes 8-bit samples.
void add_decode_mapping(IMAGEWORK& work);

// Assembles the steps for the plan over the image (a reference is taken). With a component
// change the colour step uses the document's converter with the image's /ColorSpace as its
// source; it returns false, leaving the work record to be released, when the converter gives no
// transform with the plan's source and target components.
bool build_row_pipeline(PDFDOC& doc, IMAGEWORK& work, const PDFVALUE& image, const ROWPLAN& plan);

// Runs the pipeline: reads the rows it needs from in (each (width x components x bits + 7) / 8
// bytes) and writes new_height rows of (target bits x target components x new width + 7) / 8
// bytes to out. Returns the number of whole input rows read; when in ends before the rows the
// output needs, returns that count at once (the output is then incomplete).
int32_t run_row_pipeline(IMAGEWORK& work, FILTER& in, FILTER& out);

// The input rows the output needs (the last rows an output row reads, plus one).
int32_t rows_needed(const IMAGEWORK& work);

// Frees every buffer and releases the image value.
void imagework_release(IMAGEWORK& work);

// Row functions (in: the previous row, out: the conversion's buffer, n: its parameter).
void row_16_to_8(ROWCONVERSION& c, const uint8_t* in);         // n samples: the high bytes
void row_unpack_1(ROWCONVERSION& c, const uint8_t* in);        // n output bytes: 0x00 or 0xFF
void row_unpack_2(ROWCONVERSION& c, const uint8_t* in);        // n output bytes: sample x 0x55
void row_unpack_4(ROWCONVERSION& c, const uint8_t* in);        // n output bytes: sample x 17
void row_apply_decode(ROWCONVERSION& c, const uint8_t* in);    // n pixels through the tables
void row_transform_color(ROWCONVERSION& c, const uint8_t* in); // n pixels through the transform
void row_threshold(ROWCONVERSION& c, const uint8_t* in);       // n samples: 1 bit each, 128 or more
void row_subsample(ROWCONVERSION& c, const uint8_t* in); // n output pixels at the current depth
void row_average(ROWCONVERSION& c, const uint8_t* in);   // horizontal Average
void row_bicubic(ROWCONVERSION& c, const uint8_t* in);   // horizontal Bicubic

} // namespace varnel
