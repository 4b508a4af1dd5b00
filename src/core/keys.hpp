#pragma once

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/bytes.hpp"

namespace corvellan::core {

inline constexpr std::size_t kKeySize = 32;

// Fixed-size secret bytes held inline, overwritten with zeros when destroyed.
// Copies are explicit (copy()); a move leaves the source as zeros.
template <std::size_t N>
class SecretBytes {
 public:
  SecretBytes() noexcept : bytes_{} {}
  explicit SecretBytes(std::span<const std::uint8_t, N> source) noexcept {
    for (std::size_t i = 0; i < N; ++i) {
      bytes_[i] = source[i];
    }
  }
  ~SecretBytes() { wipe(); }

  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  SecretBytes(SecretBytes&& other) noexcept : bytes_(other.bytes_) { other.wipe(); }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      bytes_ = other.bytes_;
      other.wipe();
    }
    return *this;
  }

  SecretBytes copy() const noexcept { return SecretBytes(bytes()); }

  std::span<std::uint8_t, N> bytes() noexcept { return bytes_; }
  std::span<const std::uint8_t, N> bytes() const noexcept { return bytes_; }
  std::uint8_t* data() noexcept { return bytes_.data(); }
  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  static constexpr std::size_t size() noexcept { return N; }

  void wipe() noexcept { sodium_memzero(bytes_.data(), N); }

  // Constant-time comparison.
  friend bool operator==(const SecretBytes& a, const SecretBytes& b) noexcept {
    return sodium_memcmp(a.bytes_.data(), b.bytes_.data(), N) == 0;
  }

 private:
  std::array<std::uint8_t, N> bytes_;
};

// Vault keys, wrapping keys and the two password-derived keys.
using SymmetricKey = SecretBytes<kKeySize>;
// An X25519 private scalar.
using SecretKey = SecretBytes<kKeySize>;
// An X25519 public key (not secret).
using PublicKey = std::array<std::uint8_t, kKeySize>;

struct DerivedKeys {
  SymmetricKey auth_key;
  SymmetricKey enc_key;

  DerivedKeys copy() const { return DerivedKeys{auth_key.copy(), enc_key.copy()}; }
};

struct KeyPair {
  SecretKey secret_key;
  PublicKey public_key{};

  KeyPair copy() const { return KeyPair{secret_key.copy(), public_key}; }
};

struct AccountKeys {
  KeyPair key_pair;
  SymmetricKey auth_key;

  AccountKeys copy() const { return AccountKeys{key_pair.copy(), auth_key.copy()}; }
};

// A fresh key from the operating system's random source.
SymmetricKey random_key();
// `count` bytes from the operating system's random source.
Bytes random_bytes(std::size_t count);
// Fills `out` from the operating system's random source.
void fill_random(std::span<std::uint8_t> out);

}  // namespace corvellan::core
