#include "api/options.h"

#include <cstring>
#include <limits>

#include "api/document_options.h"
#include "core/checked.h"
#include "core/debug.h"

namespace varnel {

namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// atoi's reading of a decimal number, saturating at the int64 range.
int64_t read_decimal_saturated(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (is_space(*p))
    ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Accumulate towards the sign so that the most negative value is reachable.
  int64_t value = 0;
  for (; is_digit(*p); ++p) {
    int digit = *p - '0';
    int64_t next;
    if (__builtin_mul_overflow(value, int64_t{10}, &next) ||
        __builtin_add_overflow(next, negative ? -digit : digit, &next)) {
      return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    value = next;
  }
  return value;
}

// Reports an unknown item (or image-settings value) by its text before the first ":" only: the
// value may be a secret such as a password and must not reach the debug output.
void report_unknown(const char* text) {
  size_t key_length = std::strcspn(text, ":");
  debug_print("!!! UNKNOWN PARAMETER: %.*s\n", static_cast<int>(key_length), text);
}

// Whether a number value is written as the items write one: an optional sign and decimal
// digits up to the end of the text or the stop character, within [low, high]. The empty text
// is the number 0 given without a value.
bool well_formed_number(const char* text, char stop, int64_t low, int64_t high) {
  const char* p = text;
  if (*p == '\0' || *p == stop) return true;
  if (*p == '+' || *p == '-') ++p;
  if (!is_digit(*p)) return false;
  while (is_digit(*p))
    ++p;
  if (*p != '\0' && *p != stop) return false;
  const int64_t value = read_decimal_saturated(text);
  return value >= low && value <= high;
}

// A number value that is not well formed is read as atoi reads it (0 when it has no leading
// digits) and reported like an unknown item, so that a mistyped value is not taken silently.
void check_number(const char* shown, const char* value, char stop = '\0',
                  int64_t low = std::numeric_limits<int32_t>::min(),
                  int64_t high = std::numeric_limits<int32_t>::max()) {
  if (!well_formed_number(value, stop, low, high))
    debug_print("!!! INVALID PARAMETER VALUE: %s\n", shown);
}

// A DoNotFix list names fix numbers from 1 to kMaxDoNotFixCode, any other byte separating
// them: a list without one, or with a number out of that range, is reported like a mistyped
// number (the numbers in range still count).
void check_fix_list(const char* item, const char* list) {
  bool any = false, out_of_range = false;
  for (const char* p = list; *p;) {
    if (!is_digit(*p)) {
      ++p;
      continue;
    }
    int64_t n = 0;
    for (; is_digit(*p); ++p)
      if (n <= kMaxDoNotFixCode) n = n * 10 + (*p - '0');
    any = true;
    out_of_range = out_of_range || n < 1 || n > kMaxDoNotFixCode;
  }
  if (!any || out_of_range) debug_print("!!! INVALID PARAMETER VALUE: %s\n", item);
}

// A version range with the target code in the top byte of the conformance word.
struct Target {
  int32_t min_version;
  int32_t max_version;
  uint32_t code; // 0: no target
};

enum class Action {
  SetFlag,    // field := 1
  SetTarget,  // version range and conformance field
  ForcePDFA,  // remembered for the rules after the last item
  Debug,      // optional number; 0xFFFF without one
  Image,      // image-settings value
  SecondPass, // applied to the open document by the drivers
  SetNumber,  // field := the number (0 without a value)
  SplitSize,  // 64-bit number of bytes
  SplitList,  // borrowed page-list text
  FixList,    // second pass; the fix numbers are checked here
  Security,   // security := number
};

struct KeyRule {
  const char* key;
  Action action;
  int32_t VARNEL_OPTIONS::*field = nullptr;
  IMAGESETTINGS VARNEL_OPTIONS::*image = nullptr;
  Target target = {};
  int32_t number = 0;
};

constexpr KeyRule flag(const char* key, int32_t VARNEL_OPTIONS::*field) {
  return {key, Action::SetFlag, field};
}
constexpr KeyRule target(const char* key, int32_t min, int32_t max, uint32_t code) {
  return {key, Action::SetTarget, nullptr, nullptr, {min, max, code}};
}
constexpr KeyRule image(const char* key, IMAGESETTINGS VARNEL_OPTIONS::*settings) {
  return {key, Action::Image, nullptr, settings};
}
constexpr KeyRule second_pass(const char* key) { return {key, Action::SecondPass}; }
constexpr KeyRule security(const char* key, int32_t value) {
  return {key, Action::Security, nullptr, nullptr, {}, value};
}

using O = VARNEL_OPTIONS;

// The keys in the order they are tried. Keys match whole, so the order decides nothing between
// keys that share a prefix (Sec128, Sec128AES); it is kept as the list is documented.
const KeyRule kKeys[] = {
    flag("CompressObjects", &O::compress_objects),
    flag("Linearize", &O::linearize),
    flag("RemoveTags", &O::remove_tags),
    flag("XRef", &O::xref_stream),
    target("PDFA_NONE", 3, 19, 0),
    target("PDFA_1A", 4, 4, 0x09),
    target("PDFA_1B", 4, 4, 0x08),
    target("PDFA_2A", 4, 7, 0x0E),
    target("PDFA_2B", 4, 7, 0x0D),
    target("PDFA_2U", 4, 7, 0x0C),
    target("PDFA_3A", 4, 7, 0x1E),
    target("PDFA_3B", 4, 7, 0x1D),
    target("PDFA_3U", 4, 7, 0x1C),
    target("PDFA_4", 10, 19, 0x88),
    target("PDFA_4E", 10, 19, 0x89),
    target("PDFA_4F", 10, 19, 0x8A),
    target("PDF13", 3, 3, 0),
    target("PDF14", 4, 4, 0),
    target("PDF15", 5, 5, 0),
    target("PDF16", 6, 6, 0),
    target("PDF17", 7, 7, 0),
    target("PDF20", 10, 19, 0x0F),
    {"ForcePDFA", Action::ForcePDFA},
    flag("ReTag", &O::retag),
    {"Debug", Action::Debug},
    target("PDFX_1A", 3, 4, 0x1A),
    target("PDFX_3", 3, 4, 0x1B),
    target("PDFX_4", 4, 6, 0x1F),
    target("PDFX_4P", 4, 6, 0x4A),
    target("PDFX_5G", 4, 6, 0x4B),
    target("PDFX_5PG", 4, 6, 0x4F),
    target("PDFVT_1", 4, 6, 0x5A),
    target("PDFVT_2", 4, 6, 0x5B),
    target("PDFE_1", 4, 7, 0x5F),
    target("PDFUA_1", 4, 7, 0x0B),
    target("PDFUA_2", 10, 19, 0x8B),
    flag("SubsetFonts", &O::subset_fonts),
    image("ColorImages", &O::color_images),
    image("GrayImages", &O::gray_images),
    image("BWImages", &O::bw_images),
    flag("ImagesToGray", &O::images_to_gray),
    flag("ImagesToBW", &O::images_to_bw),
    flag("FixMetadata", &O::fix_metadata),
    second_pass("AttachFile"),
    second_pass("AddImage"),
    second_pass("MetaAdd"),
    second_pass("MetaRemove"),
    second_pass("MetaReplace"),
    second_pass("OwnerPassword"),
    second_pass("MagicComment"),
    {"DoNotFix", Action::FixList},
    flag("ZIPstreams", &O::zip_streams),
    flag("CreateNew", &O::create_new),
    {"Permissions", Action::SetNumber, &O::permissions},
    security("Sec40", kSecurityRC4_40),
    security("Sec128", kSecurityRC4_128),
    security("Sec128AES", kSecurityAES128),
    security("Sec256X", kSecurityAES256X),
    security("Sec256", kSecurityAES256),
    security("NoSec", kSecurityNone),
    flag("ConvertToGray", &O::convert_to_gray),
    flag("AbortOnXFA", &O::abort_on_xfa),
    {"SplitPages", Action::SetNumber, &O::split_pages},
    {"SplitSize", Action::SplitSize},
    {"SplitList", Action::SplitList},
    flag("EmbeddAllFonts", &O::embed_all_fonts),
};

// Applies one item; returns false when no key matches.
bool apply_item(VARNEL_OPTIONS& options, const char* item, bool& force_pdfa) {
  for (const KeyRule& rule : kKeys) {
    const char* value = match_option_key(item, rule.key);
    if (!value) continue;
    switch (rule.action) {
    case Action::SetFlag:
      options.*rule.field = 1;
      break;
    case Action::SetTarget:
      options.min_version = rule.target.min_version;
      options.max_version = rule.target.max_version;
      options.conformance = static_cast<int32_t>(rule.target.code << 24);
      break;
    case Action::ForcePDFA:
      force_pdfa = true;
      break;
    case Action::Debug:
      check_number(item, value);
      options.debug = *value ? parse_option_int(value) : 0xFFFF;
      break;
    case Action::Image:
      parse_image_setting(options.*rule.image, value);
      break;
    case Action::SecondPass:
      break;
    case Action::FixList:
      check_fix_list(item, value);
      break;
    case Action::SetNumber:
      check_number(item, value);
      options.*rule.field = parse_option_int(value);
      break;
    case Action::SplitSize:
      // The saturated ends of the range are not numbers a user writes.
      check_number(item, value, '\0', std::numeric_limits<int64_t>::min() + 1,
                   std::numeric_limits<int64_t>::max() - 1);
      options.split_size = parse_option_int64(value);
      break;
    case Action::SplitList:
      options.split_list = value;
      break;
    case Action::Security:
      options.security = rule.number;
      break;
    }
    return true;
  }
  return false;
}

void apply_post_rules(VARNEL_OPTIONS& options, bool force_pdfa) {
  if (options.conformance != 0) {
    options.xref_stream = 0;
    options.compress_objects = 0;
    uint32_t word = static_cast<uint32_t>(options.conformance);
    if (options.retag) word |= kConformanceRetag;
    word |= static_cast<uint32_t>(options.debug);
    if (force_pdfa) word |= kConformanceForcePDFA;
    options.conformance = static_cast<int32_t>(word);
  }
  if (options.max_version <= 4) {
    options.xref_stream = 0;
    options.compress_objects = 0;
  } else {
    if (options.compress_objects) options.xref_stream = 1;
    if (options.xref_stream && options.min_version < 5) options.min_version = 5;
  }
}

// Compression forms of an image-settings value.
struct CompressionForm {
  const char* key;
  uint32_t compression;
  bool has_quality;
};
const CompressionForm kCompressionForms[] = {
    {"ZIP", kCompressionFlate, false},        {"CCITTFax", kCompressionCCITT, false},
    {"JPEG", kCompressionJPEG, true},         {"JBIG2", kCompressionJBIG2, true},
    {"JPEG2000", kCompressionJPEG2000, true},
};

struct ResampleForm {
  const char* key;
  uint32_t method;
};
const ResampleForm kResampleForms[] = {
    {"Average", kResampleAverage},
    {"Bicubic", kResampleBicubic},
    {"Subsample", kResampleSubsample},
};

} // namespace

void reset_options(VARNEL_OPTIONS& options) { options = VARNEL_OPTIONS{}; }

const char* match_option_key(const char* item, const char* key) {
  if (!item || !key) return nullptr;
  size_t n = std::strlen(key);
  if (std::strncmp(item, key, n) != 0) return nullptr;
  if (item[n] == ':') return item + n + 1;
  if (item[n] == '\0') return item + n;
  return nullptr;
}

int64_t parse_option_int64(const char* text) { return read_decimal_saturated(text); }

int32_t parse_option_int(const char* text) { return clamp_i32(read_decimal_saturated(text)); }

void parse_image_setting(IMAGESETTINGS& settings, const char* value) {
  if (!value) value = "";
  for (const CompressionForm& form : kCompressionForms) {
    const char* rest = match_option_key(value, form.key);
    if (!rest) continue;
    settings.compression = form.compression;
    if (form.has_quality) check_number(value, rest);
    settings.quality = form.has_quality ? parse_option_int(rest) : 0;
    debug_print("c.compression: %d\n", static_cast<int>(settings.compression));
    if (form.has_quality) debug_print("c.quality: %d\n", settings.quality);
    return;
  }
  for (const ResampleForm& form : kResampleForms) {
    const char* rest = match_option_key(value, form.key);
    if (!rest) continue;
    settings.resample_method = form.method;
    const char* limit = std::strchr(rest, ':');
    check_number(value, rest, ':');
    if (limit) check_number(value, limit + 1);
    settings.resample_dpi = parse_option_int(rest);
    settings.resample_limit_dpi = limit ? parse_option_int(limit + 1) : 0;
    debug_print("c.resample_method: %d\n", static_cast<int>(settings.resample_method));
    debug_print("c.resample_dpi: %d\n", settings.resample_dpi);
    debug_print("c.resample_limit_dpi: %d\n", settings.resample_limit_dpi);
    return;
  }
  report_unknown(value);
}

void parse_options(VARNEL_OPTIONS& options, int item_count, const char* const* items) {
  if (item_count < 0 || !items) item_count = 0;
  options.item_count = item_count;
  options.items = item_count > 0 ? items : nullptr;
  bool force_pdfa = false;
  for (int i = 0; i < item_count; ++i) {
    const char* item = items[i];
    if (!item) continue;
    if (!apply_item(options, item, force_pdfa)) report_unknown(item);
  }
  apply_post_rules(options, force_pdfa);
}

const char* split_ex_page_list(int argc, const char* const* argv) {
  if (argc != 1 || !argv || !argv[0]) return nullptr;
  if (std::strncmp(argv[0], "sl", 2) != 0) return nullptr;
  return argv[0] + 2;
}

Operation select_operation(const VARNEL_OPTIONS& options) {
  if (options.conformance != 0) return Operation::ConvertToPDFA;
  if (options.linearize) return Operation::Linearize;
  if (options.split_pages || options.split_size || options.split_list) return Operation::Split;
  return Operation::Optimize;
}

} // namespace varnel
