// The option list of SaveVarnel and the options record it fills. The record is copied into the
// document, where the writer, the image optimiser and the checker read it.
//
// An item is a key, optionally followed by ":" and a value. The first pass (parse_options)
// fills VARNEL_OPTIONS; the items that act on an open document (attached files, image pages,
// metadata edits, owner password, magic comment, DoNotFix) are only recognised here and are
// applied by the drivers' second pass, which reads them again from items/item_count.
#pragma once

#include <cstdint>

namespace varnel {

// How the images of one colour class are re-encoded and resampled.
struct IMAGESETTINGS {
  uint32_t compression = 0;       // 0 keep, 1 Flate, 2 CCITT G4, 3 JPEG, 4 JBIG2, 5 JPEG 2000
  int32_t quality = 0;            // codec quality for JPEG, JBIG2 and JPEG 2000
  uint32_t resample_method = 0;   // 0 none, 1 subsample, 2 average, 3 bicubic
  int32_t resample_dpi = 0;       // target resolution in dots per inch
  int32_t resample_limit_dpi = 0; // resample only images above this resolution
};

// Values of IMAGESETTINGS::compression and ::resample_method.
enum : uint32_t {
  kCompressionKeep = 0,
  kCompressionFlate = 1,
  kCompressionCCITT = 2,
  kCompressionJPEG = 3,
  kCompressionJBIG2 = 4,
  kCompressionJPEG2000 = 5,
};
enum : uint32_t {
  kResampleNone = 0,
  kResampleSubsample = 1,
  kResampleAverage = 2,
  kResampleBicubic = 3,
};

// Values of VARNEL_OPTIONS::security.
enum : int32_t {
  kSecurityKeep = 0,
  kSecurityNone = -1, // NoSec: write without encryption
  kSecurityRC4_40 = 2,
  kSecurityRC4_128 = 3,
  kSecurityAES128 = 4,
  kSecurityAES256X = 5,
  kSecurityAES256 = 6,
};

// Output version codes: 10 * major + minor - 10 (3 is 1.3, 7 is 1.7, 10 is 2.0).
inline constexpr int32_t kMinOutputVersion = 3;
inline constexpr int32_t kMaxOutputVersion = 10;

// Bits of the conformance word besides the target code in bits 24..31.
inline constexpr uint32_t kConformanceRetag = 0x20000000;        // bit 29: tag anew
inline constexpr uint32_t kConformanceStoredByDriver = 0x800000; // set by the conversion driver
inline constexpr uint32_t kConformanceEmbedAllFonts = 0x20000;   // EmbeddAllFonts request
inline constexpr uint32_t kConformanceForcePDFA = 0x10000;       // ForcePDFA
inline constexpr uint32_t kConformanceTraceBits = 0xFFFF;        // debug trace bits

// The options record. A default-constructed record is the starting state of a parse: all zero
// except the output version range 1.3 to 2.0.
struct VARNEL_OPTIONS {
  int32_t create_new = 0;       // start from a new empty document
  int32_t compress_objects = 0; // pack objects into object streams
  int32_t linearize = 0;        // write a linearised file
  int32_t retag = 0;            // tag the document anew
  int32_t remove_tags = 0;      // remove the structure tree
  int32_t xref_stream = 0;      // write a cross-reference stream
  int32_t min_version = kMinOutputVersion;
  int32_t max_version = kMaxOutputVersion;
  int32_t conformance = 0; // conformance word; 0: no target
  int32_t subset_fonts = 0;
  int32_t debug = 0; // trace bits of the debug word
  int32_t images_to_bw = 0;
  int32_t images_to_cmyk = 0; // no key: set by the colour conversion
  int32_t images_to_gray = 0;
  int32_t fix_metadata = 0;
  int32_t zip_streams = 0; // Flate-compress unfiltered streams
  int32_t security = kSecurityKeep;
  int32_t permissions = 0; // permission bits of the output encryption
  int32_t convert_to_gray = 0;
  int32_t abort_on_xfa = 0;
  int32_t split_pages = 0; // maximum pages per split part, 0: no limit
  int64_t split_size = 0;  // maximum bytes per split part, 0: no limit
  int32_t embed_all_fonts = 0;
  const char* split_list = nullptr; // page list inside its item (borrowed); null: none
  int32_t item_count = 0;           // the item list, kept for the second pass (borrowed)
  const char* const* items = nullptr;
  IMAGESETTINGS color_images;
  IMAGESETTINGS gray_images;
  IMAGESETTINGS bw_images;
};

// Puts a record back to the starting state above.
void reset_options(VARNEL_OPTIONS& options);

// Stores the list in the record, then reads each item in order (later items override earlier
// ones) and applies the rules that tie the version range, the target and the cross-reference
// form together. A negative count or a null array counts as an empty list; null items are
// skipped. Unknown items are reported by key only. Never throws.
void parse_options(VARNEL_OPTIONS& options, int item_count, const char* const* items);

// Reads one image-settings value ("JPEG:40", "Average:150:300", ...) into settings; each form
// sets only its own fields.
void parse_image_setting(IMAGESETTINGS& settings, const char* value);

// When item begins with the whole key followed by ":" or the end of the item, returns the value
// (the text after ":", or the empty text at the end of the item); else null. Case-sensitive.
const char* match_option_key(const char* item, const char* key);

// A decimal number read as atoi reads it (leading white space, an optional sign, then digits;
// 0 when there are none), clamped to the range of the result instead of overflowing.
int32_t parse_option_int(const char* text);
int64_t parse_option_int64(const char* text);

// The page list of the extended split exports: the rest of the one argument when there is
// exactly one and it begins with "sl", else none (null).
const char* split_ex_page_list(int argc, const char* const* argv);

// The operation a SaveVarnel call runs, first match wins: a conformance target, Linearize,
// any split setting, else the plain rewrite.
enum class Operation { ConvertToPDFA, Linearize, Split, Optimize };
Operation select_operation(const VARNEL_OPTIONS& options);

} // namespace varnel
