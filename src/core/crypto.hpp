#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/bytes.hpp"
#include "core/item.hpp"
#include "core/keys.hpp"
#include "core/uuid.hpp"

namespace corvellan::core {

// SealedBlob: version byte, 24-byte nonce, ciphertext, 16-byte tag.
inline constexpr std::uint8_t kSealVersion = 1;
inline constexpr std::size_t kNonceSize = 24;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kSealOverhead = 1 + kNonceSize + kTagSize;
// WrappedKey: ephemeral public key, then the sealed 32-byte key.
inline constexpr std::size_t kWrappedKeySize = kKeySize + kSealOverhead + kKeySize;

using PublicKeyView = std::span<const std::uint8_t, kKeySize>;

// X25519 (RFC 7748) of `scalar` and the point `u`, unclamped input, no checks.
SecretBytes<kKeySize> x25519(const SecretKey& scalar, PublicKeyView u);
PublicKey x25519_public_key(const SecretKey& scalar);

Bytes seal(const SymmetricKey& key, ByteView plaintext, ByteView associated_data);
Bytes open_sealed(const SymmetricKey& key, ByteView blob, ByteView associated_data);

// Opens a blob whose plaintext must be one 32-byte key; any other length is
// CoreError::malformed(`wrong_length`). The plaintext never outlives the call
// outside the returned key.
SymmetricKey open_sealed_key(const SymmetricKey& key, ByteView blob, ByteView associated_data,
                             std::string_view wrong_length);

SymmetricKey wrapping_key(const SecretKey& scalar, PublicKeyView peer, PublicKeyView salt_a,
                          PublicKeyView salt_b);
Bytes wrap_key(const SymmetricKey& key, PublicKeyView recipient);
SymmetricKey unwrap_key(ByteView wrapped, const KeyPair& own);

// Vault metadata and items, each bound to its place by its associated data:
// the vault id's 16 bytes, and for an item the item id's 16 bytes after them.
// A plaintext that does not read is CoreError::Kind::Json.
Bytes seal_vault_meta(const SymmetricKey& vault_key, const Uuid& vault_id, const VaultMeta& meta);
VaultMeta open_vault_meta(const SymmetricKey& vault_key, const Uuid& vault_id, ByteView blob);
Bytes seal_item(const SymmetricKey& vault_key, const Uuid& vault_id, const Uuid& item_id,
                const Item& item);
Item open_item(const SymmetricKey& vault_key, const Uuid& vault_id, const Uuid& item_id,
               ByteView blob);

}  // namespace corvellan::core
