/*
 * Checks the handling of ICC profiles from the raw header up to the output intent. The tests take
 * real system profiles, change a few bytes where a bad or rare one is needed, put them in a
 * document as streams and compare return values, messages and document state. Later tests start
 * from a file instead, build a profile stream or an external reference, and read the resulting
 * objects back. The profile address is set through a function that takes no document, so a test
 * that sets it also clears it before it ends.
 */
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstring>

#include "content/icc_profile.h"
#include "content/output_intent.h"
#include "core/document.h"
#include "support/colour_fixture.h"
#include "support/debug_capture.h"
#include "support/support.h"

using namespace varnel;
using namespace colourtest;

namespace {

class IccProfile : public ColourDoc {};

const std::string kSrgb = system_profile("sRGB.icc");                     // v2 mntr RGB
const std::string kGray = system_profile("Gray.icc");                     // v2 mntr GRAY
const std::string kLabSpac = system_profile("ITULab.icc");                // v2 spac Lab
const std::string kAbstract = system_profile("CineLogCurve.icc");         // v2 abst
const std::string kCmyk = system_profile("ghostscript/default_cmyk.icc"); // v2 prtr CMYK
const std::string kCmykV4 = system_profile("ghostscript/ps_cmyk.icc");    // v4.2 prtr CMYK

// One profile with the result expected from its header. Since 0 in patch_at means unpatched, a row
// cannot patch the first header byte. On rejection both result and components are 0; result 2
// marks a profile that is read but whose version is too new for the mode, and those rows also
// expect an INFO line.
struct HeaderCase {
  const char* what;
  std::string path;
  size_t patch_at; // 0: no patch
  std::string patch;
  uint32_t mode;
  ICCUSE use;
  int32_t result;
  int32_t components;
  const char* info; // INFO line expected, or null
};

TEST_F(IccProfile, HeaderTable) {
  const std::string shortfile = vtest::temp_dir() + "/short.icc";
  // An ICC header takes 128 bytes, so this copy is one byte short of a complete one.
  vtest::write_file(shortfile, vtest::read_file(kSrgb).substr(0, 127));
  // The patch offsets are header fields: 8 major version, 10 a reserved version byte, 12 device
  // class, 16 colour space, 20 connection space, 36 signature. The INFO text prints the byte after
  // the major version in decimal: version 4.2 stores 0x20, which comes out as 4.32. Setting only
  // byte 8 to 5 keeps the file's own next byte, 0x30, hence 5.48. The Lab patch needs its explicit
  // length of 4, since a plain literal would end at the NUL and leave the fourth byte as it was.
  const HeaderCase cases[] = {
      {"v2 RGB under PDF/A-1b", kSrgb, 0, "", 0x00, ICC_OUTPUT, 1, 3, nullptr},
      {"v2 grey", kGray, 0, "", 0x05, ICC_OUTPUT, 1, 1, nullptr},
      {"v2 CMYK", kCmyk, 0, "", 0x12, ICC_OUTPUT, 1, 4, nullptr},
      {"v4.2 under PDF/A-1b", kCmykV4, 0, "", 0x00, ICC_OUTPUT, 2, 4, "ICC version: 4.32"},
      {"v4.2 under PDF/A-2b", kCmykV4, 0, "", 0x05, ICC_OUTPUT, 1, 4, nullptr},
      {"v4.2 under PDF/A-4", kCmykV4, 0, "", 0x80, ICC_OUTPUT, 1, 4, nullptr},
      {"v5 under PDF/A-2b", kSrgb, 8, "\x05", 0x05, ICC_OUTPUT, 2, 3, "ICC version: 5.48"},
      {"major 16", kSrgb, 8, "\x10", 0x05, ICC_OUTPUT, 0, 0, nullptr},
      {"reserved version byte", kSrgb, 10, "\x01", 0x05, ICC_OUTPUT, 0, 0, nullptr},
      {"scnr for an output intent", kSrgb, 12, "scnr", 0x05, ICC_OUTPUT, 0, 0, nullptr},
      {"scnr for a colour space", kSrgb, 12, "scnr", 0x05, ICC_COLORSPACE, 1, 3, nullptr},
      {"spac Lab for an output intent", kLabSpac, 0, "", 0x05, ICC_OUTPUT, 0, 0, nullptr},
      {"spac Lab for a colour space", kLabSpac, 0, "", 0x05, ICC_COLORSPACE, 1, 3, nullptr},
      {"abstract profile", kAbstract, 0, "", 0x05, ICC_COLORSPACE, 0, 0, nullptr},
      {"PCS Lab without its space", kSrgb, 20, std::string("Lab\0", 4), 0x05, ICC_OUTPUT, 0, 0,
       nullptr},
      {"no acsp signature", kSrgb, 36, "acsq", 0x05, ICC_OUTPUT, 0, 0, nullptr},
      {"CMY is three channels", kCmyk, 16, "CMY ", 0x05, ICC_OUTPUT, 1, 3, nullptr},
      {"six-colour profile", kCmyk, 16, "6CLR", 0x05, ICC_OUTPUT, 1, 6, nullptr},
      {"127-byte file", shortfile, 0, "", 0x05, ICC_OUTPUT, 0, 0, nullptr},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    messages.clear();
    target(c.mode);
    const std::string path = c.patch_at ? patched_profile(c.path, c.patch_at, c.patch) : c.path;
    // Rejected rows have no channel count to declare, so their stream gets /N 3. Accepted rows
    // declare the true count, so that no repair message mixes in.
    const int n = c.components ? c.components : 3;
    const int32_t obj = add_profile(path, n);
    // A value no profile can give shows that a rejected header writes 0 and does not leave the
    // argument alone.
    int32_t components = -7;
    EXPECT_EQ(check_icc_header(doc(), ref(obj), components, c.use), c.result);
    EXPECT_EQ(components, c.result ? c.components : 0);
    EXPECT_TRUE(messages.empty()); // /N agreed with the header
    if (c.info)
      EXPECT_EQ(log, std::string("INFO:    '") + c.info + "'\n");
    else
      EXPECT_EQ(log, "");
  }
}

// The first check reports 39 and rewrites /N from 4 to 3 as an integer. The second check then
// finds matching values, so the list still holds a single 39.
TEST_F(IccProfile, WrongNIsRepairedOnceRealNIsAccepted) {
  target(0x05);
  const int32_t four = add_profile(kSrgb, 4);
  int32_t components = 0;
  EXPECT_EQ(check_icc_header(doc(), ref(four), components), 1);
  EXPECT_EQ(check_icc_header(doc(), ref(four), components), 1);
  EXPECT_EQ(codes(), std::vector<int32_t>{39});
  EXPECT_EQ(messages[0].flags, kMsgFixable);
  Value n = dict_get(ref(four), N_N);
  EXPECT_EQ(n->type, PDF_INTEGER);
  EXPECT_EQ(n->u.i, 3);

  messages.clear();
  const int32_t real = add_stream("<< /N 3.0 >>", vtest::read_file(kSrgb));
  EXPECT_EQ(check_icc_header(doc(), ref(real), components), 1);
  EXPECT_TRUE(messages.empty());

  // A three-channel CMY profile keeps /N 3.
  const int32_t cmy = add_profile(patched_profile(kCmyk, 16, "CMY "), 3);
  EXPECT_EQ(check_icc_header(doc(), ref(cmy), components), 1);
  EXPECT_EQ(components, 3);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(dict_get(ref(cmy), N_N)->u.i, 3);

  // Not a stream at all: invalid, nothing touched.
  const int32_t plain = add("<< /N 3 >>");
  EXPECT_EQ(check_icc_header(doc(), ref(plain), components), 0);
}

// The return value is the channel count for grey, RGB and CMYK, 0 for a profile that passes with
// another colour space, and -1 with one fixable message for a failed one. The CMY row gives 0
// although its three channels match /N.
TEST_F(IccProfile, ValidateGivesFamilyCountsAndRejects) {
  target(0x00);
  struct {
    std::string path;
    int n;
    int32_t expect;
    int32_t code;
  } cases[] = {{kSrgb, 3, 3, 0},
               {kGray, 1, 1, 0},
               {kCmyk, 4, 4, 0},
               {kCmykV4, 4, -1, 178},
               {patched_profile(kCmyk, 16, "CMY "), 3, 0, 0},
               {patched_profile(kSrgb, 36, "xxxx"), 3, -1, 45}};
  for (auto& c : cases) {
    messages.clear();
    const int32_t obj = add_profile(c.path, c.n);
    EXPECT_EQ(validate_icc_profile(doc(), ref(obj)), c.expect) << c.path;
    if (c.code) {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].code, c.code);
      EXPECT_EQ(messages[0].flags, kMsgFixable);
    } else {
      EXPECT_TRUE(messages.empty());
    }
  }
  // The last profile that passed with a usable count is the intent profile.
  EXPECT_EQ(doc().color.intent_profile.type, PDF_REF);
}

