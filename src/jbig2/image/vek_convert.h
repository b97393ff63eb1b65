// Element-type converters: a table, indexed by source and target tag, of operations that
// make a new image of the target element type from an image of the source type.
#pragma once

#include <cstdint>

#include "jbig2/image/vek_image.h"

// Makes a new image of the entry's target type with the source's size and offsets, in the
// source's library state; NULL when the image cannot be created (already reported). The
// source is not changed.
typedef VekImage* (*VekImage_ConvertFn)(const VekImage* source);

struct VekImage_Converter {
  uint8_t scaled; // 1 when the entry carries a scale and an offset
  double scale;
  double offset;
  VekImage_ConvertFn convert; // NULL: the conversion is not offered
};

// [source tag][target tag], tags 0 to 9; tags 0 and 7 and equal pairs have no converter.
extern const VekImage_Converter VekImage_converters[10][10];

// Runs the converter from the image's tag to the target tag; NULL when the image is NULL,
// the pair is not offered or the new image cannot be created.
VekImage* VekImage_convert(const VekImage* source, uint16_t targetTag);
