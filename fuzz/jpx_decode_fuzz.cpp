// Decodes the input as JPEG 2000 data through the JPEG 2000 decoding filter: bit 0 of byte 0
// says whether the image dictionary names a colour space; the rest is the data. The decoder's
// memory bound is lowered to 64 MiB (its own bound is far above what a fuzz run can spend). An
// 8-bit image that decodes is coded again losslessly and must decode to the same samples.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/errors.h"
#include "core/memstream.h"
#include "fuzz_support.h"
#include "image/jpx_codec.h"

using namespace varnel;

namespace {

constexpr uint64_t kMemoryLimit = uint64_t(1) << 26;

std::string read_rows(FILTER* f, size_t n) {
  std::string out(n, '\0');
  const int got = f->read(reinterpret_cast<uint8_t*>(out.data()), int(n));
  out.resize(size_t(got < 0 ? 0 : got));
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool colorspace_given = (data[0] & 1) != 0;
  FILTER* source = new_memory_filter(data + 1, size - 1);
  JPXDecode* decoder;
  try {
    decoder = new JPXDecode(source, colorspace_given, kMemoryLimit);
  } catch (const VarnelError&) {
    delete source;
    return 0;
  }
  FilterPtr<JPXDecode> f(decoder);
  IMAGEINFO info{};
  f->image_info(info);
  const uint64_t samples = uint64_t(info.width) * uint64_t(info.height) * uint64_t(info.components);
  try {
    const std::string rows = read_rows(f.get(), fuzzing::kMaxDecodedBytes);
    std::string alpha(size_t(info.width), '\0');
    if (f->has_alpha()) f->alpha_row(info.height - 1, reinterpret_cast<uint8_t*>(alpha.data()));
    if (info.bits_per_component != 8 || rows.size() != samples || info.components > 4) return 0;
    PDFOSTREAM out;
    {
      JPXEncode e(&out, info.width, info.height, info.components, 100);
      e.write(rows.data(), unsigned(rows.size()));
      e.close();
    }
    FilterPtr<JPXDecode> again(
        new JPXDecode(new_memory_filter(out.data(), out.size()), colorspace_given, kMemoryLimit));
    if (read_rows(again.get(), rows.size() + 1) != rows) std::abort();
  } catch (const VarnelError&) {
  }
  return 0;
}
