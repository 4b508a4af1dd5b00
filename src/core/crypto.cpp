/*
 * Implements sealing, key wrapping and vault and item encryption with libsodium. A sealed blob is
 * a version byte, a random nonce and the XChaCha20-Poly1305 ciphertext with its tag; opening
 * checks the header and decrypts into a buffer of exactly the plaintext length. To wrap a key, an
 * ephemeral X25519 key and the recipient's public key give a shared secret, and HKDF turns it into
 * a wrapping key. The sealed key is prefixed by the ephemeral public key so unwrap_key can redo
 * the exchange. Vault meta and items use associated data tying each blob to its ids.
 */
#include "core/crypto.hpp"

#include <sodium.h>

#include <algorithm>
#include <utility>

#include "core/crypto_internal.hpp"
#include "core/error.hpp"
#include "core/fatal.hpp"
#include "core/labels.hpp"
#include "core/mac.hpp"

namespace corvellan::core {
namespace {

// Blob layout: byte 0 is kSealVersion, the nonce starts at offset 1, and the ciphertext with tag
// follows it.
constexpr std::size_t kNonceOffset = 1;
constexpr std::size_t kCiphertextOffset = 1 + kNonceSize;
// The X25519 base point; x25519 with it turns a secret scalar into its public key.
constexpr std::array<std::uint8_t, kKeySize> kBasePoint{9};

void check_blob_header(ByteView blob) {
  // Rejects blobs shorter than kSealOverhead, so callers subtracting the overhead cannot wrap
  // around.
  if (blob.size() <= kSealOverhead - 1) {
    throw CoreError::malformed(malformed::kSealedBlobTooShort);
  }
  if (blob[0] != kSealVersion) {
    throw CoreError::malformed(malformed::kUnknownSealedBlobVersion);
  }
}

// Decrypts a checked blob into `out` (exactly the plaintext length).
void decrypt_into(const SymmetricKey& key, ByteView blob, ByteView associated_data,
                  std::span<std::uint8_t> out) {
  const ByteView sealed = blob.subspan(kCiphertextOffset);
  unsigned long long written = 0;
  const int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
      out.data(), &written, nullptr, sealed.data(), sealed.size(), associated_data.data(),
      associated_data.size(), blob.data() + kNonceOffset, key.data());
  // A length other than expected counts as a failed decryption; the output is wiped so no partial
  // plaintext stays.
  if (rc != 0 || written != out.size()) {
    sodium_memzero(out.data(), out.size());
    throw CoreError::decryption();
  }
}

using ItemAad = std::array<std::uint8_t, 32>;

// Vault id fills bytes 0 to 15 and item id bytes 16 to 31, so a blob opened under another vault or
// item id fails authentication.
ItemAad item_aad(const Uuid& vault_id, const Uuid& item_id) {
  ItemAad out{};
  std::copy(vault_id.bytes().begin(), vault_id.bytes().end(), out.begin());
  std::copy(item_id.bytes().begin(), item_id.bytes().end(), out.begin() + 16);
  return out;
}

}  // namespace

SecretBytes<kKeySize> x25519(const SecretKey& scalar, PublicKeyView u) {
  SecretBytes<kKeySize> out;
  // libsodium refuses an all-zero result; callers test for it themselves.
  const int rc = crypto_scalarmult(out.data(), scalar.data(), u.data());
  static_cast<void>(rc);
  return out;
}

PublicKey x25519_public_key(const SecretKey& scalar) {
  const SecretBytes<kKeySize> point = x25519(scalar, kBasePoint);
  PublicKey out{};
  std::copy(point.bytes().begin(), point.bytes().end(), out.begin());
  return out;
}

Bytes seal_with_nonce(const SymmetricKey& key, ByteView plaintext, ByteView associated_data,
                      const Nonce& nonce) {
  // Output size is the plaintext size plus kSealOverhead.
  Bytes out(plaintext.size() + kSealOverhead);
  out[0] = kSealVersion;
  std::copy(nonce.begin(), nonce.end(), out.begin() + kNonceOffset);
  unsigned long long written = 0;
  const int rc = crypto_aead_xchacha20poly1305_ietf_encrypt(
      out.data() + kCiphertextOffset, &written, plaintext.data(), plaintext.size(),
      associated_data.data(), associated_data.size(), nullptr, nonce.data(), key.data());
  // A failure here ends the process through fatal instead of throwing.
  if (rc != 0 || written != plaintext.size() + kTagSize) {
    fatal("XChaCha20-Poly1305 encryption is infallible for in-memory buffers");
  }
  return out;
}

Bytes seal(const SymmetricKey& key, ByteView plaintext, ByteView associated_data) {
  Nonce nonce{};
  fill_random(nonce);
  return seal_with_nonce(key, plaintext, associated_data, nonce);
}

Bytes open_sealed(const SymmetricKey& key, ByteView blob, ByteView associated_data) {
  check_blob_header(blob);
  Bytes plaintext(blob.size() - kSealOverhead);
  decrypt_into(key, blob, associated_data, plaintext);
  return plaintext;
}

