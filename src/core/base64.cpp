#include "core/base64.hpp"

#include <array>
#include <cstdint>

namespace corvellan::core {

namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table(std::string_view alphabet) {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}
constexpr std::array<std::uint8_t, 256> kStandardTable = make_table(kStandard);
constexpr std::array<std::uint8_t, 256> kUrlSafeTable = make_table(kUrlSafe);

std::string encode(ByteView bytes, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) |
                      std::uint32_t{bytes[i + 2]};
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    if (pad) {
      out += "==";
    }
  } else if (rest == 2) {
    std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    if (pad) {
      out += '=';
    }
  }
  return out;
}

[[noreturn]] void invalid_symbol(unsigned char byte, std::size_t offset, bool last = false) {
  throw Base64Error(std::string(last ? "Invalid last symbol " : "Invalid symbol ") +
                    std::to_string(byte) + ", offset " + std::to_string(offset) + ".");
}

Bytes decode(std::string_view text, const std::array<std::uint8_t, 256>& table, bool padded) {
  // The symbols before the first byte outside the alphabet carry the data.
  std::size_t symbols = 0;
  while (symbols < text.size() && table[static_cast<unsigned char>(text[symbols])] != kInvalid) {
    ++symbols;
  }
  if (symbols < text.size()) {
    const auto c = static_cast<unsigned char>(text[symbols]);
    // "=" is padding only at the third or fourth place of a group and only
    // when nothing but "=" follows it; anywhere else it is the fault itself.
    const bool may_pad = padded && c == '=' && symbols % 4 >= 2 &&
                         text.find_first_not_of('=', symbols) == std::string_view::npos;
    if (!may_pad) {
      invalid_symbol(c, symbols);
    }
  }
  const std::size_t pads = text.size() - symbols;
  if (symbols % 4 == 1) {
    throw Base64Error("Invalid input length: " + std::to_string(symbols));
  }
  if (padded && pads != (4 - symbols % 4) % 4) {
    throw Base64Error("Invalid padding");
  }

  Bytes out;
  out.reserve(symbols / 4 * 3 + 2);
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    accumulator = (accumulator << 6) | table[static_cast<unsigned char>(text[i])];
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((accumulator >> bits) & 0xFF));
    }
  }
  if (bits > 0 && (accumulator & ((1u << bits) - 1)) != 0) {
    invalid_symbol(static_cast<unsigned char>(text[symbols - 1]), symbols - 1, true);
  }
  return out;
}

}  // namespace

std::string base64_encode(ByteView bytes) {
  return encode(bytes, kStandard, true);
}
Bytes base64_decode(std::string_view text) {
  return decode(text, kStandardTable, true);
}
std::string base64_url_encode(ByteView bytes) {
  return encode(bytes, kUrlSafe, false);
}
Bytes base64_url_decode(std::string_view text) {
  return decode(text, kUrlSafeTable, false);
}

}  // namespace corvellan::core
