/*
 * Implements the key schedule and the sealed formats on top of Argon2, OpenSSL HMAC and libsodium.
 * A password passes through Argon2id into one 32-byte hash, and HKDF splits that hash into the
 * auth and enc keys. Sealed blobs hold a leading byte, a random nonce and the XChaCha20-Poly1305
 * ciphertext. wrap_key and unwrap_key seal a vault key under a key derived through X25519 and
 * HKDF. Secrets held in locals are wiped with sodium_memzero once they are used.
 */
#include "keys.hpp"

#include <argon2.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include <algorithm>

#include "core/labels.hpp"

namespace corvellan::bench::floor {
namespace {

// Sealed blob layout: byte 0, then a 24-byte nonce at 1..24, then ciphertext and tag from 25. The
// overhead is 1 + 24 + 16 = 41 bytes, where 16 is the Poly1305 tag.
constexpr std::size_t kSealedOverhead = 41;
constexpr std::size_t kNonceAt = 1;
constexpr std::size_t kCipherAt = 25;

Key hmac_sha256(ByteView key, ByteView data) {
  Key out{};
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(),
           out.data(), &length) == nullptr) {
    fail("HMAC");
  }
  return out;
}

// HKDF-SHA256 of one output block.
Key hkdf(ByteView salt, ByteView input, std::string_view info) {
  // An empty salt becomes 32 zero bytes, as HKDF specifies for a missing salt.
  const Key zero_salt{};
  const Key prk = hmac_sha256(salt.empty() ? ByteView(zero_salt) : salt, input);
  // The single output block is HMAC(prk, info || 0x01), the first and only 32-byte HKDF block.
  Bytes block(info.begin(), info.end());
  block.push_back(1);
  return hmac_sha256(prk, block);
}

unsigned hex_digit(char c) {
  // '7' gives 7. 'B' | 0x20 turns into 'b', giving 11, so both letter cases map to the same value.
  return static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
}

// The key that seals a wrapped key: HKDF of the X25519 secret shared by
// `scalar` and `peer`, salted with the ephemeral then the recipient's key.
Key wrapping_key(const Key& scalar, ByteView peer, ByteView ephemeral, ByteView recipient) {
  Key shared{};
  // libsodium refuses a shared secret that comes out all zero, which happens with a low-order peer
  // key.
  if (crypto_scalarmult(shared.data(), scalar.data(), peer.data()) != 0) {
    fail("low-order public key");
  }
  // The salt is the 32-byte ephemeral public key followed by the 32-byte recipient public key.
  // Sender and recipient put the same two keys in the same order, so both derive the same wrapping
  // key.
  std::array<std::uint8_t, 64> salt{};
  std::copy(ephemeral.begin(), ephemeral.end(), salt.begin());
  std::copy(recipient.begin(), recipient.end(), salt.begin() + 32);
  const Key wrapping = hkdf(salt, shared, core::WRAP_INFO);
  sodium_memzero(shared.data(), shared.size());
  return wrapping;
}

}  // namespace

DerivedKeys derive_keys(std::string_view password, Kdf& kdf) {
  Key hash{};
  argon2_context context{};
  context.out = hash.data();
  context.outlen = static_cast<std::uint32_t>(hash.size());
  context.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
  context.pwdlen = static_cast<std::uint32_t>(password.size());
  context.salt = kdf.salt.data();
  context.saltlen = static_cast<std::uint32_t>(kdf.salt.size());
  context.t_cost = kdf.t_cost;
  context.m_cost = kdf.m_cost_kib;
  context.lanes = kdf.p_cost;
  // A single thread still computes every lane that p_cost asks for.
  context.threads = 1;
  context.version = ARGON2_VERSION_13;
  if (argon2_ctx(&context, Argon2_id) != ARGON2_OK) {
    fail("argon2id");
  }
  // Both keys come from the same Argon2 hash and differ only in the HKDF info.
  DerivedKeys keys{hkdf({}, hash, core::AUTH_INFO), hkdf({}, hash, core::ENC_INFO)};
  sodium_memzero(hash.data(), hash.size());
  return keys;
}

