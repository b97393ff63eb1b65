// Decodes the input through the stream decoders. The first three bytes choose the setup:
//   byte 0: bits 0-2 the first filter, bits 3-5 the second (of the list below; 7 none);
//           filter 5 is the JPEG decoder, run alone on the data;
//   byte 1: bits 0-2 the predictor (none, 2, 10 .. 15), bits 3-4 Colors - 1,
//           bits 5-7 BitsPerComponent (1, 2, 4, 8, 16), and /EarlyChange 0 when bit 7 of byte 2;
//   byte 2: bits 0-6 Columns - 1.
// With bit 6 of byte 0 set, a CCITT fax decoder runs over the first filter (alone on the data
// when that is none, JPEG or Crypt), set up from bytes 1 and 2 instead:
//   byte 1: bits 0-1 K (-1, 0, 3, 2^31 - 1), bit 2 EndOfLine, bit 3 EncodedByteAlign,
//           bit 4 BlackIs1, bit 5 DamagedRowsBeforeError 3, bits 6-7 Rows (none, 1, 5, 100);
//   byte 2: Columns - 1 (with bit 7 of byte 0: Columns 1,793 + byte 2).
// The rows it gives, coded again by the CCITT encoder as Group 4, must decode to themselves.
// The rest is the stream's data.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/document.h"
#include "core/memstream.h"
#include "fuzz_support.h"
#include "image/ccitt_decode.h"
#include "image/ccitt_encode.h"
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
// The decoded bytes (up to the cap) of a CCITT decoder over source, which it takes.
std::string ccitt_rows(FILTER* source, const PDFVALUE& parms) {
  FilterPtr<CCITTFaxDecode> f;
  try {
    f.reset(new CCITTFaxDecode(source, parms));
  } catch (...) {
    filter_release(&source);
    throw;
  }
  std::string rows;
  uint8_t buf[8192];
  int n;
  while (rows.size() < fuzzing::kMaxDecodedBytes && (n = f->read(buf, sizeof buf)) > 0)
    rows.append(reinterpret_cast<char*>(buf), size_t(n));
  return rows;
}

void decode_ccitt(PDFDOC& doc, int first, uint8_t p, uint8_t c, bool wide, const uint8_t* data,
                  size_t size) {
  static const int kK[] = {-1, 0, 3, 0x7FFFFFFF};
  static const int kRows[] = {0, 1, 5, 100};
  const int columns = wide ? 1793 + c : c + 1;
  std::string text = "<< /K " + std::to_string(kK[p & 3]) + " /Columns " + std::to_string(columns) +
                     (p & 4 ? " /EndOfLine true" : "") + (p & 8 ? " /EncodedByteAlign true" : "") +
                     (p & 16 ? " /BlackIs1 true" : "") +
                     (p & 32 ? " /DamagedRowsBeforeError 3" : "") + " /Rows " +
                     std::to_string(kRows[p >> 6]) + " >>";
  Value parms = fuzzing::parse_value(doc, text);
  FILTER* source;
  if (kFilters[first] && first != 5 && first != 6) {
    Value stream = fuzzing::memory_stream(doc, std::string("<< /Filter ") + kFilters[first] + " >>",
                                          data, size);
    source = open_stream(stream, 1);
  } else {
    source = new_memory_filter(data, size);
  }
  const std::string rows = ccitt_rows(source, parms);
  const size_t row = size_t(columns + 7) / 8;
  if (rows.empty() || rows.size() >= fuzzing::kMaxDecodedBytes || rows.size() % row != 0) return;
  // Group 4 of the same rows gives them back.
  Value g4 = fuzzing::parse_value(doc, "<< /K -1 /Columns " + std::to_string(columns) +
                                           (p & 16 ? " /BlackIs1 true" : "") + " >>");
  PDFOSTREAM coded;
  {
    CCITTFaxEncode enc(&coded, g4);
    enc.write(rows.data(), unsigned(rows.size()));
    enc.close();
  }
  if (ccitt_rows(new_memory_filter(coded.data(), coded.size()), g4) != rows) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int first = data[0] & 7, second = (data[0] >> 3) & 7;
  const uint8_t mode = data[0], p = data[1], c = data[2];
  data += 3;
  size -= 3;
  try {
    if (mode & 0x40) {
      decode_ccitt(*shared_doc(), first, p, c, (mode & 0x80) != 0, data, size);
      return 0;
    }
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
