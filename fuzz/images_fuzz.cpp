// The image optimiser over hostile image streams: the first bytes choose the image (size, depth,
// colour space, filter, /Decode, masks) and the settings (compression, resampling, grey or
// bilevel target, version, where it is drawn); the rest is the stream's data, stored as it is
// or Flate-compressed first, so that the row pipeline sees rows of every shape.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "api/options.h"
#include "core/document.h"
#include "fuzz_support.h"
#include "image/image_optimizer.h"

using namespace varnel;

namespace {

// Hands out the setup bytes one at a time and gives 0 once the input is used up, so a short input
// still makes a full setup. The position never passes size, which keeps the later data + at and
// size - at in range.
struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t next() { return at < size ? data[at++] : 0; }
};

// Chosen by space % 9. The Indexed table holds 12 bytes, four RGB entries for indices 0 to 3. The
// DeviceN function yields one value where DeviceCMYK takes four, and /Pattern is not a space an
// image may have.
const char* const kSpaces[] = {
    "/DeviceGray",
    "/DeviceRGB",
    "/DeviceCMYK",
    "[/Indexed /DeviceRGB 3 <FF000000FF000000FFFFFF00>]",
    "[/Lab << /WhitePoint [0.9505 1 1.089] >>]",
    "[/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [1.8 1.8 1.8] >>]",
    "[/DeviceN [/A /B /C /D /E] /DeviceCMYK << /FunctionType 2 /Domain [0 1] /N 1 >>]",
    "[/Separation /Spot /DeviceGray << /FunctionType 2 /Domain [0 1] /N 1 >>]",
    "/Pattern",
};

// Chosen by filter % 9. %W and %C are filled in when the dictionary is built. The positions
// matter: entries 1 and 8 are the ones whose data is compressed first, so a reordering must change
// that test too. Entry 4 also names Flate but gets the raw bytes.
const char* const kFilters[] = {
    "",
    "/Filter /FlateDecode",
    "/Filter /DCTDecode",
    "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns %W >>",
    "/Filter [/FlateDecode /DCTDecode]",
    "/Filter /RunLengthDecode",
    "/Filter /JBIG2Decode",
    "/Filter /Foo",
    "/Filter /FlateDecode /DecodeParms << /Predictor 15 /Columns %W /Colors %C >>",
};

const char* const kDecodes[] = {"",
                                "/Decode [1 0]",
                                "/Decode [1 0 1 0 1 0 1 0]",
                                "/Decode [0 0.5 1 0 0 2]",
                                "/Decode [/X 1]",
                                "/Mask [0 10]"};

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// expanded again. The pattern must not be empty.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
    s.replace(at, from.size(), to);
  return s;
}

std::string flate(const uint8_t* data, size_t size) {
  // n goes in as the capacity of the buffer and comes back as the compressed length, hence the
  // resize after the call.
  uLongf n = compressBound(uLong(size));
  std::string out(n, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &n, data, uLong(size), 1) != Z_OK)
    return std::string();
  out.resize(n);
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r{data, size};
  // Gives 1 to 1024, and the height 1 to 256, so neither is ever zero.
  const int width = 1 + (r.next() | (r.next() & 3) << 8);
  const int height = 1 + r.next();
  // The 3 is a depth that PDF does not allow.
  const int bits[] = {1, 2, 4, 8, 16, 3};
  const int bpc = bits[r.next() % 6];
  const uint8_t space = r.next();
  const uint8_t filter = r.next();
  const uint8_t decode = r.next();
  const uint8_t settings = r.next();
  const uint8_t target = r.next();
  const uint8_t placement = r.next();

  std::unique_ptr<PDFDOC, DocumentDeleter> holder(document_create());
  PDFDOC& doc = *holder;
  const int32_t depth = opp;
  std::string dict = "<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) +
                     " /Height " + std::to_string(height);
  // A mask carries neither colour space nor depth. The two remainders are independent: 19 makes a
  // mask, while 17 is no mask (17 % 10 is 7) and picks entry 8, /Pattern.
  if (space % 10 == 9)
    dict += " /ImageMask true";
  else
    dict += std::string(" /ColorSpace ") + kSpaces[space % 9] + " /BitsPerComponent " +
            std::to_string(bpc);
  // %C comes from the space byte and not from the real number of components, so the predictor may
  // disagree with the image: byte 1 picks /DeviceRGB but declares 2 colours.
  dict += " " + replace_all(replace_all(kFilters[filter % 9], "%W", std::to_string(width)), "%C",
                            std::to_string(1 + space % 4));
  dict += std::string(" ") + kDecodes[decode % 6] + " >>";
  // Whatever follows the setup bytes, at most ten of them, is the image data; it may be empty.
  const uint8_t* body = data + r.at;
  const size_t body_size = size - r.at;
  // The data of a Flate-filtered image is compressed here, so that its rows get through.
  std::string stored = filter % 9 == 1 || filter % 9 == 8
                           ? flate(body, body_size)
                           : std::string(reinterpret_cast<const char*>(body), body_size);
  Value image = fuzzing::memory_stream(doc, dict, reinterpret_cast<const uint8_t*>(stored.data()),
                                       stored.size());
  if (image.type() != PDF_DICT) return 0;

  VARNEL_OPTIONS& o = doc.options;
  const uint32_t compressions[] = {kCompressionKeep, kCompressionFlate, kCompressionCCITT,
                                   kCompressionJPEG, kCompressionJBIG2, kCompressionJPEG2000};
  // All three classes get the same settings, so they apply whichever class the image falls into.
  // The fields share bits of one byte: 0x88 (136) gives compression 136 % 6 = 4, JBIG2, method 17
  // % 4 = 1 and a limit of 150.
  for (IMAGESETTINGS* s : {&o.color_images, &o.gray_images, &o.bw_images}) {
    s->compression = compressions[settings % 6];
    s->resample_method = (settings >> 3) % 4;
    s->resample_dpi = 1 + (placement % 200);
    s->resample_limit_dpi = settings & 0x80 ? 150 : 0;
  }
  // Bits 0 and 1 are independent, so the grey and bilevel targets can both be on.
  o.images_to_gray = target & 1;
  o.images_to_bw = (target >> 1) & 1;
  o.zip_streams = (target >> 2) & 1;
  o.max_version = target & 8 ? 4 : 10;
  // Drawn from 1/16 inch up to 16 inches, or at no size at all.
  const double inches = placement == 255 ? 1e-9 : (1 + placement) / 16.0;
  // The last argument is the reciprocal of the drawn area in square points: placement 15 is 1
  // inch, 72 points a side, so 1/5184. The tiny size used for 255 keeps the divisor above zero.
  optimize_image_at(doc, image, 1.0 / (72 * inches * 72 * inches));
  opstack_pop_to(depth);
  return 0;
}
