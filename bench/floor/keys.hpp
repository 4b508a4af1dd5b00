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

// `plain` sealed into `blob` (resized to fit) under a fresh random nonce.
void seal_into(const Key& key, ByteView plain, ByteView aad, Bytes& blob);

// `key` wrapped for a recipient's X25519 public key with a fresh ephemeral
// key pair; ends the program when the public key is not 32 bytes.
Bytes wrap_key(const Key& key, ByteView recipient);

// A vault key unwrapped with the account's key pair; ends the program when
// it does not unwrap.
Key unwrap_key(ByteView wrapped, const KeyPair& own);

// 32 bytes from the operating system's random source.
Key random_key();

// The 16 bytes of a UUID from its hyphenated text.
std::array<std::uint8_t, 16> uuid_bytes(std::string_view text);

// Standard Base64 with padding, appended to `out` or as a text of its own.
void append_base64(std::string& out, ByteView bytes);
std::string base64_encode(ByteView bytes);

}  // namespace corvellan::bench::floor