TEST_F(IccProfile, ProfileStreamLoadsInLittleCmsWithItsN) {
  vtest::DebugCapture capture;
  // Junk in the buffer proves that the call writes it. The version 4 call further down reuses the
  // buffer, so there it must be emptied of the first profile's text.
  char description[kProfileDescriptionSize] = "junk";
  Value out;
  ASSERT_EQ(make_icc_stream(doc(), out, kCmyk.c_str(), 4, description), 1);
  EXPECT_STREQ(description, "Artifex CMYK SWOP Profile");
  EXPECT_NE(capture.text().find("ICC desc: 'Artifex CMYK SWOP Profile'\n"), std::string::npos);
  ASSERT_EQ(out->type, PDF_REF);
  Value stream = object(out->u.ref.num);
  EXPECT_EQ(dict_get(stream, N_N)->u.i, 4);
  // The profile compresses: Flate.
  EXPECT_EQ(name_id(dict_get(stream, N_Filter)), N_FlateDecode);
  const std::string data = stream_data(stream);
  EXPECT_EQ(data, vtest::read_file(kCmyk));
  cmsHPROFILE p = cmsOpenProfileFromMem(data.data(), static_cast<cmsUInt32Number>(data.size()));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(cmsGetColorSpace(p), cmsSigCmykData);
  // Little CMS derives four channels from the header on its own, which must agree with the /N 4
  // written above.
  EXPECT_EQ(cmsChannelsOf(cmsGetColorSpace(p)), 4u);
  cmsCloseProfile(p);

  // A version 4 profile has no version 2 description.
  ASSERT_EQ(make_icc_stream(doc(), out, kCmykV4.c_str(), 4, description), 1);
  EXPECT_STREQ(description, "");
  EXPECT_TRUE(messages.empty());
}

