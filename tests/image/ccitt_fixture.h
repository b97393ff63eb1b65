// Shared by the CCITT fax filter tests: test bitmaps, parameter dictionaries, runs of the
// decoder and encoder over memory, and libtiff's coding and decoding of the same bitmaps.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/filter.h"
#include "core/values.h"
#include "support/jbig2_support.h"

namespace ccitttest {

using vtest::PackedBitmap;

enum class Pattern { kWhite, kBlack, kChecker, kNoise };
const char* pattern_name(Pattern p);
// A bitmap of the pattern (noise: a fixed pseudo-random half of the pixels black).
PackedBitmap pattern(Pattern p, int width, int height);
// The UBC page 042.bmp of the corpus (an empty bitmap when there is no corpus).
PackedBitmap page_042();
// Every pattern at the widths 1, 7, 8, 9, 1728 and 2550, 13 rows high, and 042.bmp, named.
std::vector<std::pair<std::string, PackedBitmap>> bitmap_table();

// The first rows of a bitmap.
PackedBitmap first_rows(const PackedBitmap& b, int height);

// A /DecodeParms dictionary of the entries.
varnel::Value parms(std::initializer_list<std::pair<const char*, varnel::PDFVALUE>> entries);

// A bitmap's rows as the filters take and give them: white 1 and black 0, or black 1 under
// BlackIs1; and back (pad bits ignored; rows beyond the bytes given stay white).
std::string filter_rows(const PackedBitmap& b, bool black_is_1);
// The bitmap with its pad bits (beyond the width in each row's last byte) cleared.
PackedBitmap without_pad(PackedBitmap b);
PackedBitmap bitmap_of_rows(const std::string& rows, int width, int height, bool black_is_1);

struct Decoded {
  std::string rows; // every byte the decoder delivered
  int code = 0;     // the return code it raised, 0 for none
  varnel::IMAGEINFO info{};
  std::string rest; // what the source still gives once the decoder has ended
};
// Runs CCITTFaxDecode over the bytes to its end (or until it raises).
Decoded decode(const std::string& data, const varnel::PDFVALUE& parms);

// CCITTFaxEncode's bytes for the rows (written in pieces of odd sizes).
std::string encode(const std::string& rows, const varnel::PDFVALUE& parms);

// The single strip libtiff writes for the bitmap with pamtotiff options ("-g4", "-g3 -2d",
// ...), found through tiffinfo -s; empty (and a test failure) when a tool fails.
std::string libtiff_strip(const PackedBitmap& b, const std::string& options);
// The bitmap fax2tiff decodes from raw fax data (options such as "-4" or "-3 -2 -A"); an
// empty bitmap when it fails.
PackedBitmap fax2tiff_decode(const std::string& data, int width, const std::string& options);
// The shell command that has fax2tiff decode the raw fax file into the TIFF file and prints
// the bitmap as a PBM.
std::string fax2tiff_command(const std::string& fax, int width, const std::string& options,
                             const std::string& tiff);

// The end-of-line code.
inline const std::string kEol = "000000000001";

// Bits written as text ("1011 011": spaces ignored) packed into bytes, the last one padded
// with 0 bits.
std::string bits(const std::string& text);

} // namespace ccitttest
