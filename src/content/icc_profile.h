// ICC profiles as the checker meets them: the 128-byte header check (with the /N repair),
// validation of output profiles, profile streams and DestOutputProfileRef dictionaries made
// from the host's profile files, and the identity that makes two streams with one profile
// count as the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/values.h"

namespace varnel {

struct PDFDOC;
struct PDFOSTREAM;

inline constexpr int kIccHeaderSize = 128;
inline constexpr int kProfileDescriptionSize = 256;

// Profile selectors of the host's get_profile_path.
inline constexpr int kProfileRgb = 0;
inline constexpr int kProfileFullCmyk = 1;
inline constexpr int kProfileBasicCmyk = 2;

// What the profile is checked for: an output profile (display or output class only) or the
// profile of a colour space (input and colour-space classes admitted too).
enum ICCUSE : int32_t { ICC_OUTPUT = 0, ICC_COLORSPACE = 1 };

// The ICC_PROFILE_URL setting: the address written into DestOutputProfileRef /URLs. There is
// no built-in value; null or empty unsets it, and icc_profile_url is then null. The library
// reads no environment: the setting comes only from the caller.
void set_icc_profile_url(const char* url);
const char* icc_profile_url();

// The channel count of an ICC data colour-space signature (GRAY 1, RGB/CMY/Lab/XYZ... 3,
// CMYK 4, nCLR n), 0 for an unknown one.
int32_t icc_signature_channels(uint32_t signature);
// /N of an ICC profile stream's dictionary (references followed): an integer, a real rounded,
// else 0.
int32_t icc_stream_components(const PDFVALUE& stream);

// The whole decoded data of a profile stream (references followed on a copy), at most
// limits::kMaxIccProfileBytes: null when the value is not a stream, its data cannot be decoded
// or it is longer than that. Reference chains that are too long still throw.
std::unique_ptr<PDFOSTREAM> read_icc_profile_data(const PDFVALUE& stream);

// Checks the first 128 decoded bytes of the profile stream (a copy: resolved on the copy).
// 0: invalid header (also: not a stream, unreadable, short); 1: accepted; 2: valid but its
// version is not allowed for the target (INFO "ICC version: %d.%d"). components receives the
// channel count of a valid header; signature (when given) its data colour space. /N is made to
// agree with a valid header (message 39).
int32_t check_icc_header(PDFDOC& doc, const PDFVALUE& stream, int32_t& components,
                         ICCUSE use = ICC_OUTPUT, uint32_t* signature = nullptr);
// Whether check_icc_header accepts the profile stream of a colour space (answer 1) without a
// log line, a message or a repair; reads the header only.
bool icc_space_check_is_quiet(const PDFDOC& doc, const PDFVALUE& stream);

// Output-profile validation: 45 or 178 and -1 when rejected; else the family count (GRAY 1,
// RGB 3, CMYK 4, other colour spaces 0). A profile with a count above 0 becomes
// intent_profile; under PDF/A-4 a CMYK one also gives intent_cmyk_identity.
int32_t validate_icc_profile(PDFDOC& doc, const PDFVALUE& profile);

// The profile description of a version 2 desc tag, cut to 255 bytes, into out (NUL-
// terminated); its full length, or -1 when the profile has none (out is then empty).
int32_t find_profile_description(const uint8_t* data, size_t size, char* out, size_t out_size,
                                 size_t* full_start = nullptr);

// Reads the host's profile file into a new profile stream << /N n >> (Flate when that pays),
// stored as a new object; out becomes its reference. description (256 bytes, may be null)
// receives the profile's description. 0 and message 34 when the file cannot be read.
int32_t make_icc_stream(PDFDOC& doc, PDFVALUE& out, const char* path, int32_t n, char* description);

// A new DestOutputProfileRef object for the profile file (description, MD5 checksum, colour
// space and version signatures, the profile URL setting). 0 and message 34 when the file
// cannot be read; 0 and the missing-URL message when no profile URL is set.
int32_t make_profile_ref(PDFDOC& doc, PDFVALUE& out, const char* path, char* description);

// The 16-byte identity of a profile stream: its profile ID when the header has one, else the
// MD5 of the profile with the flag, intent and ID bytes taken as zero; all zero when the data
// cannot be read.
void compute_profile_id(const PDFVALUE& stream, uint8_t result[16]);

// The dictionary value of the first profile stream of the document with the same identity as
// this one (a null value when it does not resolve to a dictionary). Cached per document.
Value profile_identity(PDFDOC& doc, const PDFVALUE& stream);

// Releases the identity cache's entries and frees its storage.
void free_profile_identity_cache(PDFDOC& doc);

// PDF/A-4: an ICCBased CMYK space whose profile is the output intent's CMYK profile or that of
// an enclosing transparency group reports 477.
void check_cmyk_profile_reuse(PDFDOC& doc, const PDFVALUE& colorspace);

} // namespace varnel