TEST_F(IccProfile, UnreadableProfileFileReports34) {
  Value out;
  const std::string missing = vtest::temp_dir() + "/none.icc";
  EXPECT_EQ(make_icc_stream(doc(), out, missing.c_str(), 3, nullptr), 0);
  EXPECT_EQ(make_icc_stream(doc(), out, nullptr, 3, nullptr), 0);
  EXPECT_EQ(out->type, PDF_NULL);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].code, 34);
  EXPECT_EQ(messages[0].flags, kMsgError);
  EXPECT_EQ(messages[0].text1, missing);
  EXPECT_EQ(messages[1].text1, "");
  // A file shorter than a profile header is refused too.
  const std::string shortfile = vtest::temp_dir() + "/tiny.icc";
  vtest::write_file(shortfile, vtest::read_file(kSrgb).substr(0, 19));
  // An address is set so that make_profile_ref fails because of the file and not with the
  // missing-address finding 368.
  set_icc_profile_url("https://profiles.example/x.icc");
  EXPECT_EQ(make_icc_stream(doc(), out, shortfile.c_str(), 3, nullptr), 0);
  EXPECT_EQ(make_profile_ref(doc(), out, shortfile.c_str(), nullptr), 0);
  set_icc_profile_url(nullptr);
  ASSERT_EQ(messages.size(), 3u); // the second is the same finding at the same place
  EXPECT_EQ(messages[2].text1, shortfile);
  EXPECT_EQ(doc().next_object_number, 1); // no object made
}

TEST_F(IccProfile, ProfileReferenceCarriesTheFileMd5) {
  vtest::require_tool("md5sum");
  set_icc_profile_url("https://profiles.example/swop.icc");
  char description[kProfileDescriptionSize];
  Value out;
  ASSERT_EQ(make_profile_ref(doc(), out, kCmyk.c_str(), description), 1);
  Value r = object(out->u.ref.num);
  const PDFDICT* d = r->u.dict;
  ASSERT_EQ(d->nslots, 5);
  const char* order[] = {"ProfileName", "CheckSum", "ProfileCS", "ICCVersion", "URLs"};
  for (int i = 0; i < 5; ++i)
    EXPECT_STREQ(d->slots[i].key->text, order[i]);
  // The length is passed along because CheckSum and ICCVersion hold raw bytes, where a zero byte
  // would end a C string early.
  auto str = [&](BUILTIN_NAME key) {
    Value v = dict_get(r, key);
    return std::string(reinterpret_cast<char*>(v->u.string->data), v->u.string->length);
  };
  EXPECT_EQ(str(N_ProfileName), "Artifex CMYK SWOP Profile");
  EXPECT_EQ(str(N_ProfileCS), "CMYK");
  EXPECT_EQ(str(N_ICCVersion)[0], 2);
  const auto md5 = vtest::run_command("md5sum " + vtest::shell_quote(kCmyk));
  // md5sum prints 32 hex digits before the file name, which is the 16-byte checksum written out.
  EXPECT_EQ(vtest::to_hex(str(N_CheckSum)), md5.out.substr(0, 32));
  Value urls = dict_get(r, N_URLs);
  Value f = dict_get(array_get(urls, 0), N_F);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f->u.string->data), f->u.string->length),
            "https://profiles.example/swop.icc");
  EXPECT_EQ(check_profile_ref(doc(), out), 1);
  EXPECT_EQ(doc().color.intent_components, 4);

  // A version 4 profile: no /ProfileName, the reference is rejected.
  target(0x42);
  // After this rejected reference the count must read 0 and no longer the 4 of the check above.
  make_output_intent_ref(doc(), kCmykV4.c_str(), N_GTS_PDFX);
  EXPECT_TRUE(has_code(369));
  EXPECT_EQ(doc().color.intent_components, 0);
  set_icc_profile_url(nullptr);
}

