/*
 * Checks and measures UTF-8. utf8_sequence_length judges one sequence from its lead byte and
 * range-checked continuation bytes. is_valid_utf8 walks a buffer with it, skipping ASCII 16 bytes
 * at a time, and append_utf8 encodes a code point. The string_view overloads reuse the byte
 * versions through as_bytes.
 */
#include "core/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace corvellan::core {
namespace {

constexpr std::size_t kChunk = 16;
// The top bit of each of a word's eight bytes; any byte with that bit set is not ASCII.
constexpr std::uint64_t kHighBits = 0x8080808080808080u;

// Whether the kChunk bytes at `p` are all ASCII, read a word at a time.
bool ascii_chunk(const std::uint8_t* p) noexcept {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  // memcpy reads each word whatever the pointer's alignment.
  std::memcpy(&first, p, sizeof first);
  std::memcpy(&second, p + sizeof first, sizeof second);
  return ((first | second) & kHighBits) == 0;
}

}  // namespace

std::size_t utf8_sequence_length(ByteView bytes, std::size_t pos) noexcept {
  const std::uint8_t lead = bytes[pos];
  if (lead < 0x80) {
    return 1;
  }
  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;   // overlong below U+0800
    high = lead == 0xED ? 0x9F : 0xBF;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;   // overlong below U+10000
    high = lead == 0xF4 ? 0x8F : 0xBF;  // above U+10FFFF
  } else {
    // Lead bytes 0x80 to 0xC1 (continuation bytes and the overlong leads C0 and C1) and 0xF5 to
    // 0xFF start no sequence, so "\xc0\xaf" is refused here.
    return 0;
  }
  // The length is checked before any continuation byte is read, and pos < size keeps the
  // subtraction from wrapping. The second byte must fall in the narrowed range: ED A0 80, which
  // would be U+D800, fails because 0xA0 > 0x9F.
  if (bytes.size() - pos < length || bytes[pos + 1] < low || bytes[pos + 1] > high) {
    return 0;
  }
  for (std::size_t k = 2; k < length; ++k) {
    if (bytes[pos + k] < 0x80 || bytes[pos + k] > 0xBF) {
      return 0;
    }
  }
  return length;
}

std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) noexcept {
  return utf8_sequence_length(as_bytes(text), pos);
}

bool is_valid_utf8(ByteView bytes) noexcept {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Replies are mostly ASCII: skip it in whole chunks.
    if (bytes.size() - i >= kChunk && ascii_chunk(bytes.data() + i)) {
      i += kChunk;
      continue;
    }
    // A chunk holding a non-ASCII byte is decoded one sequence at i, and the chunk test is tried
    // again right after that sequence.
    const std::size_t length = utf8_sequence_length(bytes, i);
    if (length == 0) {
      return false;
    }
    i += length;
  }
  return true;
}

bool is_valid_utf8(std::string_view text) noexcept {
  return is_valid_utf8(as_bytes(text));
}

void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    // U+00E9 gives 0xC0 | 0x03 = 0xC3, then 0x80 | 0x29 = 0xA9.
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

}  // namespace corvellan::core
