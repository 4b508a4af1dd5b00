#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "core/bytes.hpp"

namespace corvellan::core {

// A Base64 text that does not decode; what() is one of "Invalid symbol {byte},
// offset {offset}.", "Invalid input length: {n}", "Invalid last symbol {byte},
// offset {offset}." or "Invalid padding".
class Base64Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Standard alphabet ("+", "/") with "=" padding.
std::string base64_encode(ByteView bytes);
// Accepts only the canonical form: padding present and exact, spare bits of
// the last symbol zero. An empty text gives no bytes.
Bytes base64_decode(std::string_view text);

// URL-safe alphabet ("-", "_") without padding.
std::string base64_url_encode(ByteView bytes);

}  // namespace corvellan::core
