#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

// What every part of the benchmark floors shares.

namespace corvellan::bench::floor {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using Key = std::array<std::uint8_t, 32>;

// Ends the program with a line on standard error.
[[noreturn]] inline void fail(std::string_view what) {
  std::fprintf(stderr, "floor: %.*s\n", static_cast<int>(what.size()), what.data());
  std::exit(1);
}

inline ByteView bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace corvellan::bench::floor
