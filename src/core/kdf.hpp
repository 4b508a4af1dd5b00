#pragma once

#include <cstdint>
#include <string_view>

#include "core/bytes.hpp"
#include "core/keys.hpp"

namespace corvellan::core {

// Password-hash settings of an account, as the server hands them out.
struct KdfParams {
  std::uint32_t m_cost_kib = 0;
  std::uint32_t t_cost = 0;
  std::uint32_t p_cost = 0;
  Bytes salt;

  friend bool operator==(const KdfParams&, const KdfParams&) = default;
};

// Settings for a service account's token secret, with a fresh 16-byte salt.
KdfParams token_kdf_params();

// Argon2id v0x13, p_cost lanes on one thread, 32-byte output, after the
// parameter and length checks (CoreError::Kind::KeyDerivation).
SecretBytes<32> argon2id_hash(ByteView password, const KdfParams& params);

// auth_key and enc_key of a password.
DerivedKeys derive_keys(ByteView password, const KdfParams& params);
DerivedKeys derive_keys(std::string_view password, const KdfParams& params);

}  // namespace corvellan::core
