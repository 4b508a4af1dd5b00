/*
 * Tests sealing, key wrapping and how each refuses bad input. Fixed vectors pin exact bytes by
 * supplying the key, nonce and ephemeral scalar, which are otherwise random, through
 * seal_with_nonce and wrap_key_with. The other tests check blob sizes, and that any change to a
 * blob or its context gives one indistinguishable decryption error. They also fix the order in
 * which malformed input is refused, which decides the error each bad blob reports.
 */
#include "core/crypto.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crypto_internal.hpp"
#include "core/error.hpp"
#include "core/labels.hpp"
#include "support/error_of.hpp"
#include "test_hex.hpp"

namespace corvellan::core {
namespace {

using test::array_from_hex;
using test::from_hex;
using test::secret_from_hex;
using test::to_hex;

using support::error_of;

// Key bytes 0 to 31, so fixed vectors need no randomness.
SymmetricKey counting_key() {
  std::array<std::uint8_t, 32> raw{};
  for (std::size_t i = 0; i < raw.size(); ++i) {
    raw[i] = static_cast<std::uint8_t>(i);
  }
  return SymmetricKey(raw);
}

// Nonce bytes counting up from 0x40.
Nonce counting_nonce() {
  Nonce nonce{};
  for (std::size_t i = 0; i < nonce.size(); ++i) {
    nonce[i] = static_cast<std::uint8_t>(0x40 + i);
  }
  return nonce;
}

// The secret is one repeated byte and its public key is derived from it, so each fill value gives
// a distinct, reproducible pair.
KeyPair key_pair_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> raw{};
  raw.fill(fill);
  KeyPair pair{SecretKey(raw), {}};
  pair.public_key = x25519_public_key(pair.secret_key);
  return pair;
}

// wrap_key must refuse each of these public keys as low-order.
const std::vector<std::string> kLowOrderPoints = {
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0100000000000000000000000000000000000000000000000000000000000000",
    "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
    "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "0000000000000000000000000000000000000000000000000000000000000080",
};

// Fixed vectors of our own formats. The values were computed independently
// (PyNaCl and HMAC outside this code base); a change to the byte layout or a
// label breaks them, and with it every stored blob.
TEST(FixedVectors, SealWithAGivenNonce) {
  const Bytes blob = seal_with_nonce(counting_key(), as_bytes("corvellan sealed blob"),
                                     as_bytes(PRIVATE_KEY_AAD), counting_nonce());
  EXPECT_EQ(to_hex(blob),
            "01404142434445464748494a4b4c4d4e4f5051525354555657b7567706b58c1577e1d4f4dbcef000f6b2"
            "d8c1ab71531a7d6334699223ed912d6e91930991");
}

TEST(FixedVectors, WrapWithAGivenEphemeralScalar) {
  const KeyPair recipient = key_pair_of(0x11);
  // The recipient's public key is pinned first, so an X25519 mismatch shows up apart from the wrap
  // format.
  EXPECT_EQ(to_hex(recipient.public_key),
            "7b4e909bbe7ffe44c465a220037d608ee35897d31ef972f07f74892cb0f73f13");
  std::array<std::uint8_t, 32> raw{};
  raw.fill(0x22);
  const Bytes wrapped =
      wrap_key_with(counting_key(), recipient.public_key, SecretKey(raw), counting_nonce());
  ASSERT_EQ(wrapped.size(), kWrappedKeySize);
  EXPECT_EQ(to_hex(wrapped),
            "0faa684ed28867b97f4a6a2dee5df8ce974e76b7018e3f22a1c4cf2678570f2001404142434445464748"
            "494a4b4c4d4e4f5051525354555657a9c6d5effd13619e513181497504a5452fa5e9d4567612d9599b98"
            "7d8404a535e4c29c2bd6e22f375c7c94eaa236f103");
  // The fixed blob must also unwrap to the key it was made from.
  EXPECT_TRUE(unwrap_key(wrapped, recipient) == counting_key());
}

TEST(Seal, LayoutAndRoundTrip) {
  const SymmetricKey key = random_key();
  const Bytes empty = seal(key, {}, {});
  // With no plaintext a blob is 41 bytes: version byte 1 plus 40 bytes of nonce and tag. Each
  // plaintext byte adds one more.
  ASSERT_EQ(empty.size(), 41u);
  EXPECT_EQ(empty[0], 1);
  EXPECT_TRUE(open_sealed(key, empty, {}).empty());

  const Bytes plaintext = from_hex("00ff10203040");
  const Bytes aad = from_hex("aabb");
  const Bytes first = seal(key, plaintext, aad);
  const Bytes second = seal(key, plaintext, aad);
  EXPECT_EQ(first.size(), plaintext.size() + 41);
  EXPECT_NE(first, second);  // fresh nonce each time
  EXPECT_EQ(open_sealed(key, first, aad), plaintext);
  EXPECT_EQ(open_sealed(key, second, aad), plaintext);
}

TEST(Seal, AnyFlippedBitOrOtherContextIsDecryptionFailure) {
  const SymmetricKey key = random_key();
  const Bytes aad = from_hex("0102030405");
  const Bytes blob = seal(key, as_bytes("some plaintext"), aad);
  // Every bit after the version byte: nonce, ciphertext and tag.
  for (std::size_t byte = 1; byte < blob.size(); ++byte) {
    // Each of the 8 bits of every byte is flipped on its own, and each altered blob must give the
    // same kind and message. The version byte is skipped because changing it is reported as an
    // unknown version, as the next test shows.
    for (int bit = 0; bit < 8; ++bit) {
      Bytes damaged = blob;
      damaged[byte] = static_cast<std::uint8_t>(damaged[byte] ^ (1u << bit));
      const CoreError error = error_of<CoreError>([&] { open_sealed(key, damaged, aad); });
      ASSERT_EQ(error.kind(), CoreError::Kind::Decryption) << byte << ":" << bit;
      ASSERT_STREQ(error.what(), "decryption failed");
    }
  }
  // A one-byte change of associated data, no associated data, or another key all give the same
  // kind, so the error does not tell which differed.
  EXPECT_EQ(error_of<CoreError>([&] { open_sealed(key, blob, from_hex("0102030406")); }).kind(),
            CoreError::Kind::Decryption);
  EXPECT_EQ(error_of<CoreError>([&] { open_sealed(key, blob, {}); }).kind(),
            CoreError::Kind::Decryption);
  EXPECT_EQ(error_of<CoreError>([&] { open_sealed(random_key(), blob, aad); }).kind(),
            CoreError::Kind::Decryption);
}

TEST(Seal, OpeningChecksLengthBeforeVersion) {
  struct Case {
    std::size_t size;
    std::uint8_t version;
    std::string_view expected;
  };
  // Length is checked before version: at 40 bytes version 2 is still "too short". Only from 41
  // bytes does a version other than 1 give "unknown version".
  const Case cases[] = {
      {0, 1, malformed::kSealedBlobTooShort},        {40, 1, malformed::kSealedBlobTooShort},
      {40, 2, malformed::kSealedBlobTooShort},       {41, 2, malformed::kUnknownSealedBlobVersion},
      {41, 0, malformed::kUnknownSealedBlobVersion}, {200, 2, malformed::kUnknownSealedBlobVersion},
  };
  const SymmetricKey key = random_key();
  for (const Case& c : cases) {
    Bytes blob(c.size, 0);
    // A zero-length blob has no byte to hold a version.
    if (!blob.empty()) {
      blob[0] = c.version;
    }
    const CoreError error = error_of<CoreError>([&] { open_sealed(key, blob, {}); });
    EXPECT_EQ(error.kind(), CoreError::Kind::Malformed) << c.size;
    EXPECT_EQ(error.malformed_text(), c.expected) << c.size;
  }
  // Version 1 at 41 bytes reaches the cipher.
  Bytes minimal(41, 0);
  // An all-zero body passes both checks and fails only in the cipher.
  minimal[0] = 1;
  EXPECT_EQ(error_of<CoreError>([&] { open_sealed(key, minimal, {}); }).kind(),
            CoreError::Kind::Decryption);
}

TEST(Wrap, RoundTripGivesTheKeyWithAFreshEphemeralEachTime) {
  const KeyPair recipient = key_pair_of(0x33);
  const SymmetricKey key = random_key();
  const Bytes first = wrap_key(key, recipient.public_key);
  const Bytes second = wrap_key(key, recipient.public_key);
  // 105 bytes: the 32-byte ephemeral public key, then a sealed blob of 41 bytes plus the 32-byte
  // key.
  ASSERT_EQ(first.size(), 105u);
  ASSERT_EQ(second.size(), 105u);
  // The first 32 bytes are the ephemeral public key, which differs between calls.
  EXPECT_NE(to_hex(ByteView(first).first(32)), to_hex(ByteView(second).first(32)));
  EXPECT_TRUE(unwrap_key(first, recipient) == key);
  EXPECT_TRUE(unwrap_key(second, recipient) == key);

  // Another account cannot open it.
  EXPECT_EQ(error_of<CoreError>([&] { unwrap_key(first, key_pair_of(0x44)); }).kind(),
            CoreError::Kind::Decryption);
}

TEST(Wrap, LowOrderPointsAreRefused) {
  const SymmetricKey key = random_key();
  for (const std::string& point : kLowOrderPoints) {
    const PublicKey low = array_from_hex<32>(point);
    const CoreError error = error_of<CoreError>([&] { wrap_key(key, low); });
    EXPECT_EQ(error.malformed_text(), malformed::kLowOrderPublicKey) << point;
    EXPECT_STREQ(error.what(), "malformed data: low-order public key");
  }
}

TEST(Wrap, UnwrapChecksInOrder) {
  const KeyPair own = key_pair_of(0x55);
  const Bytes good = wrap_key(random_key(), own.public_key);
  const Bytes zero_point(32, 0);

  // Builds a candidate from a 32-byte ephemeral key padded with zeros to total. The version goes
  // at byte 32, where the inner sealed blob starts.
  auto with_ephemeral = [](ByteView ephemeral, std::size_t total, std::uint8_t version) {
    Bytes out(ephemeral.begin(), ephemeral.end());
    out.resize(total, 0);
    if (total > 32) {
      out[32] = version;
    }
    return out;
  };
  const ByteView valid_ephemeral = ByteView(good).first(32);

  struct Case {
    std::string name;
    Bytes wrapped;
    CoreError::Kind kind;
    std::string_view text;
  };
  // Checks run in this order: total under 32 bytes; low-order ephemeral key, even with nothing or
  // a bad version after it; inner blob under 41 bytes, that is total under 73; version byte; then
  // the cipher, whose error has no malformed text.
  const std::vector<Case> cases = {
      {"empty", {}, CoreError::Kind::Malformed, malformed::kWrappedKeyTooShort},
      {"31 bytes", Bytes(31, 7), CoreError::Kind::Malformed, malformed::kWrappedKeyTooShort},
      // The ephemeral key is tested before the inner blob's length.
      {"32 low-order", with_ephemeral(zero_point, 32, 1), CoreError::Kind::Malformed,
       malformed::kLowOrderPublicKey},
      {"72 low-order", with_ephemeral(zero_point, 72, 9), CoreError::Kind::Malformed,
       malformed::kLowOrderPublicKey},
      {"105 low-order", with_ephemeral(zero_point, 105, 1), CoreError::Kind::Malformed,
       malformed::kLowOrderPublicKey},
      {"32 valid", with_ephemeral(valid_ephemeral, 32, 1), CoreError::Kind::Malformed,
       malformed::kSealedBlobTooShort},
      {"72 valid", with_ephemeral(valid_ephemeral, 72, 2), CoreError::Kind::Malformed,
       malformed::kSealedBlobTooShort},
      {"73 bad version", with_ephemeral(valid_ephemeral, 73, 2), CoreError::Kind::Malformed,
       malformed::kUnknownSealedBlobVersion},
      {"105 garbage", with_ephemeral(valid_ephemeral, 105, 1), CoreError::Kind::Decryption, ""},
  };
  for (const Case& c : cases) {
    const CoreError error = error_of<CoreError>([&] { unwrap_key(c.wrapped, own); });
    EXPECT_EQ(error.kind(), c.kind) << c.name;
    EXPECT_EQ(error.malformed_text(), c.text) << c.name;
  }
}

TEST(Wrap, AGenuineInnerBlobOfAnotherSizeIsRefusedByLength) {
  const KeyPair own = key_pair_of(0x66);
  std::array<std::uint8_t, 32> raw{};
  raw.fill(0x77);
  const SecretKey ephemeral(raw);
  const PublicKey ephemeral_public = x25519_public_key(ephemeral);
  const SymmetricKey wrapping =
      wrapping_key(ephemeral, own.public_key, ephemeral_public, own.public_key);

  // Each inner blob is genuine, sealed with the wrapping key and WRAP_INFO as associated data, so
  // it opens. Only its length of 16, 31 or 33 bytes is refused, which shows the length is checked
  // after decryption.
  for (std::size_t length : {std::size_t{16}, std::size_t{31}, std::size_t{33}}) {
    const Bytes inner = seal(wrapping, Bytes(length, 0xAB), as_bytes(WRAP_INFO));
    Bytes wrapped(ephemeral_public.begin(), ephemeral_public.end());
    wrapped.insert(wrapped.end(), inner.begin(), inner.end());
    const CoreError error = error_of<CoreError>([&] { unwrap_key(wrapped, own); });
    EXPECT_EQ(error.malformed_text(), malformed::kWrappedKeyWrongLength) << length;
  }
}

TEST(Wrap, WrappingKeyUsesBothSaltHalvesInOrder) {
  const KeyPair a = key_pair_of(0x01);
  const KeyPair b = key_pair_of(0x02);
  const SymmetricKey ab = wrapping_key(a.secret_key, b.public_key, a.public_key, b.public_key);
  const SymmetricKey ba = wrapping_key(b.secret_key, a.public_key, a.public_key, b.public_key);
  const SymmetricKey swapped = wrapping_key(a.secret_key, b.public_key, b.public_key, a.public_key);
  // The two public keys are the salt in a fixed order. The shared secret is the same from either
  // side, so ab equals ba, but swapping the salt order gives another key, so both sides must pass
  // them alike.
  EXPECT_TRUE(ab == ba);  // both sides agree
  EXPECT_FALSE(ab == swapped);
}

}  // namespace
}  // namespace corvellan::core
