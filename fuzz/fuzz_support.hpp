#pragma once

// What the fuzz targets share: property checks that abort (so libFuzzer keeps
// the input), splitting one input into parts, and an independent UTF-8 check.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvellan::fuzz {

[[noreturn]] inline void fail(std::string_view property) {
  std::fprintf(stderr, "property failed: %.*s\n", static_cast<int>(property.size()),
               property.data());
  std::abort();
}

inline void require(bool holds, std::string_view property) {
  if (!holds) {
    fail(property);
  }
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// The input up to its first line feed, and the rest after it.
inline std::pair<std::string_view, std::string_view> split_line(std::string_view input) {
  const std::size_t end = input.find('\n');
  if (end == std::string_view::npos) {
    return {input, {}};
  }
  return {input.substr(0, end), input.substr(end + 1)};
}

// The input cut at every NUL byte.
inline std::vector<std::string> split_nul(std::string_view input) {
  std::vector<std::string> parts;
  for (;;) {
    const std::size_t end = input.find('\0');
    parts.emplace_back(input.substr(0, end));
    if (end == std::string_view::npos) {
      return parts;
    }
    input.remove_prefix(end + 1);
  }
}

// The code point of the strict UTF-8 sequence at the start of `text` (no
// overlong forms, no surrogates, nothing above U+10FFFF) and its length.
inline std::optional<std::pair<char32_t, std::size_t>> first_code_point(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  std::size_t length = 0;
  char32_t c = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    return std::pair<char32_t, std::size_t>{lead, 1};
  }
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    c = lead & 0x1Fu;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    c = lead & 0x0Fu;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    c = lead & 0x07u;
    minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) {
    return std::nullopt;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) {
      return std::nullopt;
    }
    c = (c << 6) | (byte(i) & 0x3Fu);
  }
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    return std::nullopt;
  }
  return std::pair<char32_t, std::size_t>{c, length};
}

inline bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    const auto first = first_code_point(text);
    if (!first) {
      return false;
    }
    text.remove_prefix(first->second);
  }
  return true;
}

}  // namespace corvellan::fuzz
