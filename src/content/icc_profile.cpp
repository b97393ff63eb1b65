/*
 * Judges ICC profiles held in PDF streams and builds PDF objects from profile files.
 * judge_icc_header gives the header verdict for both check_icc_header, which reports and corrects
 * the component count, and icc_space_check_is_quiet, which has no such effects.
 * validate_icc_profile builds on the former and records the output intent's profile in doc.color.
 * profile_identity keeps its cache there too and maps streams with equal profile IDs to one
 * representative, which lets check_cmyk_profile_reuse compare profiles by dictionary pointer. The
 * two functions that build objects both load their file through read_profile_file.
 */
#include "content/icc_profile.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "content/colour_objects.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/file_stream.h"
#include "core/filter.h"
#include "core/limits.h"
#include "core/md5.h"
#include "core/memstream.h"
#include "core/names.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "core/value_access.h"
#include "pdfa/fix_gate.h"

namespace varnel {

namespace {

// The array of five is four characters and the terminator. The first character lands in the top
// byte, as be32 reads it from a profile, so "GRAY" is 0x47524159; being constexpr, it can serve as
// a case label.
constexpr uint32_t sig(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
         (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Reads up to n decoded bytes of a stream value into buf; -1 when the value is not a stream
// or its data cannot be opened. Reference chains that are too long still throw.
int read_stream_start(const PDFVALUE& stream, uint8_t* buf, int n) {
  Value s(stream);
  resolve_ref(s);
  if (!value_is_stream(s)) return -1;
  try {
    FilterPtr<> f(open_stream(s.get(), 1));
    // May return fewer than n bytes, so callers compare the count. A decoding error during the
    // read ends as -1, like a failed open.
    return f->read(buf, n);
  } catch (const VarnelError&) {
    return -1;
  }
}

// Reads the whole profile file into memory; null and message 34 when it cannot be opened or
// is shorter than a profile header.
PDFOSTREAM* read_profile_file(PDFDOC& doc, const char* path) {
  FilterPtr<> in;
  if (path) {
    try {
      in.reset(filter_open_read(path));
    } catch (const VarnelError&) {
      in.reset();
    }
  }
  if (!in) {
    report_check_msg(doc, kMsgError, 34, path);
    return nullptr;
  }
  // Nothing owns the memory stream yet, so each failure below deletes it; on success it passes to
  // the caller, who must free it or hand it on.
  auto* mem = new PDFOSTREAM();
  try {
    mem->copy_from(in.get(), 0x7fffffff);
  } catch (...) {
    delete mem;
    throw;
  }
  // A file shorter than the profile header is no profile: nothing is read past it.
  if (mem->size() < size_t(kIccHeaderSize)) {
    delete mem;
    report_check_msg(doc, kMsgError, 34, path);
    return nullptr;
  }
  return mem;
}

std::string& profile_url_setting() {
  static std::string url;
  return url;
}

} // namespace

// Gives 0 when N is missing, not a number, or a real too large to convert. Reals are rounded, so
// 2.5 becomes 3; the bound of 2e9 keeps the cast within int32_t, outside which it would be
// undefined. Integers are returned as they stand, negative ones included.
int32_t icc_stream_components(const PDFVALUE& stream) {
  Value n = dict_get(stream, N_N);
  resolve_ref(n);
  if (n->type == PDF_INTEGER) return static_cast<int32_t>(n->u.i);
  if (n->type == PDF_REAL && std::isfinite(n->u.r) && std::fabs(n->u.r) < 2e9)
    return static_cast<int32_t>(std::floor(n->u.r + 0.5));
  return 0;
}

// Null stands for three cases alike: no stream, data that cannot be decoded, and a profile over
// the size cap.
std::unique_ptr<PDFOSTREAM> read_icc_profile_data(const PDFVALUE& stream) {
  Value s(stream);
  resolve_ref(s);
  if (!value_is_stream(s)) return nullptr;
  auto mem = std::make_unique<PDFOSTREAM>();
  try {
    FilterPtr<> f(open_stream(s.get(), 1));
    // One byte beyond the cap tells a profile that is too long from one that just fits.
    mem->copy_from(f.get(), int(limits::kMaxIccProfileBytes + 1));
  } catch (const VarnelError&) {
    return nullptr;
  }
  if (int64_t(mem->size()) > limits::kMaxIccProfileBytes) return nullptr;
  return mem;
}

// Null and the empty string both mean that no URL is set, and icc_profile_url answers null for
// either. The pointer it returns points into the stored string and holds only until the next call
// of this setter.
void set_icc_profile_url(const char* url) { profile_url_setting() = url ? url : ""; }
const char* icc_profile_url() {
  return profile_url_setting().empty() ? nullptr : profile_url_setting().c_str();
}

// Returns 0 for an unknown signature, which check_icc_header takes as no basis for correcting N.
int32_t icc_signature_channels(uint32_t s) {
  switch (s) {
  case sig("GRAY"):
    return 1;
  case sig("RGB "):
  case sig("CMY "):
  case sig("Lab "):
  case sig("XYZ "):
  case sig("Luv "):
  case sig("YCbr"):
  case sig("Yxy "):
  case sig("HSV "):
  case sig("HLS "):
    return 3;
  case sig("CMYK"):
    return 4;
  default:
    break;
  }
  // 2CLR ... FCLR: 2 to 15 colours.
  if ((s & 0xFFFFFF) == (sig("0CLR") & 0xFFFFFF)) {
    // The test above ignores the first character, which is the count as a hexadecimal digit:
    // "7CLR" gives 7 and "ACLR" gives 10. "0CLR" and "1CLR" fall through to 0.
    const uint32_t c = s >> 24;
    if (c >= '2' && c <= '9') return int32_t(c - '0');
    if (c >= 'A' && c <= 'F') return int32_t(c - 'A' + 10);
  }
  return 0;
}

namespace {

// The header verdict without its effects: 0 invalid, 1 accepted, 2 valid but of a version the
// target does not allow; components and signature as check_icc_header gives them.
int32_t judge_icc_header(const TARGETFLAGS& t, const PDFVALUE& stream, ICCUSE use,
                         int32_t& components, uint32_t& signature, uint8_t version[2]) {
  // Cleared before the first way out, so an invalid header leaves no stale values. The version is
  // written only for a valid header, which is why callers initialise it.
  components = 0;
  signature = 0;
  uint8_t h[kIccHeaderSize];
  if (read_stream_start(stream, h, kIccHeaderSize) < kIccHeaderSize) return 0;
  const uint32_t cls = be32(h + 12);
  const uint32_t pcs = be32(h + 20);
  // Display and printer profiles pass for every use; scanner and colour space conversion profiles
  // pass only for a colour space, not for an output intent.
  bool class_ok = cls == sig("mntr") || cls == sig("prtr");
  if (use == ICC_COLORSPACE) class_ok = class_ok || cls == sig("scnr") || cls == sig("spac");
  if (be32(h + 36) != sig("acsp") || h[8] >= 16 || h[10] != 0 || h[11] != 0 || !class_ok ||
      (pcs != sig("XYZ ") && pcs != sig("Lab ")))
    return 0;
  version[0] = h[8];
  version[1] = h[9];
  signature = be32(h + 16);
  components = icc_signature_channels(signature);
  // Major version 2 is always accepted and 4 is accepted unless the target is PDF/A-1. Everything
  // else, such as version 5, gives 2.
  return h[8] != 2 && (t.pdfa1 || h[8] != 4) ? 2 : 1;
}

} // namespace

// Returns the verdict of judge_icc_header. A verdict of 2 does not stop the component check, so N
// may be corrected even for a profile whose version is refused.
int32_t check_icc_header(PDFDOC& doc, const PDFVALUE& stream, int32_t& components, ICCUSE use,
                         uint32_t* signature) {
  uint32_t cs = 0;
  uint8_t version[2] = {0, 0};
  const int32_t result = judge_icc_header(doc.targets, stream, use, components, cs, version);
  if (signature) *signature = cs;
  if (result == 0) return 0;
  if (result == 2) log_info(doc.log, "ICC version: %d.%d", version[0], version[1]);
  if (components > 0) {
    Value s(stream);
    resolve_ref(s);
    if (icc_stream_components(s) != components) {
      // The header wins over the dictionary: a CMYK profile with N 3 is reported and its N becomes
      // 4.
      report_check_msg(doc, kMsgFixable, 39);
      dict_put(s, N_N, int_value(components));
    }
  }
  return result;
}

// True when check_icc_header for a colour space would return 1 without logging, reporting or
// changing N. The conditions here must follow any change made there.
bool icc_space_check_is_quiet(const PDFDOC& doc, const PDFVALUE& stream) {
  int32_t components = 0;
  uint32_t cs = 0;
  uint8_t version[2] = {0, 0};
  if (judge_icc_header(doc.targets, stream, ICC_COLORSPACE, components, cs, version) != 1)
    return false;
  Value s(stream);
  resolve_ref(s);
  return components <= 0 || icc_stream_components(s) == components;
}

// Returns -1 for an invalid header or a refused version, else the component count of a gray, RGB
// or CMYK profile. An accepted profile of another colour space returns 0 and leaves the recorded
// output intent as it was.
int32_t validate_icc_profile(PDFDOC& doc, const PDFVALUE& profile) {
  int32_t channels = 0;
  uint32_t cs = 0;
  const int32_t r = check_icc_header(doc, profile, channels, ICC_OUTPUT, &cs);
  if (r == 0) {
    report_check_msg(doc, kMsgFixable, 45);
    return -1;
  }
  if (r == 2) {
    report_check_msg(doc, kMsgFixable, 178);
    return -1;
  }
  int32_t n = 0;
  // Decided by the signature and not by channels, because Lab and other spaces have three channels
  // too.
  if (cs == sig("GRAY"))
    n = 1;
  else if (cs == sig("RGB "))
    n = 3;
  else if (cs == sig("CMYK"))
    n = 4;
  COLORUSE& c = doc.color;
  if (n > 0) {
    assign_value(c.intent_profile, profile);
    // Released first, so the identity of an earlier CMYK intent does not stay behind when the new
    // profile is gray or RGB, or the target is not PDF/A-4.
    release_value(c.intent_cmyk_identity);
    if (doc.targets.pdfa4 && n == 4) {
      Value id = profile_identity(doc, profile);
      assign_value(c.intent_cmyk_identity, id);
    }
  }
  return n;
}

// Scans the bytes instead of following the tag table. Returns the text's full length, or -1
// without a match; out may hold less than that length, and full_start lets the caller reach the
// uncut text.
int32_t find_profile_description(const uint8_t* data, size_t size, char* out, size_t out_size,
                                 size_t* full_start) {
  if (out && out_size) out[0] = 0;
  // The signature is followed by four zero bytes and the upper three bytes of a four-byte length,
  // so only a length below 256 matches. The length's last byte is not compared, which is why the
  // text starts at i + 12.
  static const uint8_t pattern[11] = {'d', 'e', 's', 'c', 0, 0, 0, 0, 0, 0, 0};
  if (size < sizeof pattern) return -1;
  for (size_t i = 0; i + sizeof pattern <= size; ++i) {
    if (data[i] != 'd' || std::memcmp(data + i, pattern, sizeof pattern) != 0) continue;
    const size_t start = i + 12;
    size_t end = start;
    while (end < size && data[end] != 0)
      ++end;
    // A match on the very last 11 bytes puts start one past the size: with 11 bytes and i = 0,
    // start is 12. Without this return, the text would begin outside the data.
    if (start > size) return -1;
    const size_t len = end - start;
    if (out && out_size) {
      // Leaves room for the terminator: a text of 20 bytes with out_size 10 keeps 9, while 20 is
      // still returned.
      const size_t keep = len < out_size - 1 ? len : out_size - 1;
      std::memcpy(out, data + start, keep);
      out[keep] = 0;
    }
    if (full_start) *full_start = start;
    return static_cast<int32_t>(len);
  }
  return -1;
}

// Returns 1 with out set to a reference to the new stream object, or 0 after read_profile_file has
// reported the failure. N comes from the caller and is not compared with the profile's header.
int32_t make_icc_stream(PDFDOC& doc, PDFVALUE& out, const char* path, int32_t n,
                        char* description) {
  PDFOSTREAM* mem = read_profile_file(doc, path);
  if (!mem) return 0;
  // The description has to be read before flate_compress_stream takes the memory stream. Without a
  // match it becomes the empty string.
  if (description) {
    if (find_profile_description(mem->data(), mem->size(), description, kProfileDescriptionSize) >=
        0)
      debug_print("ICC desc: '%s'\n", description);
  }
  Value dict;
  new_dict_value(dict, 1);
  dict_put(dict, N_N, int_value(n));
  flate_compress_stream(dict, mem, 0); // takes the memory stream over
  Value ref = add_new_object(doc, dict);
  assign_value(out, ref);
  return 1;
}

// Describes the profile by name, checksum and URL instead of embedding it. The file is read before
// the URL is looked up, so an unreadable file is reported first.
int32_t make_profile_ref(PDFDOC& doc, PDFVALUE& out, const char* path, char* description) {
  PDFOSTREAM* raw = read_profile_file(doc, path);
  if (!raw) return 0;
  std::unique_ptr<PDFOSTREAM> mem(raw);
  const char* url = icc_profile_url();
  if (!url) {
    // Without a URL the reference would name no place to get the profile from.
    report_check_msg(doc, kMsgError, 368);
    return 0;
  }
  const uint8_t* d = mem->data();
  const size_t size = mem->size();
  if (description) description[0] = 0;
  size_t start = 0;
  const int32_t len = find_profile_description(d, size, description,
                                               description ? kProfileDescriptionSize : 0, &start);
  Value name;
  // Taken from the profile data and not from description, which may be cut to its buffer size.
  if (len >= 0) new_string_value(name, d + start, len);
  uint8_t digest[16];
  // Covers the file's bytes unchanged, unlike compute_profile_id, which blanks some header fields
  // before hashing.
  md5_digest(d, size, digest);
  const uint8_t* head = d; // at least a whole header
  Value checksum, cs, version, urls, file, url_string;
  new_string_value(checksum, digest, 16);
  new_string_value(cs, head + 16, 4);
  new_string_value(version, head + 8, 4);
  new_string_value(url_string, url, static_cast<int32_t>(std::strlen(url)));
  new_dict_value(file, 1);
  dict_put(file, N_F, url_string);
  new_array_value(urls, 1);
  array_put(urls, 0, file);
  Value dict;
  new_dict_value(dict, 5);
  // The slots are filled directly, so the reference to each key has to be counted by hand.
  PDFDICT* body = dict->u.dict;
  // Slot order: ProfileName, CheckSum, ProfileCS, ICCVersion, URLs (a null name keeps its slot
  // empty).
  body->slots[0].key = builtin_name(N_ProfileName);
  name_add_ref(body->slots[0].key);
  copy_value(body->slots[0].value, name);
  if (name->type == PDF_NULL) {
    name_release(body->slots[0].key);
    body->slots[0].key = nullptr;
  }
  const int ids[4] = {N_CheckSum, N_ProfileCS, N_ICCVersion, N_URLs};
  const PDFVALUE* vals[4] = {&checksum.get(), &cs.get(), &version.get(), &urls.get()};
  for (int i = 0; i < 4; ++i) {
    body->slots[i + 1].key = builtin_name(ids[i]);
    name_add_ref(body->slots[i + 1].key);
    copy_value(body->slots[i + 1].value, *vals[i]);
  }
  Value ref = add_new_object(doc, dict);
  assign_value(out, ref);
  return 1;
}

// The result stays all zero when the value is no stream or cannot be opened.
void compute_profile_id(const PDFVALUE& stream, uint8_t result[16]) {
  std::memset(result, 0, 16);
  Value s(stream);
  resolve_ref(s);
  if (!value_is_stream(s)) return;
  FilterPtr<> f;
  try {
    f.reset(open_stream(s.get(), 1));
  } catch (const VarnelError&) {
    return;
  }
  MD5CTX ctx;
  md5_init(ctx);
  uint8_t block[kIccHeaderSize];
  try {
    int got = f->read(block, kIccHeaderSize);
    // A zero-filled copy, so that after a short read the ID test below does not look at unset
    // bytes.
    uint8_t head[kIccHeaderSize] = {};
    std::memcpy(head, block, got > 0 ? size_t(got) : 0);
    bool has_id = false;
    for (int i = 84; i < 100; ++i)
      has_id = has_id || head[i] != 0;
    // An ID stored in the profile is taken as it is; a digest is computed only when the field is
    // all zero.
    if (has_id) {
      std::memcpy(result, head + 84, 16);
      return;
    }
    if (got > 0) {
      for (int i = 0; i < got; ++i)
        if ((i >= 44 && i < 48) || (i >= 64 && i < 68) || (i >= 84 && i < 100)) block[i] = 0;
      md5_update(ctx, block, uint32_t(got));
    }
    while ((got = f->read(block, kIccHeaderSize)) > 0)
      md5_update(ctx, block, uint32_t(got));
  } catch (const VarnelError&) {
    // Data that breaks off counts as ending there.
  }
  md5_final(result, ctx);
}

// Returns the first stream seen with the same profile ID, or null for a value that is no
// dictionary. If A and then B carry equal IDs, both calls return A, so callers can compare the
// u.dict pointers of two results.
Value profile_identity(PDFDOC& doc, const PDFVALUE& stream) {
  Value s(stream);
  resolve_ref(s);
  if (s->type != PDF_DICT) return Value();
  COLORUSE& c = doc.color;
  const PDFDICT* body = s->u.dict;
  // A stream body met before is answered by its address, without reading the profile again.
  for (int32_t i = 0; i < c.profile_id_count; ++i)
    if (c.profile_id_cache.ptr[i].key.u.dict == body)
      return Value(c.profile_id_cache.ptr[i].result);
  uint8_t id[16];
  compute_profile_id(s, id);
  const PDFVALUE* result = &s.get();
  for (int32_t i = 0; i < c.profile_id_count; ++i)
    if (std::memcmp(c.profile_id_cache.ptr[i].identity, id, 16) == 0) {
      result = &c.profile_id_cache.ptr[i].result;
      break;
    }
  // result may point into the cache, so its value is taken before dynarray_at is asked for one
  // more entry, which could move the others.
  Value r(*result);
  PROFILEIDENTRY& e = dynarray_at(c.profile_id_cache, c.profile_id_count);
  copy_value(e.key, s);
  copy_value(e.result, r);
  std::memcpy(e.identity, id, 16);
  ++c.profile_id_count;
  return r;
}

// Reports a four-component ICCBased space whose profile is also that of the output intent or of a
// recorded group space. Other kinds of colour space are passed over, but an ICCBased one without a
// dictionary or a numeric N throws a typecheck.
void check_cmyk_profile_reuse(PDFDOC& doc, const PDFVALUE& colorspace) {
  Value cs(colorspace);
  resolve_ref(cs);
  if (cs->type != PDF_ARRAY || cs->u.array->length < 1 ||
      name_id(cs->u.array->elems[0]) != N_ICCBased)
    return;
  Value stream = array_get(cs, 1);
  resolve_ref(stream);
  Value n = dict_get(stream, N_N);
  resolve_ref(n);
  if (stream->type != PDF_DICT || (n->type != PDF_INTEGER && n->type != PDF_REAL))
    throw_typecheck();
  if (value_to_int(n) != 4) return;
  Value id = profile_identity(doc, stream);
  if (id->type != PDF_DICT) return;
  COLORUSE& c = doc.color;
  int32_t count = 0;
  // The intent's identity is recorded by validate_icc_profile, for a CMYK profile under PDF/A-4;
  // otherwise it is null and does not match.
  if (c.intent_cmyk_identity.type == PDF_DICT && c.intent_cmyk_identity.u.dict == id->u.dict)
    ++count;
  for (int32_t i = 0; i < c.group_count; ++i) {
    const PDFVALUE& entry = c.group_spaces.ptr[i];
    if (entry.type == PDF_INTEGER) continue;
    Value gid = profile_identity(doc, entry);
    if (gid->type == PDF_DICT && gid->u.dict == id->u.dict) ++count;
  }
  // One message however many matches were counted.
  if (count > 0) report_check_msg(doc, kMsgError, 477);
}

} // namespace varnel
