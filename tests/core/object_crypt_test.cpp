// Per-object keys and string decryption: the key derivation by hand, AES padding and short
// strings, the operand-stack entry point and keys that cannot be used.
#include <gtest/gtest.h>

#include <cstring>

#include "core/aes.h"
#include "core/errors.h"
#include "core/md5.h"
#include "core/object_crypt.h"
#include "core/opstack.h"
#include "core_test_util.h"
#include "support/support.h"

using namespace varnel;

namespace {

CRYPTKEY record(int length, int method) {
  CRYPTKEY key{};
  for (int k = 0; k < 32; ++k)
    key.key[k] = uint8_t(0x40 + k);
  key.length = length;
  key.method = method;
  return key;
}

TEST(ObjectKey, HashesKeyNumberGenerationAndSalt) {
  struct Case {
    int length;
    bool salt;
    int32_t expected_length;
  };
  for (Case c : {Case{5, false, 10}, Case{11, false, 16}, Case{16, false, 16}, Case{16, true, 16},
                 Case{5, true, 10}}) {
    CRYPTKEY key = record(c.length, kCryptRC4);
    std::string input(reinterpret_cast<const char*>(key.key), size_t(c.length));
    input += std::string("\x34\x12\x05\x02\x01", 5); // object 0x051234, generation 0x0102
    if (c.salt) input += "sAlT";
    uint8_t expected[16], got[16];
    md5_digest(input.data(), input.size(), expected);
    EXPECT_EQ(make_object_key(got, 0x051234, 0x0102, key, c.salt ? kAesSalt : nullptr),
              c.expected_length);
    EXPECT_EQ(vtest::to_hex(got, 16), vtest::to_hex(expected, 16));
  }
}

// Encrypts plain for the object as a writer would: IV, data, and the given padding bytes.
std::string aes_encrypt(const CRYPTKEY& key, int32_t num, int32_t gen, const std::string& plain,
                        int pad) {
  std::string buf(16, '\x5a'); // the IV
  buf += plain;
  buf.append(size_t(pad), char(pad));
  uint8_t k[32];
  int32_t n = make_aes_object_key(k, num, gen, key);
  AESCBC cbc;
  aes_set_encrypt_key(k, n, cbc.key);
  cbc.iv_taken = 0;
  auto* p = reinterpret_cast<uint8_t*>(buf.data());
  aes_cbc_encrypt(cbc, p, p + buf.size());
  return buf;
}

std::string decrypted(std::string bytes, int32_t num, int32_t gen, const CRYPTKEY& key) {
  Value s = coretest::string_of(bytes);
  decrypt_string(*s->u.string, num, gen, key);
  EXPECT_EQ(s->u.string->data[s->u.string->length], 0); // still terminated
  return std::string(reinterpret_cast<const char*>(s->u.string->data), size_t(s->u.string->length));
}

TEST(StringDecryption, AesPaddingAndShortStrings) {
  for (int length : {16, 32}) { // AES-128 per object, AES-256 with the record's key
    SCOPED_TRACE(length);
    CRYPTKEY key = record(length, kCryptAES);
    std::string plain = "twenty-eight bytes of text.."; // 28 bytes
    EXPECT_EQ(decrypted(aes_encrypt(key, 7, 0, plain, 4), 7, 0, key), plain);
    // A padding byte of 20 takes 20 bytes off, whatever they hold.
    std::string twelve = "twelve bytes";
    EXPECT_EQ(decrypted(aes_encrypt(key, 7, 0, twelve, 20), 7, 0, key), twelve);
    // 16 bytes or fewer (the IV alone) read as empty; so does padding that covers all the data.
    EXPECT_EQ(decrypted(std::string(16, 'x'), 7, 0, key), "");
    EXPECT_EQ(decrypted(std::string(5, 'x'), 7, 0, key), "");
    EXPECT_EQ(decrypted(aes_encrypt(key, 7, 0, "", 16), 7, 0, key), "");
    // Trailing bytes beyond whole blocks are cut.
    EXPECT_EQ(decrypted(aes_encrypt(key, 7, 0, plain, 4) + "xyz", 7, 0, key), plain);
    // Another object number gives another key (AES-128) or the same (AES-256).
    std::string other = decrypted(aes_encrypt(key, 7, 0, plain, 4), 8, 0, key);
    EXPECT_EQ(other == plain, length == 32);
  }
}

TEST(StringDecryption, Rc4IsItsOwnInverseAndNoneLeavesBytes) {
  CRYPTKEY key = record(5, kCryptRC4);
  std::string plain = "Some (string) bytes";
  std::string once = decrypted(plain, 12, 3, key);
  EXPECT_NE(once, plain);
  EXPECT_EQ(decrypted(once, 12, 3, key), plain);
  CRYPTKEY none = record(16, kCryptNone);
  EXPECT_EQ(decrypted(plain, 12, 3, none), plain);
}

TEST(StringDecryption, KeysThatCannotBeUsedAreRefused) {
  // A 5-byte key makes a 10-byte AES key; an RC4 record without key bytes has no keystream.
  for (CRYPTKEY key : {record(5, kCryptAES), record(0, kCryptRC4), record(0, kCryptAES)}) {
    try {
      decrypted(std::string(48, 'x'), 1, 0, key);
      ADD_FAILURE() << "no error";
    } catch (const VarnelError& e) {
      EXPECT_EQ(e.code, ENCRYPTED);
    }
  }
  EXPECT_TRUE(aes_key_usable(record(16, kCryptAES)));
  EXPECT_TRUE(aes_key_usable(record(11, kCryptAES))); // 11 + 5 = 16
  EXPECT_TRUE(aes_key_usable(record(32, kCryptAES)));
  EXPECT_FALSE(aes_key_usable(record(8, kCryptAES)));
}

TEST(StringDecryption, OperandOnTopOfTheStack) {
  CRYPTKEY key = record(16, kCryptAES);
  int32_t depth = opp;
  Value s = coretest::string_of(aes_encrypt(key, 3, 0, "hello operand", 3));
  opstack_push(int_value(99));
  opstack_push(s);
  s = Value(); // the stack holds the only reference
  decrypt_string_operand(3, 0, key);
  PDFVALUE& top = opstack_operand(1);
  ASSERT_EQ(top.type, PDF_STRING);
  EXPECT_EQ(
      std::string(reinterpret_cast<const char*>(top.u.string->data), size_t(top.u.string->length)),
      "hello operand");
  opstack_pop(1);
  // The top is an integer now.
  try {
    decrypt_string_operand(3, 0, key);
    ADD_FAILURE() << "no error";
  } catch (const VarnelError& e) {
    EXPECT_EQ(e.code, TYPECHECK);
  }
  opstack_pop_to(depth);
}

} // namespace