SymmetricKey open_sealed_key(const SymmetricKey& key, ByteView blob, ByteView associated_data,
                             std::string_view wrong_length) {
  check_blob_header(blob);
  const std::size_t length = blob.size() - kSealOverhead;
  // The expected size decrypts straight into the key's own storage, with no plaintext copy.
  if (length == kKeySize) {
    SymmetricKey out;
    decrypt_into(key, blob, associated_data, out.bytes());
    return out;
  }
  // Authentication decides first; only a genuine blob of the wrong size
  // reports its length.
  Bytes plaintext(length);
  decrypt_into(key, blob, associated_data, plaintext);
  sodium_memzero(plaintext.data(), plaintext.size());
  throw CoreError::malformed(wrong_length);
}

SymmetricKey wrapping_key(const SecretKey& scalar, PublicKeyView peer, PublicKeyView salt_a,
                          PublicKeyView salt_b) {
  const SecretBytes<kKeySize> shared = x25519(scalar, peer);
  // An all-zero shared secret is refused as a low-order public key.
  if (sodium_is_zero(shared.data(), shared.size()) == 1) {
    throw CoreError::malformed(malformed::kLowOrderPublicKey);
  }
  // Salt is salt_a followed by salt_b; both sides pass the ephemeral public key first and the
  // recipient's second, so they derive the same key.
  std::array<std::uint8_t, 2 * kKeySize> salt{};
  std::copy(salt_a.begin(), salt_a.end(), salt.begin());
  std::copy(salt_b.begin(), salt_b.end(), salt.begin() + kKeySize);
  const SecretBytes<32> prk = hkdf_extract(salt, shared.bytes());
  return hkdf_expand_key(prk, as_bytes(WRAP_INFO));
}

Bytes wrap_key_with(const SymmetricKey& key, PublicKeyView recipient, const SecretKey& ephemeral,
                    const Nonce& nonce) {
  const PublicKey ephemeral_public = x25519_public_key(ephemeral);
  // WRAP_INFO serves as both the HKDF info and the inner seal's associated data.
  const SymmetricKey wrapping = wrapping_key(ephemeral, recipient, ephemeral_public, recipient);
  const Bytes inner = seal_with_nonce(wrapping, key.bytes(), as_bytes(WRAP_INFO), nonce);
  Bytes out(kKeySize + inner.size());
  // Wrapped form: kKeySize bytes of ephemeral public key, then the sealed key blob.
  const auto rest = std::copy(ephemeral_public.begin(), ephemeral_public.end(), out.begin());
  std::copy(inner.begin(), inner.end(), rest);
  return out;
}

Bytes wrap_key(const SymmetricKey& key, PublicKeyView recipient) {
  SecretKey ephemeral;
  fill_random(ephemeral.bytes());
  Nonce nonce{};
  fill_random(nonce);
  return wrap_key_with(key, recipient, ephemeral, nonce);
}

SymmetricKey unwrap_key(ByteView wrapped, const KeyPair& own) {
  // Only the ephemeral prefix is checked here; open_sealed_key checks the rest.
  if (wrapped.size() < kKeySize) {
    throw CoreError::malformed(malformed::kWrappedKeyTooShort);
  }
  const PublicKeyView ephemeral = wrapped.first<kKeySize>();
  // Same salt order as wrap_key_with: ephemeral public key first, own (recipient) public key
  // second.
  const SymmetricKey wrapping = wrapping_key(own.secret_key, ephemeral, ephemeral, own.public_key);
  return open_sealed_key(wrapping, wrapped.subspan(kKeySize), as_bytes(WRAP_INFO),
                         malformed::kWrappedKeyWrongLength);
}

Bytes seal_vault_meta(const SymmetricKey& vault_key, const Uuid& vault_id, const VaultMeta& meta) {
  // The vault id's bytes are the associated data, so meta sealed for one vault does not open under
  // another id.
  return seal(vault_key, vault_meta_to_json(meta), vault_id.bytes());
}

VaultMeta open_vault_meta(const SymmetricKey& vault_key, const Uuid& vault_id, ByteView blob) {
  const Bytes plaintext = open_sealed(vault_key, blob, vault_id.bytes());
  try {
    return vault_meta_from_json(plaintext);
  } catch (JsonError& error) {
    // A blob that decrypts but holds malformed JSON becomes CoreError::json.
    throw CoreError::json(std::move(error));
  }
}

Bytes seal_item(const SymmetricKey& vault_key, const Uuid& vault_id, const Uuid& item_id,
                const Item& item) {
  return seal(vault_key, item_to_json(item), item_aad(vault_id, item_id));
}

Item open_item(const SymmetricKey& vault_key, const Uuid& vault_id, const Uuid& item_id,
               ByteView blob) {
  const Bytes plaintext = open_sealed(vault_key, blob, item_aad(vault_id, item_id));
  try {
    return item_from_json(plaintext);
  } catch (JsonError& error) {
    throw CoreError::json(std::move(error));
  }
}

}  // namespace corvellan::core
