#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "floor.hpp"

// The key schedule and the sealed formats, with the checks that keep the
// program within its buffers and no others.

namespace corvellan::bench::floor {

struct Kdf {
  std::uint32_t m_cost_kib = 0;
  std::uint32_t t_cost = 0;
  std::uint32_t p_cost = 0;
  Bytes salt;
};

struct DerivedKeys {
  Key auth;
  Key enc;
};

struct KeyPair {
  Key secret;
  Key public_key;
};

// Argon2id, then HKDF-SHA256 into the two keys.
DerivedKeys derive_keys(std::string_view password, Kdf& kdf);

// Opens a sealed blob into `plain`; false when it does not authenticate.
bool open_sealed(const Key& key, ByteView blob, ByteView aad, Bytes& plain);

// A vault key unwrapped with the account's key pair; ends the program when
// it does not unwrap.
Key unwrap_key(ByteView wrapped, const KeyPair& own);

// The 16 bytes of a UUID from its hyphenated text.
std::array<std::uint8_t, 16> uuid_bytes(std::string_view text);

// Standard Base64 with padding.
std::string base64_encode(ByteView bytes);

}  // namespace corvellan::bench::floor