TEST_F(IccProfile, NoReferenceWithoutAProfileUrl) {
  set_icc_profile_url(nullptr);
  Value out;
  EXPECT_EQ(make_profile_ref(doc(), out, kCmyk.c_str(), nullptr), 0);
  EXPECT_EQ(out->type, PDF_NULL);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].code, 368);
  EXPECT_EQ(messages[0].flags, kMsgError);
  EXPECT_EQ(doc().next_object_number, 1);

  // The environment is never read: only the setting supplies the address.
  setenv("VARNEL_ICC_PROFILE_URL", "https://env.example/p.icc", 1);
  EXPECT_EQ(icc_profile_url(), nullptr);
  unsetenv("VARNEL_ICC_PROFILE_URL");
  set_icc_profile_url("https://example.org/p.icc");
  EXPECT_STREQ(icc_profile_url(), "https://example.org/p.icc");
  EXPECT_EQ(make_profile_ref(doc(), out, kCmyk.c_str(), nullptr), 1);
  set_icc_profile_url(nullptr);
  EXPECT_EQ(icc_profile_url(), nullptr);
}

// profile_identity maps a profile stream to the dictionary of the first equal profile it met, so
// the order of the calls matters: a is asked first and stands for b and c, and e stands for f. The
// comparisons are on dictionary pointers, not contents.
TEST_F(IccProfile, IdentityIgnoresFlagsIntentAndUsesTheProfileId) {
  const std::string bytes = vtest::read_file(kSrgb);
  const int32_t a = add_stream("<< /N 3 >>", bytes);
  const int32_t b = add_stream("<< /N 3 >>", bytes);
  std::string flags = bytes;
  // Bytes 44 to 47 hold the profile flags and 64 to 67 the rendering intent. Both are left out of
  // the ID computation, so this copy still counts as equal to a, while the change at byte 200
  // below lies behind the header and gives a different ID.
  flags[44] = 1;
  flags[67] = 2;
  const int32_t c = add_stream("<< /N 3 >>", flags);
  std::string other = bytes;
  other[200] ^= 1;
  const int32_t d = add_stream("<< /N 3 >>", other);
  // Two profiles with the same ID and different bodies.
  std::string id1 = bytes, id2 = other;
  // Bytes 84 to 99 hold the profile ID. A filled field is taken as it stands, so e and f match
  // although their bodies differ.
  for (int i = 84; i < 100; ++i)
    id1[i] = id2[i] = char(i);
  const int32_t e = add_stream("<< /N 3 >>", id1);
  const int32_t f = add_stream("<< /N 3 >>", id2);

  Value ia = profile_identity(doc(), ref(a));
  ASSERT_EQ(ia->type, PDF_DICT);
  EXPECT_EQ(ia->u.dict, object(a)->u.dict);
  EXPECT_EQ(profile_identity(doc(), ref(b))->u.dict, ia->u.dict);
  EXPECT_EQ(profile_identity(doc(), ref(c))->u.dict, ia->u.dict);
  EXPECT_EQ(profile_identity(doc(), ref(d))->u.dict, object(d)->u.dict);
  EXPECT_EQ(profile_identity(doc(), ref(e))->u.dict, object(e)->u.dict);
  EXPECT_EQ(profile_identity(doc(), ref(f))->u.dict, object(e)->u.dict);
  // A value that is not a stream gives null and takes no cache entry: the six entries counted next
  // belong to a to f, duplicates included.
  EXPECT_EQ(profile_identity(doc(), int_value(3))->type, PDF_NULL);
  // The cache holds what it keys on: a key body stays alive while its entry exists.
  EXPECT_EQ(doc().color.profile_id_count, 6);
  EXPECT_GE(object(b)->u.dict->nrefs, 3);

  // id starts with a nonzero byte, so the comparison shows that a value without a stream gets the
  // ID cleared and not left alone.
  uint8_t zero[16], id[16] = {1};
  compute_profile_id(int_value(1), id);
  std::memset(zero, 0, 16);
  EXPECT_EQ(std::memcmp(id, zero, 16), 0);
}

} // namespace
