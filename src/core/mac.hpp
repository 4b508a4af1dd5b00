#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/bytes.hpp"
#include "core/keys.hpp"

namespace corvellan::core {

enum class MacHash { Sha1, Sha256, Sha512 };

// Length of the MAC that `hash` gives: 20, 32 or 64 bytes.
std::size_t mac_size(MacHash hash) noexcept;

// HMAC (RFC 2104) of `data` under `key`; `out` must be mac_size(hash) long.
void hmac(MacHash hash, ByteView key, ByteView data, std::span<std::uint8_t> out);

// HKDF-SHA256 (RFC 5869). An empty salt stands for 32 zero bytes.
SecretBytes<32> hkdf_extract(ByteView salt, ByteView input_key_material);
// Fills `out` (at most 255 * 32 bytes) with HKDF-Expand(prk, info).
void hkdf_expand(const SecretBytes<32>& prk, ByteView info, std::span<std::uint8_t> out);
// The 32-byte expansion used for every key of the system.
SymmetricKey hkdf_expand_key(const SecretBytes<32>& prk, ByteView info);

}  // namespace corvellan::core