bool open_sealed(const Key& key, ByteView blob, ByteView aad, Bytes& plain) {
  if (blob.size() < kSealedOverhead) {
    return false;
  }
  // The plaintext is the blob minus the 41 bytes of overhead. For example, a 73-byte blob opens to
  // 32 bytes.
  plain.resize(blob.size() - kSealedOverhead);
  unsigned long long length = 0;
  return crypto_aead_xchacha20poly1305_ietf_decrypt(
             plain.data(), &length, nullptr, blob.data() + kCipherAt, blob.size() - kCipherAt,
             aad.data(), aad.size(), blob.data() + kNonceAt, key.data()) == 0;
}

void seal_into(const Key& key, ByteView plain, ByteView aad, Bytes& blob) {
  blob.resize(plain.size() + kSealedOverhead);
  blob[0] = 1;
  // Fills bytes 1..24 with a fresh nonce. It comes from the random generator, because reusing a
  // nonce under the same key is not allowed.
  randombytes_buf(blob.data() + kNonceAt, kCipherAt - kNonceAt);
  unsigned long long length = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(blob.data() + kCipherAt, &length, plain.data(),
                                             plain.size(), aad.data(), aad.size(), nullptr,
                                             blob.data() + kNonceAt, key.data());
}

Bytes wrap_key(const Key& key, ByteView recipient) {
  if (recipient.size() != 32) {
    fail("a public key is not 32 bytes");
  }
  Key scalar = random_key();
  Key ephemeral{};
  crypto_scalarmult_base(ephemeral.data(), scalar.data());
  // The recipient key is both the X25519 peer and the second half of the salt.
  Key wrapping = wrapping_key(scalar, recipient, ephemeral, recipient);
  sodium_memzero(scalar.data(), scalar.size());
  Bytes inner;
  seal_into(wrapping, key, bytes_of(core::WRAP_INFO), inner);
  sodium_memzero(wrapping.data(), wrapping.size());
  // Output: the 32-byte ephemeral public key, then the sealed inner blob. A 32-byte key wraps to
  // 32 + 32 + 41 = 105 bytes.
  Bytes wrapped(ephemeral.size() + inner.size());
  std::copy(ephemeral.begin(), ephemeral.end(), wrapped.begin());
  std::copy(inner.begin(), inner.end(), wrapped.begin() + 32);
  return wrapped;
}

Key unwrap_key(ByteView wrapped, const KeyPair& own) {
  // 32 + 41 = 73 bytes is the shortest input that could hold an ephemeral key and a sealed blob.
  if (wrapped.size() < 32 + kSealedOverhead) {
    fail("wrapped key too short");
  }
  const ByteView ephemeral = wrapped.first(32);
  // The ephemeral key acts both as the X25519 peer and as the first half of the salt, which
  // rebuilds the sender's wrapping key.
  Key wrapping = wrapping_key(own.secret, ephemeral, ephemeral, own.public_key);
  Bytes plain;
  const bool opened = open_sealed(wrapping, wrapped.subspan(32), bytes_of(core::WRAP_INFO), plain);
  sodium_memzero(wrapping.data(), wrapping.size());
  if (!opened || plain.size() != 32) {
    fail("a vault key does not unwrap");
  }
  Key key{};
  std::copy(plain.begin(), plain.end(), key.begin());
  sodium_memzero(plain.data(), plain.size());
  return key;
}

std::array<std::uint8_t, 16> uuid_bytes(std::string_view text) {
  std::array<std::uint8_t, 16> out{};
  std::size_t n = 0;
  // Hyphens are skipped, and each remaining pair of hex digits becomes one byte, so "a5" gives
  // 0xA5. Reading stops after 16 bytes or when fewer than two characters are left.
  for (std::size_t i = 0; i + 1 < text.size() && n < out.size(); ++i) {
    if (text[i] == '-') {
      continue;
    }
    out[n++] = static_cast<std::uint8_t>(hex_digit(text[i]) << 4 | hex_digit(text[i + 1]));
    ++i;
  }
  return out;
}

Key random_key() {
  Key key{};
  randombytes_buf(key.data(), key.size());
  return key;
}

void append_base64(std::string& out, ByteView bytes) {
  const std::size_t at = out.size();
  // The encoded length counts a terminating NUL: 3 bytes give 4 characters plus 1. The buffer
  // grows by that amount and the NUL is then popped.
  const std::size_t room = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(at + room);
  sodium_bin2base64(out.data() + at, room, bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
}

std::string base64_encode(ByteView bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

}  // namespace corvellan::bench::floor
