/*
 * Reads UUID text into 16 bytes and writes it back out. parse picks a form from the text's length
 * and strips the braces or the urn prefix, then parse_digits reads pairs of hex digits. The
 * writers print lower-case hex, with or without hyphens. random_v4 sets the version and variant
 * bits on random bytes.
 */
#include "core/uuid.hpp"

#include "core/keys.hpp"

namespace corvellan::core {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  // -1 marks a character that is not a hexadecimal digit.
  return -1;
}

// 32 hexadecimal digits, with hyphens exactly where the hyphenated form has them.
std::optional<Uuid> parse_digits(std::string_view text, bool hyphenated) {
  Uuid::Bytes16 bytes{};
  std::size_t pos = 0;
  // Uuid::parse has already checked the length (32 plain, 36 hyphenated), so text[pos + 1] stays
  // in range.
  for (std::size_t i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 fall at text positions 8, 13, 18 and 23.
    if (hyphenated && (i == 4 || i == 6 || i == 8 || i == 10)) {
      if (text[pos] != '-') {
        return std::nullopt;
      }
      ++pos;
    }
    int high = hex_value(text[pos]);
    int low = hex_value(text[pos + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    pos += 2;
  }
  return Uuid(bytes);
}

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
  switch (text.size()) {
    case 32:
      return parse_digits(text, false);
    case 36:
      return parse_digits(text, true);
    case 38:
      if (text.front() != '{' || text.back() != '}') {
        return std::nullopt;
      }
      return parse_digits(text.substr(1, 36), true);
    // 9 characters of "urn:uuid:" plus the 36 of the hyphenated form.
    case 45:
      if (text.substr(0, 9) != "urn:uuid:") {
        return std::nullopt;
      }
      return parse_digits(text.substr(9), true);
    default:
      return std::nullopt;
  }
}

Uuid Uuid::random_v4() {
  Bytes16 bytes{};
  fill_random(bytes);
  // The high nibble of byte 6 becomes 4, the version; the top two bits of byte 8 become 10, the
  // variant.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return Uuid(bytes);
}

std::string Uuid::to_simple_string() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (std::uint8_t b : bytes_) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

std::string Uuid::to_string() const {
  std::string simple = to_simple_string();
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 32; ++i) {
    // Hyphens before digits 8, 12, 16 and 20 give the 8-4-4-4-12 groups.
    if (i == 8 || i == 12 || i == 16 || i == 20) {
      out += '-';
    }
    out += simple[i];
  }
  return out;
}

}  // namespace corvellan::core
