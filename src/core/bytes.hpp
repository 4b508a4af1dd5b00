#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace corvellan::core {

// Ordinary (non-secret) byte strings: blobs, salts, public keys, plaintext JSON.
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The bytes of a text, without a copy.
inline ByteView as_bytes(std::string_view text) noexcept {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace corvellan::core
