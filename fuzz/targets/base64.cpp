// Base64: only canonical text decodes (it encodes back to itself), and every
// refusal has one of the four forms, an invalid symbol always being a byte of
// the text at its offset that is not in the alphabet. The URL-safe encoding is
// the standard one in its own alphabet, without padding.

#include <cstdio>
#include <string>

#include "core/base64.hpp"
#include "fuzz_support.hpp"

using namespace corvellan;

namespace {

void check_refusal(std::string_view text, std::string_view alphabet, const std::string& message) {
  unsigned symbol = 0;
  std::size_t offset = 0;
  char dot = 0;
  if (std::sscanf(message.c_str(), "Invalid symbol %u, offset %zu%c", &symbol, &offset, &dot) ==
      3) {
    fuzz::require(dot == '.' && offset < text.size(),
                  "an invalid symbol has an offset in the text");
    fuzz::require(static_cast<unsigned char>(text[offset]) == symbol,
                  "an invalid symbol is the byte at its offset");
    fuzz::require(alphabet.find(static_cast<char>(symbol)) == std::string_view::npos,
                  "an invalid symbol is never a symbol of the alphabet");
    return;
  }
  if (std::sscanf(message.c_str(), "Invalid last symbol %u, offset %zu%c", &symbol, &offset,
                  &dot) == 3) {
    fuzz::require(
        dot == '.' && offset < text.size() && static_cast<unsigned char>(text[offset]) == symbol,
        "an invalid last symbol is the byte at its offset");
    return;
  }
  fuzz::require(message == "Invalid padding" || message.starts_with("Invalid input length: "),
                "a Base64 refusal has one of the four forms");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  constexpr std::string_view kStandard =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  try {
    fuzz::require(core::base64_encode(core::base64_decode(text)) == text,
                  "decoded standard text is canonical");
  } catch (const core::Base64Error& error) {
    check_refusal(text, kStandard, error.what());
  }
  const core::Bytes bytes(data, data + size);
  fuzz::require(core::base64_decode(core::base64_encode(bytes)) == bytes,
                "any bytes survive the standard round trip");
  std::string url_safe = core::base64_encode(bytes);
  while (!url_safe.empty() && url_safe.back() == '=') {
    url_safe.pop_back();
  }
  for (char& c : url_safe) {
    c = c == '+' ? '-' : c == '/' ? '_' : c;
  }
  fuzz::require(core::base64_url_encode(bytes) == url_safe,
                "the URL-safe text is the standard one in the other alphabet, unpadded");
  return 0;
}
