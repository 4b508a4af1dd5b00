#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace corvellan::core {

// Ordinary (non-secret) byte strings: blobs, salts, public keys, plaintext JSON.
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

}  // namespace corvellan::core
