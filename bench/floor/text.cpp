/*
 * Reads and writes JSON, decodes Base64 and lower-cases text. JsonScan walks a string_view with
 * one cursor: peek skips whitespace, and each read consumes one token, so callers must read or
 * skip every value in order. raw_string hands back views into the scanned text, valid only as long
 * as that text, while string and unescape build new strings with the escapes decoded. lowercase
 * lowers ASCII texts itself and sends anything else through ICU's UTF-16 conversions.
 */
#include "text.hpp"

#include <unicode/ustring.h>

#include <array>
#include <cstdlib>

namespace corvellan::bench::floor {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// c | 0x20 folds 'A' to 'F' onto 'a' to 'f'; for example 'C' becomes 'c', giving 2 + 10 = 12.
unsigned hex_digit(char c) {
  if (c >= '0' && c <= '9') {
    return static_cast<unsigned>(c - '0');
  }
  return static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

// Example: 0xE9 gives 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Reads at most four digits, so "00e9" yields 0xE9.
std::uint32_t hex4(std::string_view text) {
  std::uint32_t value = 0;
  for (const char c : text.substr(0, 4)) {
    value = value * 16 + hex_digit(c);
  }
  return value;
}

// Bytes outside the alphabet, '=' among them, map to 0.
constexpr std::array<std::uint8_t, 256> kBase64Values = [] {
  std::array<std::uint8_t, 256> values{};
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return values;
}();

std::uint32_t sextet(char c) {
  return kBase64Values[static_cast<unsigned char>(c)];
}

}  // namespace

char JsonScan::peek() {
  while (at_ < text_.size() && is_blank(text_[at_])) {
    ++at_;
  }
  // At the end it returns '\0', which matches no token the callers look for.
  return at_ < text_.size() ? text_[at_] : '\0';
}

// A missing opening token ends the program.
void JsonScan::enter(char open) {
  if (peek() != open) {
    std::abort();
  }
  ++at_;
}

// On no match the cursor stays on the token it found.
bool JsonScan::leave(char close) {
  if (peek() != close) {
    return false;
  }
  ++at_;
  return true;
}

void JsonScan::next_after(char c) {
  enter(c);
}

// A backslash steps over two characters, so an escaped quote does not end the string; the cursor
// ends just past the closing quote.
std::string_view JsonScan::raw_string() {
  enter('"');
  const std::size_t start = at_;
  while (at_ < text_.size() && text_[at_] != '"') {
    at_ += text_[at_] == '\\' ? 2 : 1;
  }
  const std::string_view raw = text_.substr(start, at_ - start);
  ++at_;
  return raw;
}

std::string JsonScan::string() {
  return unescape(raw_string());
}

// Reads an optional minus and then digits only; a fraction or exponent is left at the cursor. The
// minus is applied by negating the unsigned value before the cast.
std::int64_t JsonScan::integer() {
  peek();
  const bool negative = at_ < text_.size() && text_[at_] == '-';
  at_ += negative ? 1 : 0;
  std::uint64_t value = 0;
  while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
    value = value * 10 + static_cast<std::uint64_t>(text_[at_] - '0');
    ++at_;
  }
  return negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
}

// Only the first character is checked and nothing is consumed; the caller still has to skip the
// value.
bool JsonScan::is_null() {
  return peek() == 'n';
}

// Strings go through raw_string so brackets inside quotes are not counted. Scalars end at a
// separator or whitespace. Containers track depth: for {"a":[1,"]"]} it rises to 2, the string is
// passed over whole, and the loop stops on the final brace at 0.
void JsonScan::skip() {
  const char first = peek();
  if (first == '"') {
    raw_string();
    return;
  }
  if (first != '{' && first != '[') {
    while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '}' && text_[at_] != ']' &&
           !is_blank(text_[at_])) {
      ++at_;
    }
    return;
  }
  int depth = 0;
  do {
    const char c = text_[at_];
    if (c == '"') {
      raw_string();
      continue;
    }
    depth += c == '{' || c == '[' ? 1 : 0;
    depth -= c == '}' || c == ']' ? 1 : 0;
    ++at_;
  } while (depth > 0 && at_ < text_.size());
}

std::string unescape(std::string_view raw) {
  // Text without a backslash is copied unchanged.
  if (raw.find('\\') == std::string_view::npos) {
    return std::string(raw);
  }
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      out += raw[i];
      continue;
    }
    // Escapes not listed, such as quote, backslash and slash, keep the character after the
    // backslash.
    const char c = raw[++i];
    switch (c) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        std::uint32_t code = hex4(raw.substr(i + 1));
        i += 4;
        if (code >= 0xD800 && code < 0xDC00 && i + 6 < raw.size() && raw[i + 1] == '\\') {
          code = 0x10000 + ((code - 0xD800) << 10) + (hex4(raw.substr(i + 3)) - 0xDC00);
          i += 6;
        }
        append_utf8(out, code);
        break;
      }
      default:
        out += c;
    }
  }
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr std::string_view kHex = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
}

void base64_decode_into(std::string_view text, std::vector<std::uint8_t>& out) {
  std::size_t padding = 0;
  // At most two trailing '=' are counted; 8 characters with one '=' give 8 / 4 * 3 - 1 = 5 bytes.
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  out.resize(text.size() / 4 * 3 - padding);
  std::uint8_t* to = out.data();
  // When padded, the loop leaves the last group for the tail below, which writes only the bytes
  // the padding leaves.
  const std::size_t whole = padding > 0 ? text.size() - 4 : text.size();
  std::size_t at = 0;
  for (; at < whole; at += 4) {
    const std::uint32_t group = sextet(text[at]) << 18 | sextet(text[at + 1]) << 12 |
                                sextet(text[at + 2]) << 6 | sextet(text[at + 3]);
    to[0] = static_cast<std::uint8_t>(group >> 16);
    to[1] = static_cast<std::uint8_t>(group >> 8);
    to[2] = static_cast<std::uint8_t>(group);
    to += 3;
  }
  if (padding > 0) {
    const std::uint32_t group =
        sextet(text[at]) << 18 | sextet(text[at + 1]) << 12 | sextet(text[at + 2]) << 6;
    to[0] = static_cast<std::uint8_t>(group >> 16);
    if (padding == 1) {
      to[1] = static_cast<std::uint8_t>(group >> 8);
    }
  }
}

// The first pass lowers A to Z in place while checking that every byte is below 0x80; otherwise
// that copy is dropped and the original text goes through ICU.
std::string lowercase(std::string_view text) {
  std::string out(text);
  bool ascii = true;
  for (char& c : out) {
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c + ('a' - 'A'));
    }
  }
  if (ascii) {
    return out;
  }
  // UTF-16 needs no more code units than the UTF-8 text has bytes.
  std::u16string wide(text.size(), u'\0');
  std::int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(wide.data(), static_cast<std::int32_t>(wide.size()), &length, text.data(),
                static_cast<std::int32_t>(text.size()), &status);
  // Lower-casing can lengthen text, so the buffer gets three times the length plus some extra.
  std::u16string lower(static_cast<std::size_t>(length) * 3 + 8, u'\0');
  status = U_ZERO_ERROR;
  const std::int32_t lowered = u_strToLower(lower.data(), static_cast<std::int32_t>(lower.size()),
                                            wide.data(), length, "", &status);
  // Each UTF-16 unit becomes at most three UTF-8 bytes, and the result is then cut to the length
  // written.
  out.assign(static_cast<std::size_t>(lowered) * 3, '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<std::int32_t>(out.size()), &length, lower.data(), lowered,
              &status);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace corvellan::bench::floor
