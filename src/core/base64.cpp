#include "core/base64.hpp"

#include <array>
#include <cstdint>

#include "core/fatal.hpp"

namespace corvellan::core {

namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// Four tables for the standard alphabet: a symbol's six bits already at their
// place in a group's 24 bits, so that a group is four loads and three ORs. A
// byte outside the alphabet gives kOutside, a bit above the 24 that every OR
// keeps.
constexpr std::uint32_t kOutside = std::uint32_t{1} << 24;

struct DecodeTables {
  std::array<std::array<std::uint32_t, 256>, 4> at{};

  bool in_alphabet(char c) const { return (at[3][static_cast<unsigned char>(c)] & kOutside) == 0; }
  std::uint32_t value(char c) const { return at[3][static_cast<unsigned char>(c)]; }
};

constexpr DecodeTables make_tables(std::string_view alphabet) {
  DecodeTables tables;
  for (auto& table : tables.at) {
    table.fill(kOutside);
  }
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    const auto c = static_cast<unsigned char>(alphabet[i]);
    for (std::size_t place = 0; place < 4; ++place) {
      tables.at[place][c] = static_cast<std::uint32_t>(i) << (18 - 6 * place);
    }
  }
  return tables;
}
constexpr DecodeTables kStandardTables = make_tables(kStandard);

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

// Throws the first fault of a text that the decoder refused: a byte outside
// the alphabet first, then the length, the padding and the spare bits.
[[noreturn]] void refuse(std::string_view text, const DecodeTables& tables) {
  // The symbols before the first byte outside the alphabet carry the data.
  std::size_t symbols = 0;
  while (symbols < text.size() && tables.in_alphabet(text[symbols])) {
    ++symbols;
  }
  if (symbols < text.size()) {
    const auto c = static_cast<unsigned char>(text[symbols]);
    // "=" is padding only at the third or fourth place of a group and only
    // when nothing but "=" follows it; anywhere else it is the fault itself.
    const bool may_pad = c == '=' && symbols % 4 >= 2 &&
                         text.find_first_not_of('=', symbols) == std::string_view::npos;
    if (!may_pad) {
      invalid_symbol(c, symbols);
    }
  }
  const std::size_t pads = text.size() - symbols;
  if (symbols % 4 == 1) {
    throw Base64Error("Invalid input length: " + std::to_string(symbols));
  }
  if (pads != (4 - symbols % 4) % 4) {
    throw Base64Error("Invalid padding");
  }
  const std::uint32_t spare = symbols % 4 == 2 ? 0xF : symbols % 4 == 3 ? 0x3 : 0;
  if (symbols > 0 && (tables.value(text[symbols - 1]) & spare) != 0) {
    invalid_symbol(static_cast<unsigned char>(text[symbols - 1]), symbols - 1, true);
  }
  fatal("Base64 text refused without a fault");
}

void put(std::uint8_t* out, std::uint32_t group, std::size_t count) {
  out[0] = static_cast<std::uint8_t>(group >> 16);
  if (count > 1) {
    out[1] = static_cast<std::uint8_t>(group >> 8);
  }
  if (count > 2) {
    out[2] = static_cast<std::uint8_t>(group);
  }
}

Bytes decode(std::string_view text, const DecodeTables& tables) {
  std::size_t symbols = text.size();
  while (symbols > 0 && text[symbols - 1] == '=') {
    --symbols;
  }
  const std::size_t rest = symbols % 4;
  if (rest == 1 || text.size() - symbols != (4 - rest) % 4) {
    refuse(text, tables);
  }
  Bytes out(symbols / 4 * 3 + (rest == 0 ? 0 : rest - 1));

  // Faults are gathered and looked at once at the end; a refused text is
  // then read again, slowly, for its first fault.
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::uint8_t* to = out.data();
  const auto& at = tables.at;
  std::uint32_t faults = 0;
  for (std::size_t left = symbols / 4; left > 0; --left, in += 4, to += 3) {
    const std::uint32_t group = at[0][in[0]] | at[1][in[1]] | at[2][in[2]] | at[3][in[3]];
    faults |= group;
    put(to, group, 3);
  }
  if (rest != 0) {
    const std::uint32_t group = at[0][in[0]] | at[1][in[1]] | (rest == 3 ? at[2][in[2]] : 0);
    faults |= group;
    // The spare low bits of the last symbol must be zero.
    if ((group & (rest == 2 ? 0xFFFFu : 0xFFu)) != 0) {
      faults |= kOutside;
    }
    put(to, group, rest - 1);
  }
  if ((faults & kOutside) != 0) {
    refuse(text, tables);
  }
  return out;
}

}  // namespace

std::string base64_encode(ByteView bytes) {
  return encode(bytes, kStandard, true);
}
Bytes base64_decode(std::string_view text) {
  return decode(text, kStandardTables);
}
std::string base64_url_encode(ByteView bytes) {
  return encode(bytes, kUrlSafe, false);
}

}  // namespace corvellan::core
