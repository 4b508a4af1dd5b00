// Published test vectors, run through our own functions.
#include <gtest/gtest.h>

#include <string>

#include "core/crypto.hpp"
#include "core/crypto_internal.hpp"
#include "core/kdf.hpp"
#include "core/mac.hpp"
#include "test_hex.hpp"

namespace corvellan::core {
namespace {

using test::array_from_hex;
using test::from_hex;
using test::secret_from_hex;
using test::to_hex;

// Runs extract and then expand; the 32-byte pseudorandom key from extract feeds every expansion.
TEST(PublishedVectors, HkdfSha256Rfc5869Case1) {
  const Bytes ikm(22, 0x0b);
  const Bytes salt = from_hex("000102030405060708090a0b0c");
  const Bytes info = from_hex("f0f1f2f3f4f5f6f7f8f9");
  const SecretBytes<32> prk = hkdf_extract(salt, ikm);
  EXPECT_EQ(to_hex(prk.bytes()),
            "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
  // The output length is set by the buffer: expand fills exactly the 42 bytes given.
  Bytes okm(42);
  hkdf_expand(prk, info, okm);
  EXPECT_EQ(to_hex(okm),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  // The 32-byte form is the head of the same stream.
  EXPECT_EQ(to_hex(hkdf_expand_key(prk, info).bytes()), to_hex(ByteView(okm).first(32)));
}

TEST(PublishedVectors, X25519Rfc7748Section5_2) {
  struct Case {
    const char* scalar;
    const char* u;
    const char* out;
  };
  const Case cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const Case& c : cases) {
    // The scalar is loaded as a SecretKey, while the u coordinate stays a plain array.
    const SecretKey scalar = secret_from_hex<32>(c.scalar);
    EXPECT_EQ(to_hex(x25519(scalar, array_from_hex<32>(c.u)).bytes()), c.out);
  }

  // The iterated form: k, u = X25519(k, u), k, starting from the base point.
  std::array<std::uint8_t, 32> k{9};
  // Both start as the single byte 9 followed by zeros.
  std::array<std::uint8_t, 32> u{9};
  for (int i = 1; i <= 1000; ++i) {
    // Each round uses the current k as both scalar and point source. u must take the old k before
    // k is overwritten with the result, or the next round would use the wrong input.
    const SecretBytes<32> next = x25519(SecretKey(k), u);
    u = k;
    std::copy(next.bytes().begin(), next.bytes().end(), k.begin());
    // The value after the first round is checked here, and the value after round 1000 after the
    // loop.
    if (i == 1) {
      EXPECT_EQ(to_hex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  EXPECT_EQ(to_hex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

TEST(PublishedVectors, X25519Rfc7748Section6_1) {
  const SecretKey alice =
      secret_from_hex<32>("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
  const SecretKey bob =
      secret_from_hex<32>("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6");
  // Each public key is derived from its own secret key.
  const PublicKey alice_public = x25519_public_key(alice);
  const PublicKey bob_public = x25519_public_key(bob);
  EXPECT_EQ(to_hex(alice_public),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(to_hex(bob_public), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const std::string shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  // The shared value must match whichever side computes it, using its own secret key and the other
  // side's public key.
  EXPECT_EQ(to_hex(x25519(alice, bob_public).bytes()), shared);
  EXPECT_EQ(to_hex(x25519(bob, alice_public).bytes()), shared);
}

TEST(PublishedVectors, XChaCha20Poly1305DraftA3) {
  const std::string plaintext =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.";
  const Bytes aad = from_hex("50515253c0c1c2c3c4c5c6c7");
  const SymmetricKey key =
      secret_from_hex<32>("80843d7cfac1582c4b10a3d91a15ca33626c820eb794b6c91c3c1e49eaad21a3");
  const Nonce nonce = array_from_hex<24>("404142434445464748494a4b4c4d4e4f5051525354555657");
  const std::string ciphertext =
      "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f"
      "4eda7e39ae64c6708c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc36948"
      "8f76b2383565d3fff921f9664c97637da9768812f615c68b13b52e";
  const std::string tag = "c0875924c1c7987947deafd8780acf49";

  // Seals with a fixed nonce so that the output is deterministic and can be compared byte for
  // byte.
  const Bytes blob = seal_with_nonce(key, as_bytes(plaintext), aad, nonce);
  // The blob layout is a leading byte 01, the 24-byte nonce, the ciphertext, and then the 16-byte
  // tag.
  EXPECT_EQ(to_hex(blob), "01" + to_hex(nonce) + ciphertext + tag);
  // open_sealed takes the nonce from the blob itself, but it needs the same associated data.
  const Bytes opened = open_sealed(key, blob, aad);
  EXPECT_EQ(std::string(opened.begin(), opened.end()), plaintext);
}

TEST(PublishedVectors, Argon2idReferenceImplementation) {
  // From the reference implementation's own test suite (no secret, no
  // associated data), version 0x13.
  struct Case {
    std::uint32_t t_cost;
    std::uint32_t m_cost_kib;
    std::uint32_t p_cost;
    const char* hash;
  };
  const Case cases[] = {
      {2, 256, 2, "6d093c501fd5999645e0ea3bf620d7b8be7fd2db59c20d9fff9539da2bf57037"},
      {2, 65536, 1, "09316115d5cf24ed5a15a31a3ba326e5cf32edc24702987c02b6566f61913cf7"},
      {1, 65536, 1, "f6a5adc1ba723dddef9b5ac1d464e180fcd9dffc9d1cbf76cca2fed795d9ca98"},
  };
  for (const Case& c : cases) {
    // KdfParams takes memory in KiB first, then time cost and parallelism, which differs from the
    // field order of Case; the salt is the ASCII text "somesalt".
    const KdfParams params{c.m_cost_kib, c.t_cost, c.p_cost,
                           Bytes{'s', 'o', 'm', 'e', 's', 'a', 'l', 't'}};
    // Each case is hashed from the same password and salt, so only the costs change the result.
    EXPECT_EQ(to_hex(argon2id_hash(as_bytes("password"), params).bytes()), c.hash);
  }
}

TEST(PublishedVectors, HmacRfc4231Case2) {
  // Key "Jefe": the SHA-256 and SHA-512 MACs of RFC 4231, and SHA-1 of RFC 2202.
  const ByteView key = as_bytes("Jefe");
  const ByteView data = as_bytes("what do ya want for nothing?");
  // Each output buffer is sized to its digest: 20, 32 and 64 bytes. hmac writes into the span it
  // is given.
  Bytes sha1(20);
  Bytes sha256(32);
  Bytes sha512(64);
  hmac(MacHash::Sha1, key, data, sha1);
  hmac(MacHash::Sha256, key, data, sha256);
  hmac(MacHash::Sha512, key, data, sha512);
  EXPECT_EQ(to_hex(sha1), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
  EXPECT_EQ(to_hex(sha256), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(to_hex(sha512),
            "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d03"
            "4f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737");
}

}  // namespace
}  // namespace corvellan::core
