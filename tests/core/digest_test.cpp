// MD5 and SHA-2 against the published vectors, against coreutils over every length around the
// block boundaries, and through arbitrary splits of the input.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <sstream>

#include "core/md5.h"
#include "core/sha2.h"
#include "support/support.h"

using namespace varnel;

namespace {

// The choice fixes both the context type and the number of digest bytes printed; Sha384 and Sha512
// share SHA512CTX.
enum class Algo { Md5, Sha256, Sha384, Sha512 };

// Digest of data, fed in pieces whose sizes come from the seed (0: all at once).
std::string digest(Algo algo, const std::string& data, unsigned seed = 0) {
  // Seeding the generator makes a given seed cut the data the same way on each run, so a failing
  // split can be repeated.
  std::mt19937 rng(seed);
  std::vector<size_t> cuts;
  for (size_t pos = 0; pos < data.size();) {
    // Piece sizes run from 0 to 300, so updates can be empty, stay inside a block or cover
    // several. An empty piece leaves pos where it was and the loop draws again. Empty data gives
    // no cuts, so init is followed directly by final.
    size_t n = seed ? std::uniform_int_distribution<size_t>(0, 300)(rng) : data.size();
    // Trims the last piece to what is left: with 300 bytes, pos at 250 and a draw of 120, n
    // becomes 50.
    n = std::min(n, data.size() - pos);
    cuts.push_back(n);
    pos += n;
  }
  // Sized for SHA-512, the longest digest here; the shorter ones leave the tail unset, which is
  // why out_len limits what is printed.
  uint8_t out[64];
  size_t out_len = 0;
  switch (algo) {
  case Algo::Md5: {
    MD5CTX ctx;
    md5_init(ctx);
    size_t pos = 0;
    for (size_t n : cuts)
      md5_update(ctx, data.data() + pos, uint32_t(n)), pos += n;
    md5_final(out, ctx);
    out_len = 16;
    break;
  }
  case Algo::Sha256: {
    SHA256CTX ctx;
    sha256_init(ctx);
    size_t pos = 0;
    for (size_t n : cuts)
      sha256_update(ctx, data.data() + pos, n), pos += n;
    sha256_final(out, ctx);
    out_len = 32;
    break;
  }
  case Algo::Sha384:
  case Algo::Sha512: {
    SHA512CTX ctx;
    // The two algorithms differ here in their init call and in how many bytes of out are kept;
    // update and final are the same functions.
    algo == Algo::Sha384 ? sha384_init(ctx) : sha512_init(ctx);
    size_t pos = 0;
    for (size_t n : cuts)
      sha512_update(ctx, data.data() + pos, n), pos += n;
    sha512_final(out, ctx);
    out_len = algo == Algo::Sha384 ? 48 : 64;
    break;
  }
  }
  return vtest::to_hex(out, out_len);
}

// hex must be lowercase without separators, because it is compared as text with the output of
// digest().
struct Vector {
  Algo algo;
  std::string message;
  const char* hex;
};

// 56 bytes: with the 0x80 byte and the 8-byte length, padding needs 65, one more than a 64-byte
// block holds, so a second block is hashed.
const std::string kTwoBlock256 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// 112 bytes, the same situation for 128-byte blocks: 112 + 1 + 16 = 129.
const std::string kTwoBlock512 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopq"
    "rsmnopqrstnopqrstu";

TEST(Digests, PublishedVectors) {
  // Exactly 15625 blocks of 64 bytes, so for MD5 and SHA-256 the padding falls in a block of its
  // own.
  const std::string million(1000000, 'a');
  const Vector vectors[] = {
      {Algo::Md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {Algo::Md5, "a", "0cc175b9c0f1b6a831c399e269772661"},
      {Algo::Md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {Algo::Md5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {Algo::Md5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {Algo::Md5, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {Algo::Md5,
       "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {Algo::Md5, million, "7707d6ae4e027c70eea2a935c2296f21"},
      {Algo::Sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {Algo::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {Algo::Sha256, kTwoBlock256,
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {Algo::Sha256, million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {Algo::Sha384, "abc",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca1"
       "34c825a7"},
      {Algo::Sha384, kTwoBlock512,
       "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa"
       "91746039"},
      {Algo::Sha512, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23"
       "a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {Algo::Sha512, kTwoBlock512,
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99de"
       "c4b5433ac7d329eeb6dd26545e96e55b874be909"},
  };
  for (const auto& v : vectors) {
    // Cut to 40 characters so that a failure on the million-byte message stays readable.
    SCOPED_TRACE(v.message.substr(0, 40));
    EXPECT_EQ(digest(v.algo, v.message), v.hex);
    EXPECT_EQ(digest(v.algo, v.message, 7), v.hex) << "fed in pieces";
  }
}

TEST(Digests, OneShotHelpersMatchTheContexts) {
  // 112 + 56 = 168 bytes, which is more than one block of either size and leaves 40 bytes over for
  // both.
  const std::string m = kTwoBlock512 + kTwoBlock256;
  uint8_t out[64];
  md5_digest(m.data(), m.size(), out);
  EXPECT_EQ(vtest::to_hex(out, 16), digest(Algo::Md5, m));
  sha256_digest(m.data(), m.size(), out);
  EXPECT_EQ(vtest::to_hex(out, 32), digest(Algo::Sha256, m));
  sha384_digest(m.data(), m.size(), out);
  EXPECT_EQ(vtest::to_hex(out, 48), digest(Algo::Sha384, m));
  sha512_digest(m.data(), m.size(), out);
  EXPECT_EQ(vtest::to_hex(out, 64), digest(Algo::Sha512, m));
}

TEST(Digests, Md5FinalWipesTheContext) {
  MD5CTX ctx;
  md5_init(ctx);
  // The 17 bytes, without the terminator, are less than a block, so they are still buffered in the
  // context when final runs.
  md5_update(ctx, "some key material", 17);
  uint8_t out[16];
  EXPECT_EQ(md5_final(out, ctx), 0);
  // Looking at the raw bytes covers the whole object, including the buffer and any padding,
  // whatever fields it has.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&ctx);
  for (size_t i = 0; i < sizeof ctx; ++i)
    ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

TEST(Digests, BitCountAtThePaddingBoundary) {
  // 55 and 111 are the longest tails whose padding still fits in the block (55 + 1 + 8 = 64, 111 +
  // 1 + 16 = 128); one byte more pushes the length into another block.
  struct Case {
    bool wide;
    size_t buffered;
  } cases[] = {{false, 55}, {false, 56}, {true, 111}, {true, 112}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.buffered);
    std::string m(c.buffered, 'x');
    // Buffered bytes stay out of the bit count until the final step adds them; the digests
    // at these lengths are checked against coreutils below.
    if (!c.wide) {
      SHA256CTX ctx;
      sha256_init(ctx);
      sha256_update(ctx, m.data(), m.size());
      EXPECT_EQ(ctx.bit_count, 0u);
      EXPECT_EQ(ctx.block_bytes, c.buffered);
      uint8_t out[32];
      sha256_final(out, ctx);
      // The count has to survive sha256_final, unlike the MD5 context, which final clears: 55
      // buffered bytes read back as 440 bits.
      EXPECT_EQ(ctx.bit_count, c.buffered * 8);
    } else {
      SHA512CTX ctx;
      sha512_init(ctx);
      sha512_update(ctx, m.data(), m.size());
      EXPECT_EQ(ctx.block_bytes, c.buffered);
      uint8_t out[64];
      sha512_final(out, ctx);
      EXPECT_EQ(ctx.bit_count, c.buffered * 8);
    }
  }
}

// Every length from 0 to 300 (all the padding boundaries of both block sizes) and one large
// random input, against the coreutils tool of each algorithm.
TEST(Digests, AgreeWithCoreutilsOverAllBoundaryLengths) {
  const std::pair<Algo, const char*> tools[] = {{Algo::Md5, "md5sum"},
                                                {Algo::Sha256, "sha256sum"},
                                                {Algo::Sha384, "sha384sum"},
                                                {Algo::Sha512, "sha512sum"}};
  std::string dir = vtest::temp_dir();
  std::mt19937 rng(1234);
  std::map<std::string, std::string> files;
  for (int len = 0; len <= 300; ++len) {
    std::string data(len, '\0');
    for (auto& ch : data)
      ch = char(rng());
    char name[32];
    std::snprintf(name, sizeof name, "len%03d", len);
    files[name] = data;
  }
  std::string big(200000 + rng() % 5000, '\0');
  for (auto& ch : big)
    ch = char(rng());
  files["big"] = big;
  for (const auto& [name, data] : files)
    vtest::write_file(dir + "/" + name, data);

  for (const auto& [algo, tool] : tools) {
    if (!vtest::require_tool(tool)) return;
    // Running inside the directory makes the tool print bare file names, which are the keys of
    // files.
    auto r = vtest::run_command("cd " + vtest::shell_quote(dir) + " && " + tool + " big len*");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::istringstream in(r.out);
    std::string hex, name;
    int seen = 0;
    while (in >> hex >> name) {
      SCOPED_TRACE(std::string(tool) + " " + name);
      // Checked before the lookup because files[name] would insert an empty entry for an unknown
      // name and change the expected total.
      ASSERT_TRUE(files.count(name));
      // Adding 1 keeps the seed from being 0, so the data is fed in pieces, and each file gets its
      // own seed.
      EXPECT_EQ(digest(algo, files[name], unsigned(seen) + 1), hex);
      ++seen;
    }
    // 301 lengths plus the big file make 302; without this check a tool that printed nothing would
    // pass.
    EXPECT_EQ(seen, int(files.size()));
  }
}

} // namespace

namespace {

TEST(Digests, ContextsWipedWhenFreed) {
  // The callbacks stop short of final, so the 15 bytes, terminator included, sit unfinished in the
  // context when it is destroyed.
  const char secret[] = "owner password";
  EXPECT_TRUE(vtest::wiped_after_destruction<MD5CTX>([&](MD5CTX& c) {
    md5_init(c);
    md5_update(c, secret, sizeof secret);
  }));
  EXPECT_TRUE(vtest::wiped_after_destruction<SHA256CTX>([&](SHA256CTX& c) {
    sha256_init(c);
    sha256_update(c, secret, sizeof secret);
  }));
  EXPECT_TRUE(vtest::wiped_after_destruction<SHA512CTX>([&](SHA512CTX& c) {
    sha384_init(c);
    sha512_update(c, secret, sizeof secret);
  }));
}

} // namespace
