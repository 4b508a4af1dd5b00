#pragma once

// The sealing steps with their random inputs chosen by the caller, for fixed
// test vectors only: crypto.cpp and the tests include this, nothing else.

#include <array>
#include <cstdint>

#include "core/bytes.hpp"
#include "core/crypto.hpp"
#include "core/keys.hpp"

namespace corvellan::core {

using Nonce = std::array<std::uint8_t, kNonceSize>;

// seal with a chosen nonce.
Bytes seal_with_nonce(const SymmetricKey& key, ByteView plaintext, ByteView associated_data,
                      const Nonce& nonce);
// wrap_key with a chosen ephemeral scalar and nonce.
Bytes wrap_key_with(const SymmetricKey& key, PublicKeyView recipient, const SecretKey& ephemeral,
                    const Nonce& nonce);

}  // namespace corvellan::core
