/*
 * Checks the text and bytes that the serialiser produces for values, real numbers, indirect
 * objects and encrypted streams. Bare values go through the serialise helper and come back as a
 * string; whole objects are stored in a TestDoc entry and written with write_indirect_object, and
 * small helpers then cut out the stream data and its /Length. The encryption tests prepare input
 * data with one key, set the output keys in the document's writer state and decrypt the result to
 * compare it with the plain data. Those keys stay in force for the rest of a test, so they must be
 * set before a write and wiped before an unencrypted one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/aes.h"
#include "core/errors.h"
#include "core/lexer.h"
#include "core/limits.h"
#include "core/memstream.h"
#include "core/object_crypt.h"
#include "core/rc4.h"
#include "core/xref.h"
#include "writer/serialise.h"
#include "writer_test_doc.h"

using namespace varnel;
using wtest::array_of;
using wtest::dict_of;
using wtest::name_of;
using wtest::serialise;
using wtest::stream_of;
using wtest::string_of;

namespace {

// AES-CBC of data (padded) under key with the given IV, IV first.
std::string aes_encrypt(const uint8_t* key, int n, const uint8_t iv[16], std::string data) {
  // The padding is 1 to 16 bytes, each holding the count. Data that already fills whole blocks
  // gets a full extra block: 100 bytes get 12, 16 bytes get 16.
  size_t p = 16 - data.size() % 16;
  data.append(p, char(p));
  std::string out(reinterpret_cast<const char*>(iv), 16);
  out += data;
  AESCBC cbc{};
  aes_set_encrypt_key(key, n, cbc.key);
  auto* b = reinterpret_cast<uint8_t*>(out.data());
  aes_cbc_encrypt(cbc, b, b + out.size());
  return out;
}

// Expects the IV and at least one whole block. The last decrypted byte gives the padding length,
// and the result leaves out that padding and the 16 bytes of IV in front.
std::string aes_decrypt(const uint8_t* key, int n, std::string data) {
  AESCBC cbc{};
  aes_set_decrypt_key(key, n, cbc.key);
  auto* b = reinterpret_cast<uint8_t*>(data.data());
  aes_cbc_decrypt(cbc, b, b + data.size());
  int p = data.empty() ? 0 : uint8_t(data.back());
  return data.substr(16, data.size() - 16 - p);
}

// The data between "stream\n" and "\nendstream" of written stream bytes.
std::string stream_body(const std::string& written) {
  size_t a = written.find("\nstream\n");
  size_t b = written.rfind("\nendstream\n");
  if (a == std::string::npos || b == std::string::npos || b < a + 8) return "<none>";
  return written.substr(a + 8, b - a - 8);
}

// Gives -1 when there is no /Length, which no written length can equal. It reads digits up to the
// first other character, so it suits direct lengths only.
int64_t written_length(const std::string& written) {
  size_t at = written.find("/Length ");
  return at == std::string::npos ? -1 : std::atoll(written.c_str() + at + 8);
}

} // namespace

TEST(Serialise, ReferencesRenumberedAndTheSeparatorRule) {
  wtest::TestDoc t(16);
  PDFDOC& d = t.doc();
  // Objects 3 and 4 are written at positions 7 and 9; 12 keeps no position; 13 is a page left
  // out of a split part.
  t.entry(3).write_position = 7;
  t.entry(4).write_position = 9;
  t.entry(12).write_position = -1;
  t.entry(13).write_position = -1;
  set_entry_load_state(t.entry(13), kLoadLeftOut);

  Value page =
      dict_of({{"Type", name_of("Page")},
               {"Parent", t.ref(3)},
               {"MediaBox", array_of({int_value(0), int_value(0), int_value(612), int_value(792)})},
               {"Contents", t.ref(4)}});
  // References carry the write position, not the input number: 3 becomes 7 and 4 becomes 9. No
  // space is needed where a delimiter such as a slash or bracket already separates two tokens.
  EXPECT_EQ(serialise(d, page), "<</Type/Page/Parent 7 0 R/MediaBox[0 0 612 792]/Contents 9 0 R>>");

  using namespace std::string_literals;
  // A reference that cannot be written becomes null, with a comment naming the input object. The
  // newline after the comment is essential, since a comment would otherwise swallow the rest of
  // the array. Object 13, marked as left out, gets a plain null without a comment, and 99 lies
  // outside the 16 entries. In strings the zero byte and 0x80 stay as raw bytes, whereas names
  // write 0x80 as #80.
  struct Case {
    Value v;
    std::string text;
  } cases[] = {
      {dict_of({}), "<<>>"},
      {array_of({}), "[]"},
      {string_of(""), "()"},
      {dict_of({{"Count", int_value(-5)}}), "<</Count -5>>"},
      {array_of({int_value(-5), real_value(0.5), bool_value(true), null_value()}),
       "[-5 0.5 true null]"},
      {array_of({t.ref(12), int_value(1)}), "[null % 12 0 R\n 1]"},
      {array_of({t.ref(13), t.ref(3)}), "[null 7 0 R]"},
      {array_of({t.ref(99)}), "[null % 99 0 R\n]"},
      {name_of("a b/c"), "/a#20b#2Fc"},
      {name_of("Name(1)"), "/Name#281#29"},
      {name_of("A#%<>[]{}\x7f\x80"), "/A#23#25#3C#3E#5B#5D#7B#7D#7F#80"},
      {string_of("(\0)\\\t\n\r\x80"s), "(\\(\0\\)\\\\\\t\\n\\r\x80)"s},
      {array_of({string_of("a"), name_of("N"), int_value(2), name_of("M"), string_of("b")}),
       "[(a)/N 2/M(b)]"},
      {array_of({int_value(9000000000LL), real_value(-2.5)}), "[9000000000 -2.5]"},
      {Value::adopt(missing_value()), "null % missing\n"},
      {Value::adopt(mark_value(true)), "null % mark\n"},
      {Value::adopt([] {
         PDFVALUE v = int_value(4);
         v.type = PDF_INTEGER2;
         return v;
       }()),
       "null % ? 3\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(serialise(d, c.v), c.text);
  // A keyword after a number gets a space; with flags 2 strings are hexadecimal.
  Value kw;
  set_keyword_value(kw, intern_name("Tj"));
  EXPECT_EQ(serialise(d, array_of({int_value(1), kw, string_of("AB")}), kWriteHexStrings),
            "[1 Tj<4142>]");
  // Raw references keep their input numbers.
  d.writer.raw_references = 1;
  // Object 12 has no write position and gave null above; with raw references it keeps its number.
  // The flag lives in the document, so it is reset afterwards.
  EXPECT_EQ(serialise(d, t.ref(12)), "12 0 R");
  d.writer.raw_references = 0;
}

// Every byte value in long strings and names, whose escapes and runs cross the chunks that the
// writer formats in: compared with the escape rules applied byte by byte.
TEST(Serialise, EveryByteEscapedInLongValues) {
  wtest::TestDoc t(4);
  PDFDOC& d = t.doc();
  std::string bytes;
  // Since 7 is odd, each run of 256 steps produces all 256 byte values once. The term i / 256
  // shifts the sequence by one after each run, so over 3000 bytes the same escape falls at
  // different places relative to any chunk boundary.
  for (int i = 0; i < 3000; ++i)
    bytes.push_back(char((i * 7 + i / 256) & 255));
  std::string literal = "(", hex = "<", name = "/";
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : bytes) {
    const char* esc = c == '\t'   ? "\\t"
                      : c == '\n' ? "\\n"
                      : c == '\r' ? "\\r"
                      : c == '('  ? "\\("
                      : c == ')'  ? "\\)"
                      : c == '\\' ? "\\\\"
                                  : nullptr;
    if (esc)
      literal += esc;
    else
      literal.push_back(char(c));
    hex.push_back(kHex[c >> 4]);
    hex.push_back(kHex[c & 15]);
    if (c == 0) continue; // names hold no NUL
    // The zero byte has been skipped by now, which matters here: strchr would find it as the
    // terminator of the delimiter list.
    bool plain = c >= 0x21 && c <= 0x7E && !std::strchr("#()<>[]{}/%", c);
    if (plain)
      name.push_back(char(c));
    else
      name += std::string{'#', kHex[c >> 4], kHex[c & 15]};
  }
  literal += ")";
  hex += ">";
  EXPECT_EQ(serialise(d, string_of(bytes)), literal);
  EXPECT_EQ(serialise(d, string_of(bytes), kWriteHexStrings), hex);
  // name_of takes a C string, which would end at the first zero byte, so these are removed to
  // match the expected name.
  std::string name_text;
  for (char c : bytes)
    if (c) name_text.push_back(c);
  EXPECT_EQ(serialise(d, name_of(name_text.c_str())), name);
}

// A written number read back by the lexer (an integer text reads as an integer).
double read_back(const std::string& text) {
  PDFVALUE v;
  // Text that the lexer rejects becomes not-a-number, which is equal to nothing, so the round trip
  // checks fail on it.
  if (!scan_number_text(text.c_str(), v)) return std::nan("");
  return v.type == PDF_REAL ? v.u.r : double(v.u.i);
}

TEST(Serialise, RealsRoundTripWithTheFewestDigits) {
  const double kMax = std::numeric_limits<double>::max();
  struct {
    double x;
    const char* text; // null: only the round trip is checked
  } cases[] = {{0.5, "0.5"},
               {-1.25, "-1.25"},
               {3.0, "3"},
               {0.05, "0.05"},
               {-0.7, "-0.7"},
               {-2.5, "-2.5"},
               {612.0, "612"},
               {1.0 / 2048, "0.00048828125"},
               {1e-9, "0.000000001"},
               {0.000000004, "0.000000004"},
               {123456.125, "123456.125"},
               {1.0 / 3, "0.3333333333333333"},
               {1.9999999999, "1.9999999999"},
               {0.1, "0.1"},
               {2147483647.0, "2147483647"},
               {3e10, "30000000000."}, // beyond 32 bits: a point keeps it a real
               {-0.0, "0"},
               {0.0, "0"},
               {kMax, nullptr},
               {-kMax, nullptr},
               {std::numeric_limits<double>::min(), nullptr},
               {std::numeric_limits<double>::denorm_min(), nullptr},
               {-1e300, nullptr}};
  for (const auto& c : cases) {
    PDFOSTREAM out;
    write_real(c.x, out);
    std::string got(reinterpret_cast<const char*>(out.data()), out.size());
    if (c.text) EXPECT_EQ(got, c.text) << c.x;
    EXPECT_EQ(got.find_first_of("eE"), std::string::npos) << got;
    // The comparison is exact, with no tolerance. Negative zero written as 0 passes, because the
    // two zeros compare equal.
    EXPECT_EQ(read_back(got), c.x) << got;
    // The fewest digits: one fraction digit less reads back as another number.
    size_t point = got.find('.');
    // A text such as 30000000000. has a point but no fraction digit to remove, so it is left out
    // of this check.
    if (point != std::string::npos && got.size() > point + 1)
      EXPECT_NE(read_back(got.substr(0, got.size() - 1)), c.x) << got;
  }
  // What has no number to keep: not-a-number is 0, an infinity the largest double.
  for (double x : {std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    PDFOSTREAM out;
    write_real(x, out);
    std::string got(reinterpret_cast<const char*>(out.data()), out.size());
    EXPECT_EQ(read_back(got), std::isnan(x) ? 0.0 : std::copysign(kMax, x)) << got;
  }
}

// The text write_real gives is the shortest fixed text of std::to_chars (with the trailing
// point of whole numbers beyond 32 bits), also for the values the short path takes: decimals of
// a few digits, their neighbours one ulp away, halves and eighths near the scaled limit, powers
// of ten and random bit patterns.
TEST(Serialise, RealsAreTheShortestFixedText) {
  // The fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  // Several of these sit just at a power of two: 562949953421311.5 is half below 2 to the 49th,
  // 281474976710655.875 an eighth below 2 to the 48th, and 9007199254740991 is 2 to the 53rd less
  // one. The last two lie around the 32-bit limit where the trailing point begins.
  std::vector<double> xs = {0.1,
                            0.2,
                            0.3,
                            1e15,
                            1e16,
                            123456789.125,
                            562949953421311.5,
                            562949953421312.0,
                            281474976710655.875,
                            4503599627370495.5,
                            9007199254740991.0,
                            0.30000000000000004,
                            2147483648.0,
                            2147483647.5};
  for (int i = 0; i < 40000; ++i) {
    double d = double(rng() % 100000000) / std::pow(10.0, double(rng() % 12));
    xs.push_back(d);
    xs.push_back(std::nextafter(d, 0.0));
    xs.push_back(std::nextafter(d, 1e300));
    // Shifting by 11 leaves 53 random bits, which a double holds exactly; the scaling then moves
    // the binary point by up to 63 places.
    xs.push_back(std::ldexp(double(rng() >> 11), -int(rng() % 64)));
    xs.push_back(std::pow(10.0, double(int(rng() % 40) - 20)));
    uint64_t bits = rng();
    double r;
    std::memcpy(&r, &bits, sizeof r);
    // Random bits can also form infinities and not-a-number, which have no fixed text to compare
    // with.
    if (std::isfinite(r)) xs.push_back(r);
  }
  int mismatches = 0;
  for (double x : xs) {
    for (double v : {x, -x}) {
      // Zero is left out because to_chars writes a negative zero as -0, while write_real gives 0.
      if (v == 0.0) continue;
      // Fixed notation needs at most 309 digits before the point, and somewhat more than 320 after
      // it for the smallest values, so 400 bytes suffice. One byte is held back from to_chars for
      // the point that may be added below.
      char want[400];
      char* end = std::to_chars(want, want + sizeof want - 1, v, std::chars_format::fixed).ptr;
      // 2147483648 is the first whole number beyond a signed 32-bit integer. From there on a text
      // without a point gets one, so that it stays a real.
      if (std::fabs(v) >= 2147483648.0 && std::memchr(want, '.', size_t(end - want)) == nullptr)
        *end++ = '.';
      PDFOSTREAM out;
      write_real(v, out);
      std::string got(reinterpret_cast<const char*>(out.data()), out.size());
      // The counter rises on each mismatch, but only the first ten are printed, so a systematic
      // error does not flood the log.
      if (got != std::string(want, end) && ++mismatches <= 10)
        ADD_FAILURE() << "write_real(" << std::hexfloat << v << ") gave " << got << ", not "
                      << std::string(want, end);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(Serialise, IndirectObjects) {
  wtest::TestDoc t(6);
  PDFDOC& d = t.doc();
  t.set(2, dict_of({{"Type", name_of("Catalog")}}));
  t.set(3, stream_of({}, "abc"));
  t.entry(4).generation = kFreeGeneration;
  t.set(4, int_value(1));
  t.entry(5).write_position = -1;
  t.set(5, int_value(1));
  PDFOSTREAM out;
  // Two bytes in front make the first object start at 2, so an offset that ignored earlier output
  // would be noticed.
  out.write("xx", 2);
  write_indirect_object(d, t.entry(2), out, kWriteStreamData);
  write_indirect_object(d, t.entry(3), out, kWriteStreamData);
  write_indirect_object(d, t.entry(4), out, kWriteStreamData);
  write_indirect_object(d, t.entry(5), out, kWriteStreamData);
  std::string got(reinterpret_cast<const char*>(out.data()), out.size());
  EXPECT_EQ(got, "xx2 0 obj\n<</Type/Catalog>>\nendobj\n"
                 "3 0 obj\n<</Length 3>>\nstream\nabc\nendstream\nendobj\n");
  EXPECT_EQ(t.entry(2).offset, 2);
  // Object 2 takes 8 bytes of heading, 18 of dictionary with its newline and 7 of endobj, 33 in
  // all, and 2 + 33 = 35. The free entry 4 adds nothing to the output.
  EXPECT_EQ(t.entry(3).offset, 35);
  EXPECT_EQ(t.entry(5).offset, int64_t(got.size())); // recorded, not written
}

TEST(Serialise, StreamLengthsUnderAesOutput) {
  wtest::TestDoc t(4);
  PDFDOC& d = t.doc();
  CRYPTKEY key{};
  for (int i = 0; i < 16; ++i)
    key.key[i] = uint8_t(i * 7 + 1);
  key.length = 16;
  key.method = kCryptAES;
  d.writer.out_stream_key = key;
  d.writer.out_string_key = key;
  aes_set_encrypt_key(key.key, 16, d.writer.iv_generator.key); // any generator key will do

  // Plain size and expected encrypted size: 16 bytes of IV plus the data padded to the next whole
  // block. 100 bytes give 16 + 112 = 128, and 96 also give 128 because full blocks get another
  // block of padding. Empty data still take 16 + 16 = 32.
  struct {
    size_t n;
    int64_t length;
  } cases[] = {{100, 128}, {96, 128}, {0, 32}, {15, 32}, {16, 48}};
  for (const auto& c : cases) {
    std::string data(c.n, 'x');
    for (size_t i = 0; i < c.n; ++i)
      data[i] = char('a' + i % 26);
    t.set(2, stream_of({{"Filter", name_of("FlateDecode")}}, data));
    // A second write must give the same lengths and the same plain data, which fails if the first
    // one encrypted the stored stream or changed its dictionary.
    for (int round = 0; round < 2; ++round) { // the document can be written again
      PDFOSTREAM out;
      write_indirect_object(d, t.entry(2), out, kWriteStreamData);
      std::string got(reinterpret_cast<const char*>(out.data()), out.size());
      EXPECT_EQ(written_length(got), c.length) << c.n;
      std::string body = stream_body(got);
      ASSERT_EQ(int64_t(body.size()), c.length) << c.n;
      uint8_t k[32];
      // The key depends on the object number and generation, so 2 and 0 must match the entry
      // written above.
      int kn = make_aes_object_key(k, 2, 0, key);
      EXPECT_EQ(aes_decrypt(k, kn, body), data) << c.n;
    }
  }

  // A stream that carries its own Crypt filter is copied as it is.
  t.set(2, stream_of({{"Filter", array_of({name_of("Crypt")})}}, "secret"));
  PDFOSTREAM out;
  write_indirect_object(d, t.entry(2), out, kWriteStreamData);
  std::string got(reinterpret_cast<const char*>(out.data()), out.size());
  EXPECT_EQ(stream_body(got), "secret");
}

TEST(Serialise, AesInputStreams) {
  wtest::TestDoc t(8);
  PDFDOC& d = t.doc();
  CRYPTKEY in{};
  for (int i = 0; i < 16; ++i)
    in.key[i] = uint8_t(0xA0 + i);
  in.length = 16;
  in.method = kCryptAES;
  d.stream_key = in;
  uint8_t k[32];
  // The input key is derived for object 7, so the encrypted data decrypt correctly only when
  // stored under that number.
  int kn = make_aes_object_key(k, 7, 0, in);
  uint8_t iv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  std::string plain(100, 'p');
  std::string enc = aes_encrypt(k, kn, iv, plain); // 16 + 112: padding 12
  ASSERT_EQ(enc.size(), 128u);

  // Unencrypted output: /Length 100 and the plain data.
  t.set(7, stream_of({}, enc, &d, 7));
  PDFOSTREAM out;
  write_indirect_object(d, t.entry(7), out, kWriteStreamData);
  std::string got(reinterpret_cast<const char*>(out.data()), out.size());
  EXPECT_EQ(written_length(got), 100);
  EXPECT_EQ(stream_body(got), plain);

  // AES output under another key: the IV is kept and the data re-encrypted.
  CRYPTKEY o{};
  for (int i = 0; i < 16; ++i)
    o.key[i] = uint8_t(0x10 + i);
  o.length = 16;
  o.method = kCryptAES;
  d.writer.out_stream_key = d.writer.out_string_key = o;
  PDFOSTREAM out2;
  write_indirect_object(d, t.entry(7), out2, kWriteStreamData);
  got.assign(reinterpret_cast<const char*>(out2.data()), out2.size());
  EXPECT_EQ(written_length(got), 128);
  std::string body = stream_body(got);
  EXPECT_EQ(body.substr(0, 16), std::string(reinterpret_cast<char*>(iv), 16));
  uint8_t ok[32];
  int okn = make_aes_object_key(ok, 7, 0, o);
  EXPECT_EQ(aes_decrypt(ok, okn, body), plain);
  // The cases below expect unencrypted output. With the AES output keys still set, an empty stream
  // would be written as 32 bytes instead of 0.
  wipe_crypt_key(d.writer.out_stream_key);
  wipe_crypt_key(d.writer.out_string_key);

  // Damaged AES data (shorter than two blocks, or not whole blocks) are taken as empty and
  // never read outside the stream.
  for (size_t n : {0u, 5u, 16u, 31u, 40u}) {
    // The first four sizes are below 32, the smallest with an IV and one block; 40 is long enough
    // but not a multiple of 16.
    t.set(7, stream_of({}, enc.substr(0, n), &d, 7));
    PDFOSTREAM o3;
    write_indirect_object(d, t.entry(7), o3, kWriteStreamData);
    std::string g(reinterpret_cast<const char*>(o3.data()), o3.size());
    EXPECT_EQ(written_length(g), 0) << n;
    EXPECT_EQ(stream_body(g), "") << n;
  }

  // A /Length beyond the data held is cut to the data.
  Value s = stream_of({}, "abcdef");
  // This stream is made without a source document, so its bytes are written as they are even
  // though d.stream_key is still set.
  dict_put(s, intern_name("Length"), int_value(1000000));
  t.set(6, s);
  t.entry(6).write_position = 6;
  PDFOSTREAM o4;
  write_indirect_object(d, t.entry(6), o4, kWriteStreamData);
  std::string g(reinterpret_cast<const char*>(o4.data()), o4.size());
  EXPECT_EQ(written_length(g), 6);
  EXPECT_EQ(stream_body(g), "abcdef");

  // A /Length of the wrong type, or none: the data are written whole, with their length.
  for (bool present : {true, false}) {
    Value bad = stream_of({}, "abcdef");
    if (present)
      dict_put(bad, intern_name("Length"), name_of("Six"));
    else
      dict_remove(bad, intern_name("Length"));
    t.set(6, bad);
    PDFOSTREAM o5;
    write_indirect_object(d, t.entry(6), o5, kWriteStreamData);
    std::string b(reinterpret_cast<const char*>(o5.data()), o5.size());
    // Compares the whole object, so it also shows that a wrong /Length is replaced and not written
    // a second time.
    EXPECT_EQ(b, "6 0 obj\n<</Length 6>>\nstream\nabcdef\nendstream\nendobj\n");
  }
}

TEST(Serialise, WriterMadeStreamsEncryptedInPlace) {
  wtest::TestDoc t(4);
  PDFDOC& d = t.doc();
  CRYPTKEY key{};
  for (int i = 0; i < 32; ++i)
    key.key[i] = uint8_t(i);
  key.length = 32;
  key.method = kCryptAES;
  d.writer.out_stream_key = key;
  aes_set_encrypt_key(key.key, 32, d.writer.iv_generator.key);
  for (size_t n : {0u, 10u, 16u, 300u}) {
    PDFOSTREAM data;
    std::string plain(n, 'h');
    data.write(plain.data(), unsigned(n));
    Value s = dict_of({});
    encrypt_stream_out(d, s, data, 3);
    std::string body(reinterpret_cast<const char*>(data.data()), data.size());
    // Adding 16 and clearing the low four bits rounds up to the block after the data: 0 gives 16 +
    // 16 = 32, 10 also 32, 16 gives 48 and 300 gives 16 + 304 = 320.
    EXPECT_EQ(body.size(), 16 + ((n + 16) & ~size_t(15))) << n;
    Value len = dict_get(s, intern_name("Length"));
    EXPECT_EQ(len->u.i, int64_t(body.size()));
    // With a 32-byte key the data are decrypted with the file key itself, although an object
    // number was passed to the encryption.
    EXPECT_EQ(aes_decrypt(key.key, 32, body), plain);
  }
}

TEST(Serialise, Rc4InputToEveryOutputMethod) {
  wtest::TestDoc t(8);
  PDFDOC& d = t.doc();
  CRYPTKEY in{};
  std::memcpy(in.key, "\x01\x02\x03\x04\x05", 5);
  in.length = 5;
  in.method = kCryptRC4;
  d.stream_key = d.string_key = in;
  std::string plain(300, 'r');
  std::string enc = plain;
  RC4STATE rc4;
  rc4_setup_object(rc4, 7, 0, in);
  // RC4 combines the data with a key stream, so the same call encrypts and decrypts. The state
  // advances as it is used, and each direction needs a fresh setup.
  rc4_crypt(rc4, reinterpret_cast<uint8_t*>(enc.data()), enc.size());
  t.set(7, stream_of({}, enc, &d, 7));

  CRYPTKEY out{};
  std::memset(out.key, 0x33, 16);
  out.length = 16;
  // The same stored stream is written three times, so each round also relies on the one before
  // having left its data unchanged. The key bytes stay the same and only the method differs.
  for (int32_t method : {kCryptNone, kCryptRC4, kCryptAES}) {
    out.method = method;
    d.writer.out_stream_key = d.writer.out_string_key = out;
    aes_set_encrypt_key(out.key, 16, d.writer.iv_generator.key);
    PDFOSTREAM o;
    write_indirect_object(d, t.entry(7), o, kWriteStreamData);
    std::string got(reinterpret_cast<const char*>(o.data()), o.size());
    std::string body = stream_body(got);
    EXPECT_EQ(written_length(got), int64_t(body.size())) << method;
    if (method == kCryptAES) {
      uint8_t k[32];
      int kn = make_aes_object_key(k, 7, 0, out);
      EXPECT_EQ(aes_decrypt(k, kn, body), plain);
    } else if (method == kCryptRC4) {
      RC4STATE r;
      rc4_setup_object(r, 7, 0, out);
      rc4_crypt(r, reinterpret_cast<uint8_t*>(body.data()), body.size());
      EXPECT_EQ(body, plain);
    } else {
      EXPECT_EQ(body, plain);
    }
  }
}

// Values nested up to the nesting limit are written; one level more ends the write with
// LIMITCHECK, arrays and dictionaries alike, instead of running out of stack.
TEST(Serialise, NestingLimit) {
  wtest::TestDoc t(4);
  PDFDOC& d = t.doc();
  for (bool dicts : {false, true}) {
    SCOPED_TRACE(dicts ? "dictionaries" : "arrays");
    // Wraps the number 1 in the given count of containers, from the inside out, so the result has
    // exactly that many levels.
    auto nest = [&](int32_t levels) {
      Value v = Value::adopt(int_value(1));
      for (int32_t i = 0; i < levels; ++i)
        v = dicts ? dict_of({{"A", v}}) : array_of({v});
      return v;
    };
    const std::string written = serialise(d, nest(limits::kMaxValueNesting));
    // A dictionary opens with two angle brackets and an array with one bracket, so the count shows
    // that no level was lost on the way.
    EXPECT_EQ(std::count(written.begin(), written.end(), dicts ? '<' : '['),
              (dicts ? 2 : 1) * limits::kMaxValueNesting);
    // Stays 0 if nothing is thrown, so a write that succeeds one level too deep fails the
    // comparison below.
    int code = 0;
    try {
      serialise(d, nest(limits::kMaxValueNesting + 1));
    } catch (const VarnelError& e) {
      code = e.code;
    }
    EXPECT_EQ(code, LIMITCHECK);
  }
}
