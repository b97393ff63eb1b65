// AES and RC4 against the published vectors and against openssl on random data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "core/aes.h"
#include "core/errors.h"
#include "core/rc4.h"
#include "support/support.h"

using namespace varnel;

namespace {

// The ciphers write through this pointer straight into the string, so it holds only until the
// string is resized or reassigned.
uint8_t* bytes(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }

// Callers pass a generator with a fixed seed, so a failing run can be repeated with the same
// bytes.
std::string random_bytes(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (auto& c : s)
    c = char(rng());
  return s;
}

// All fields are hex text. The length of the key selects the variant: 32, 48 or 64 digits for 16,
// 24 or 32 bytes.
struct AesVector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// The cipher examples with the key expansion and cipher walk-throughs.
const AesVector kAesVectors[] = {
    {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
     "3925841d02dc09fbdc118597196a0b32"},
    {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
};

TEST(Aes, PublishedVectorsBothDirections) {
  for (const auto& v : kAesVectors) {
    SCOPED_TRACE(v.key);
    std::string key = vtest::from_hex(v.key), plain = vtest::from_hex(v.plain);
    AESKEY enc, dec;
    ASSERT_EQ(aes_set_encrypt_key(bytes(key), int(key.size()), enc), 1);
    ASSERT_EQ(aes_set_decrypt_key(bytes(key), int(key.size()), dec), 1);
    // 16, 24 and 32 key bytes give 10, 12 and 14 rounds.
    EXPECT_EQ(enc.rounds, int(key.size()) / 4 + 6);
    // The flag records the direction a schedule was made for; the block functions refuse a
    // schedule of the other direction.
    EXPECT_EQ(enc.flags, kAesEncryptSchedule);
    EXPECT_EQ(dec.flags, kAesDecryptSchedule);
    uint8_t out[16];
    aes_encrypt_block(bytes(plain), out, enc);
    EXPECT_EQ(vtest::to_hex(out, 16), v.cipher);
    aes_decrypt_block(out, out, dec); // in place
    EXPECT_EQ(vtest::to_hex(out, 16), v.plain);
  }
}

TEST(Aes, RefusedKeyLengthsAndWrongDirection) {
  uint8_t key[32] = {};
  // The array has 32 bytes, so 33 must be refused before the key is read.
  for (int len : {0, 15, 20, 33}) {
    AESKEY k;
    EXPECT_EQ(aes_set_encrypt_key(key, len, k), 0) << len;
    // Zero rounds mark a key that was never set up, and the block functions throw on it instead of
    // handing back data that was not enciphered.
    EXPECT_EQ(k.rounds, 0);
    EXPECT_EQ(aes_set_decrypt_key(key, len, k), 0) << len;
    EXPECT_EQ(k.rounds, 0);
    uint8_t block[16] = {};
    EXPECT_THROW(aes_encrypt_block(block, block, k), VarnelError);
  }
  AESKEY enc, dec;
  aes_set_encrypt_key(key, 16, enc);
  aes_set_decrypt_key(key, 16, dec);
  // The 9 is a marker: if it is still there at the end, neither refused call wrote to the output.
  uint8_t in[16] = {1, 2, 3}, out[16] = {9};
  try {
    aes_encrypt_block(in, out, dec);
    // Reached only when nothing was thrown. The try block is spelled out because the error code is
    // checked too.
    ADD_FAILURE() << "no exception";
  } catch (const VarnelError& e) {
    EXPECT_EQ(e.code, TYPECHECK);
  }
  EXPECT_THROW(aes_decrypt_block(in, out, enc), VarnelError);
  EXPECT_EQ(out[0], 9) << "output untouched";
}

TEST(Aes, CbcTakesTheFirstBlockAsTheVector) {
  std::mt19937 rng(5);
  std::string key = random_bytes(rng, 16);
  std::string buf = random_bytes(rng, 48);
  const std::string original = buf;
  AESCBC enc{}, dec{};
  aes_set_encrypt_key(bytes(key), 16, enc.key);
  aes_set_decrypt_key(bytes(key), 16, dec.key);
  // Of the 48 bytes the first 16 are taken as the vector and stay as they are; the other 32 are
  // enciphered in place.
  aes_cbc_encrypt(enc, bytes(buf), bytes(buf) + buf.size());
  EXPECT_EQ(buf.substr(0, 16), original.substr(0, 16));
  EXPECT_NE(buf.substr(16), original.substr(16));
  // A fresh decrypting context takes the same first block as its vector.
  aes_cbc_decrypt(dec, bytes(buf), bytes(buf) + buf.size());
  EXPECT_EQ(buf, original);

  // A caller holding the vector apart sets the chain and the flag itself; pieces chain on.
  std::string tail = original.substr(16);
  AESCBC enc2{};
  aes_set_encrypt_key(bytes(key), 16, enc2.key);
  std::memcpy(enc2.chain, original.data(), 16);
  // With the flag set, the first block of the data is enciphered instead of being taken as the
  // vector.
  enc2.iv_taken = 1;
  aes_cbc_encrypt(enc2, bytes(tail), bytes(tail) + 16);
  // The context keeps the last cipher block of the first piece, so this call continues the chain
  // and must use the same context.
  aes_cbc_encrypt(enc2, bytes(tail) + 16, bytes(tail) + 32);
  std::string whole = original;
  AESCBC enc3{};
  aes_set_encrypt_key(bytes(key), 16, enc3.key);
  aes_cbc_encrypt(enc3, bytes(whole), bytes(whole) + 48);
  // Handing over the vector apart and in two pieces gives the same bytes as one call with the
  // vector in front.
  EXPECT_EQ(tail, whole.substr(16));

  // A trailing partial block is left alone.
  std::string odd = original.substr(0, 40);
  AESCBC enc4{};
  aes_set_encrypt_key(bytes(key), 16, enc4.key);
  // Of the 40 bytes, 0 to 15 are the vector, 16 to 31 are enciphered, and the last 8 do not fill a
  // block.
  aes_cbc_encrypt(enc4, bytes(odd), bytes(odd) + odd.size());
  EXPECT_EQ(odd.substr(32), original.substr(32, 8));
}

// Random keys, vectors and data against openssl without padding, both directions.
TEST(Aes, CbcAgreesWithOpenssl) {
  if (!vtest::require_tool("openssl")) return;
  std::mt19937 rng(99);
  std::string dir = vtest::temp_dir();
  for (int key_len : {16, 24, 32}) {
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(key_len);
      std::string key = random_bytes(rng, key_len), iv = random_bytes(rng, 16);
      // Whole blocks only, from 1 to 200 of them, because openssl without padding refuses any
      // other length.
      std::string plain = random_bytes(rng, 16 * (1 + rng() % 200));
      vtest::write_file(dir + "/plain", plain);
      std::string cipher_name = "aes-" + std::to_string(key_len * 8) + "-cbc";
      auto r = vtest::run_command("openssl enc -" + cipher_name + " -nopad -K " +
                                  vtest::to_hex(key) + " -iv " + vtest::to_hex(iv) + " -in " +
                                  vtest::shell_quote(dir + "/plain") + " -out " +
                                  vtest::shell_quote(dir + "/cipher"));
      ASSERT_EQ(r.exit_code, 0) << r.out;
      std::string expected = vtest::read_file(dir + "/cipher");

      // openssl takes the vector as an argument, while the code here expects it as the first
      // block. It is put in front and left out of the comparison again.
      std::string buf = iv + plain;
      AESCBC enc{};
      aes_set_encrypt_key(bytes(key), key_len, enc.key);
      aes_cbc_encrypt(enc, bytes(buf), bytes(buf) + buf.size());
      EXPECT_EQ(vtest::to_hex(buf.substr(16)), vtest::to_hex(expected));

      std::string back = iv + expected;
      AESCBC dec{};
      aes_set_decrypt_key(bytes(key), key_len, dec.key);
      aes_cbc_decrypt(dec, bytes(back), bytes(back) + back.size());
      EXPECT_TRUE(back.substr(16) == plain);
    }
  }
}

// The processor's AES instructions and the portable code give the same bytes: the published
// vectors under the portable code, then both on random keys and data of lengths that end in
// every way (whole groups of four blocks, a few blocks, a partial block), fed whole and in
// pieces that carry the chain across calls.
TEST(Aes, InstructionsAndPortableCodeAgree) {
  // Switches to the portable code for one scope. The setting is global, so the destructor turns
  // the instructions back on however the scope is left.
  struct Portable {
    Portable() { aes_hardware_for_test(false); }
    ~Portable() { aes_hardware_for_test(true); }
  };
  {
    Portable portable;
    for (const auto& v : kAesVectors) {
      std::string key = vtest::from_hex(v.key), plain = vtest::from_hex(v.plain);
      AESKEY enc, dec;
      aes_set_encrypt_key(bytes(key), int(key.size()), enc);
      aes_set_decrypt_key(bytes(key), int(key.size()), dec);
      uint8_t out[16];
      aes_encrypt_block(bytes(plain), out, enc);
      EXPECT_EQ(vtest::to_hex(out, 16), v.cipher);
      aes_decrypt_block(out, out, dec);
      EXPECT_EQ(vtest::to_hex(out, 16), v.plain);
    }
  }
  // The call reports whether the instructions can be used. Without them the loop below would
  // compare the portable code with itself.
  if (!aes_hardware_for_test(true)) GTEST_SKIP() << "this processor has no AES instructions";
  std::mt19937 rng(27);
  // Runs CBC over buf with the first block as the vector, in pieces of at most piece bytes.
  auto cbc = [](std::string key, std::string buf, bool decrypt, size_t piece) {
    // Key and data are taken by value, so every run starts from the same bytes and a fresh
    // context.
    AESCBC c{};
    if (decrypt)
      aes_set_decrypt_key(bytes(key), int(key.size()), c.key);
    else
      aes_set_encrypt_key(bytes(key), int(key.size()), c.key);
    for (size_t at = 0; at < buf.size(); at += piece) {
      uint8_t* p = bytes(buf) + at;
      // The last piece may be shorter. Pieces other than the whole are multiples of 16, so a
      // partial block can occur only at the very end.
      uint8_t* end = bytes(buf) + std::min(buf.size(), at + piece);
      if (decrypt)
        aes_cbc_decrypt(c, p, end);
      else
        aes_cbc_encrypt(c, p, end);
    }
    return buf;
  };
  for (int key_len : {16, 24, 32}) {
    // Less the vector these leave 0, 1, 4, 8 and 255 blocks, the fourth with 7 bytes over. 255
    // blocks are 63 groups of four and 3 single ones.
    for (size_t length : {size_t(16), size_t(32), size_t(80), size_t(16 * 9 + 7), size_t(4096)}) {
      SCOPED_TRACE(testing::Message() << key_len << " " << length);
      const std::string key = random_bytes(rng, size_t(key_len));
      const std::string data = random_bytes(rng, length);
      for (bool decrypt : {false, true}) {
        for (size_t piece : {length, size_t(16), size_t(48)}) {
          // This must run before the Portable object below exists. That object ends with each pass
          // of the loop, so the next pass starts on the instructions again.
          std::string hw = cbc(key, data, decrypt, piece);
          Portable portable;
          EXPECT_EQ(hw, cbc(key, data, decrypt, piece)) << decrypt << " " << piece;
        }
      }
    }
  }
}

TEST(Rc4, PublishedVectors) {
  struct Case {
    const char* key_hex;
    size_t offset;
    const char* stream;
  } cases[] = {
      // Keystream at several offsets for a 40-bit and a 128-bit key.
      {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
      {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
      {"0102030405", 240, "28cb1132c96ce286421dcaadb8b69eae"},
      {"0102030405", 4096, "ff25b58995996707e51fbdf08b34d875"},
      {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
      {"0102030405060708090a0b0c0d0e0f10", 16, "5248c4959014126a6e8a84f11d1a9e1c"},
      {"0102030405060708090a0b0c0d0e0f10", 240, "065902e4b620f6cc36c8589f66432f2b"},
      {"0102030405060708090a0b0c0d0e0f10", 4096, "a36a4c301ae8ac13610ccbc12256cacc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key_hex) + " @" + std::to_string(c.offset));
    std::string key = vtest::from_hex(c.key_hex);
    RC4STATE st;
    rc4_setup(st, bytes(key), int(key.size()));
    // RC4 combines its keystream with the data by exclusive or, so running it over zeros yields
    // the keystream itself. The 16 bytes at the offset are then compared.
    std::string stream(c.offset + 16, '\0');
    // Run in uneven pieces: the state carries over between calls.
    size_t half = stream.size() / 3;
    // At offset 0 the pieces are 5 and 11 bytes long.
    rc4_crypt(st, bytes(stream), half);
    rc4_crypt(st, bytes(stream) + half, stream.size() - half);
    EXPECT_EQ(vtest::to_hex(stream.substr(c.offset)), c.stream);
  }
  struct Text {
    const char* key;
    const char* plain;
    const char* cipher;
  } texts[] = {{"Key", "Plaintext", "bbf316e8d940af0ad3"},
               {"Wiki", "pedia", "1021bf0420"},
               {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"}};
  for (const auto& t : texts) {
    std::string key = t.key, data = t.plain;
    RC4STATE st;
    rc4_setup(st, bytes(key), int(key.size()));
    rc4_crypt(st, bytes(data), data.size());
    EXPECT_EQ(vtest::to_hex(data), t.cipher);
    // Deciphering is the same operation, but the state has moved on, so the key must be set up
    // anew to restart the keystream.
    rc4_setup(st, bytes(key), int(key.size()));
    rc4_crypt(st, bytes(data), data.size());
    EXPECT_EQ(data, t.plain);
  }
}

TEST(Rc4, EmptyKeyIsRefused) {
  RC4STATE st;
  uint8_t k = 0;
  // The RC4 key schedule repeats the key over 256 steps, and a key of length 0 leaves it nothing
  // to repeat.
  EXPECT_THROW(rc4_setup(st, &k, 0), VarnelError);
}

} // namespace

namespace {

TEST(KeyMaterial, WipedWhenFreed) {
  // The same array serves as a 32, 16 and 5 byte key; each callback fills its object so that there
  // is something to wipe.
  const uint8_t key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_TRUE(
      vtest::wiped_after_destruction<AESKEY>([&](AESKEY& k) { aes_set_decrypt_key(key, 32, k); }));
  // The chaining block and the flag are filled as well, so the check covers more than the key
  // schedule.
  EXPECT_TRUE(vtest::wiped_after_destruction<AESCBC>([&](AESCBC& c) {
    aes_set_encrypt_key(key, 16, c.key);
    std::memcpy(c.chain, key, 16);
    c.iv_taken = 1;
  }));
  EXPECT_TRUE(vtest::wiped_after_destruction<RC4STATE>([&](RC4STATE& s) { rc4_setup(s, key, 5); }));
}

} // namespace
