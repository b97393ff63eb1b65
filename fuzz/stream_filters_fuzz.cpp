// Decodes the input through the stream decoders. The first three bytes choose the setup:
//   byte 0: bits 0-2 the first filter, bits 3-5 the second (of the list below; 7 none);
//           filter 5 is the JPEG decoder, run alone on the data;
//   byte 1: bits 0-2 the predictor (none, 2, 10 .. 15), bits 3-4 Colors - 1,
//           bits 5-7 BitsPerComponent (1, 2, 4, 8, 16), and /EarlyChange 0 when bit 7 of byte 2;
//   byte 2: bits 0-6 Columns - 1.
// The rest is the stream's data.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/document.h"
#include "core/memstream.h"
#include "fuzz_support.h"
#include "image/dct_codec.h"

using namespace varnel;

namespace {
const char* const kFilters[] = {"/ASCIIHexDecode", "/ASCII85Decode", "/RunLengthDecode",
                                "/FlateDecode",    "/LZWDecode",     "/DCTDecode",
                                "/Crypt",          nullptr};
const int kPredictors[] = {1, 2, 10, 11, 12, 13, 14, 15};
const int kBits[] = {1, 2, 4, 8, 16, 8, 8, 8};

PDFDOC* shared_doc() {
  static PDFDOC* doc = document_create();
  return doc;
}

void decode_jpeg(const uint8_t* data, size_t size) {
  FilterPtr<DCTDecode> f(new DCTDecode(new_memory_filter(data, size)));
  dct_create_decompressor(*f);
  IMAGEINFO info{};
  f->image_info(info);
  fuzzing::drain(f.get());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int first = data[0] & 7, second = (data[0] >> 3) & 7;
  const uint8_t p = data[1], c = data[2];
  data += 3;
  size -= 3;
  try {
    if (first == 5) {
      decode_jpeg(data, size);
      return 0;
    }
    if (!kFilters[first]) return 0;
    std::string filter = kFilters[first];
    if (kFilters[second]) filter = std::string("[") + filter + " " + kFilters[second] + "]";
    std::string parms;
    if (kPredictors[p & 7] != 1 || (c & 0x80)) {
      parms = "<< /Predictor " + std::to_string(kPredictors[p & 7]) + " /Colors " +
              std::to_string(((p >> 3) & 3) + 1) + " /BitsPerComponent " +
              std::to_string(kBits[p >> 5]) + " /Columns " + std::to_string((c & 0x7f) + 1) +
              ((c & 0x80) ? " /EarlyChange 0" : "") + " >>";
      if (filter[0] == '[') parms = "[" + parms + " " + parms + "]";
    }
    PDFDOC& doc = *shared_doc();
    Value stream = fuzzing::memory_stream(
        doc, "<< /Filter " + filter + (parms.empty() ? "" : " /DecodeParms " + parms) + " >>", data,
        size);
    FilterPtr<> f(open_stream(stream, 1));
    fuzzing::drain(f.get());
  } catch (const VarnelError&) {
  }
  return 0;
}
