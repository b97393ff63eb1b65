// The colour converter over hostile colour spaces and profiles: the input is read both as a
// colour space in PDF syntax and as the data of an ICC profile stream, which is converted from
// as an ICCBased space and then made the target as an output intent's profile.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/document.h"
#include "fuzz_support.h"
#include "image/color_converter.h"

using namespace varnel;

namespace {

// Converts one colour of mid-range components through the source's transform, if any.
void convert_one(PDFDOC& doc, const PDFVALUE& space) {
  Value source(space);
  PDFVALUE s = source.release();
  COLORCONVERTER& c = doc.converter;
  if (!converter_set_source(c, s)) return;
  const int32_t depth = opp;
  for (int32_t i = 0; i < c.in_channels; ++i)
    opstack_push(real_value(0.25 * (i + 1)));
  PDFOSTREAM out;
  converter_convert_operands(c, out, 0);
  opstack_pop_to(depth);
}

void use_target(PDFDOC& doc, const PDFVALUE& space) {
  Value target(space);
  PDFVALUE t = target.release();
  converter_set_target(doc.converter, t);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<PDFDOC, DocumentDeleter> holder(document_create());
  PDFDOC& doc = *holder;
  const int32_t depth = opp;
  {
    Value text = fuzzing::parse_value(doc, std::string(reinterpret_cast<const char*>(data), size));
    // /N from the size, so that every fallback by /N is reached.
    const std::string dict = "<< /N " + std::to_string(size % 6) + " >>";
    Value profile = fuzzing::memory_stream(doc, dict, data, size);
    Value icc = fuzzing::parse_value(doc, "[/ICCBased null]");
    array_put(icc, 1, profile);
    Value gray = fuzzing::parse_value(doc, "/DeviceGray");
    Value rgb = fuzzing::parse_value(doc, "/DeviceRGB");
    try {
      use_target(doc, gray);
      convert_one(doc, text);
    } catch (const VarnelError&) {
    }
    try {
      convert_one(doc, icc);
    } catch (const VarnelError&) {
    }
    try {
      use_target(doc, profile);
      convert_one(doc, rgb);
      convert_one(doc, text);
    } catch (const VarnelError&) {
    }
  }
  opstack_pop_to(depth);
  return 0;
}
