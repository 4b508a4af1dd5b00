#include "client/unicode_space.hpp"

#include <cstddef>
#include <cstdint>

namespace corvellan::client {
namespace {

bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::uint8_t byte_at(std::string_view text, std::size_t i) {
  return static_cast<std::uint8_t>(text[i]);
}

// Length of the white-space character starting at `i`, or 0.
std::size_t space_at(std::string_view text, std::size_t i) {
  const std::uint8_t lead = byte_at(text, i);
  if (lead < 0x80) {
    return is_white_space(lead) ? 1 : 0;
  }
  // Every white space above ASCII is two or three bytes long.
  std::size_t length = 0;
  std::uint32_t c = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0Fu;
  } else {
    return 0;
  }
  if (i + length > text.size()) {
    return 0;
  }
  // After E0 a second byte below A0 makes an overlong form, which is no UTF-8.
  if (lead == 0xE0 && byte_at(text, i + 1) < 0xA0) {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const std::uint8_t b = byte_at(text, i + k);
    if ((b & 0xC0u) != 0x80u) {
      return 0;
    }
    c = (c << 6) | (b & 0x3Fu);
  }
  return is_white_space(c) ? length : 0;
}

// Length of the white-space character ending just before `end`, or 0.
std::size_t space_before(std::string_view text, std::size_t end) {
  for (std::size_t length = 1; length <= 3 && length <= end; ++length) {
    const std::size_t start = end - length;
    if ((byte_at(text, start) & 0xC0u) == 0x80u) {
      continue;
    }
    return space_at(text, start) == length ? length : 0;
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t length = space_at(text, begin);
    if (length == 0) {
      break;
    }
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t length = space_before(text, end);
    if (length == 0) {
      break;
    }
    end -= length;
  }
  return text.substr(begin, end - begin);
}

}  // namespace corvellan::client
