#pragma once

#include <cstdint>
#include <string_view>

#include "core/bytes.hpp"
#include "core/json.hpp"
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

// JSON form: an object with "m_cost_kib", "t_cost", "p_cost" (unsigned
// 32-bit integers) and "salt" (standard Base64), or an array of the four in
// that order. Failures are JsonError with the record readers' messages.
KdfParams read_kdf_params(const JsonValue& value);
// From JSON text at the reader's position: a member given twice fails too.
KdfParams read_kdf_params(JsonReader& reader);
// Members in declared order: m_cost_kib, t_cost, p_cost, salt.
void write_kdf_params(JsonWriter& writer, const KdfParams& params);
// An object value, whose members come out sorted by name when written.
JsonValue kdf_params_to_value(const KdfParams& params);

// Settings for a service account's token secret, with a fresh 16-byte salt.
KdfParams token_kdf_params();

// Argon2id v0x13, p_cost lanes on one thread, 32-byte output, after the
// parameter and length checks (CoreError::Kind::KeyDerivation).
SecretBytes<32> argon2id_hash(ByteView password, const KdfParams& params);

// auth_key and enc_key of a password.
DerivedKeys derive_keys(ByteView password, const KdfParams& params);
DerivedKeys derive_keys(std::string_view password, const KdfParams& params);

}  // namespace corvellan::core
