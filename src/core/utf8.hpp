#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/bytes.hpp"

namespace corvellan::core {

// Well-formed UTF-8 only: no overlong forms, no surrogates, nothing past
// U+10FFFF, no sequence cut off at the end.
bool is_valid_utf8(std::string_view text) noexcept;
// The length of the well-formed sequence that starts at `pos` (< size), or 0
// when none starts there.
std::size_t utf8_sequence_length(ByteView bytes, std::size_t pos) noexcept;
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) noexcept;
bool is_valid_utf8(ByteView bytes) noexcept;

// Appends the UTF-8 form of a scalar value (not a surrogate, at most U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace corvellan::core
