/*
 * Converts between hex text and bytes for test vectors. from_hex parses two digits per byte,
 * to_hex writes them back, and array_from_hex and secret_from_hex also require an exact byte
 * count.
 */
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "core/keys.hpp"

namespace corvellan::core::test {

inline Bytes from_hex(std::string_view hex) {
  // Accepts only 0-9 and lowercase a-f; an uppercase digit throws.
  auto nibble = [](char c) -> std::uint8_t {
    if (c >= '0' && c <= '9')
      return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f')
      return static_cast<std::uint8_t>(c - 'a' + 10);
    throw std::invalid_argument("bad hex digit");
  };
  if (hex.size() % 2 != 0) {
    throw std::invalid_argument("odd hex length");
  }
  Bytes out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    // The high nibble comes first: "a5" gives 10 << 4 | 5 = 0xa5.
    out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  }
  return out;
}

inline std::string to_hex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    // The top four bits pick the first digit, and the low four bits pick the second.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> array_from_hex(std::string_view hex) {
  const Bytes bytes = from_hex(hex);
  // A wrong length throws rather than padding or truncating the bytes.
  if (bytes.size() != N) {
    throw std::invalid_argument("wrong hex length");
  }
  std::array<std::uint8_t, N> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

template <std::size_t N>
SecretBytes<N> secret_from_hex(std::string_view hex) {
  return SecretBytes<N>(array_from_hex<N>(hex));
}

}  // namespace corvellan::core::test
