#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/bytes.hpp"
#include "core/keys.hpp"

namespace corvellan::core {

// SealedBlob: version byte, 24-byte nonce, ciphertext, 16-byte tag.
inline constexpr std::uint8_t kSealVersion = 1;
inline constexpr std::size_t kNonceSize = 24;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kSealOverhead = 1 + kNonceSize + kTagSize;
// WrappedKey: ephemeral public key, then the sealed 32-byte key.
inline constexpr std::size_t kWrappedKeySize = kKeySize + kSealOverhead + kKeySize;

using Nonce = std::array<std::uint8_t, kNonceSize>;
using PublicKeyView = std::span<const std::uint8_t, kKeySize>;

ByteView as_bytes(std::string_view text) noexcept;

// X25519 (RFC 7748) of `scalar` and the point `u`, unclamped input, no checks.
SecretBytes<kKeySize> x25519(const SecretKey& scalar, PublicKeyView u);
PublicKey x25519_public_key(const SecretKey& scalar);

Bytes seal(const SymmetricKey& key, ByteView plaintext, ByteView associated_data);
// seal with a chosen nonce, for fixed test vectors only.
Bytes seal_with_nonce(const SymmetricKey& key, ByteView plaintext, ByteView associated_data,
                      const Nonce& nonce);
Bytes open_sealed(const SymmetricKey& key, ByteView blob, ByteView associated_data);

// Opens a blob whose plaintext must be one 32-byte key; any other length is
// CoreError::malformed(`wrong_length`). The plaintext never outlives the call
// outside the returned key.
SymmetricKey open_sealed_key(const SymmetricKey& key, ByteView blob, ByteView associated_data,
                             std::string_view wrong_length);

SymmetricKey wrapping_key(const SecretKey& scalar, PublicKeyView peer, PublicKeyView salt_a,
                          PublicKeyView salt_b);
Bytes wrap_key(const SymmetricKey& key, PublicKeyView recipient);
// wrap_key with a chosen ephemeral scalar and nonce, for fixed test vectors only.
Bytes wrap_key_with(const SymmetricKey& key, PublicKeyView recipient, const SecretKey& ephemeral,
                    const Nonce& nonce);
SymmetricKey unwrap_key(ByteView wrapped, const KeyPair& own);

}  // namespace corvellan::core
