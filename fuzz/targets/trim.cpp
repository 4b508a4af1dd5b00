// White-space trimming. The input is cut in two at its first NUL: the
// text to trim and a server address. What trimming removes is strict UTF-8
// White_Space only, what it keeps starts and ends with none, and trimming
// again changes nothing; a server address loses its white space, then its
// trailing slashes.

#include "client/client.hpp"
#include "client/unicode_space.hpp"
#include "fuzz_support.hpp"

using namespace corvellan;

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Whether `text` is nothing but white space, read as strict UTF-8.
bool all_white_space(std::string_view text) {
  while (!text.empty()) {
    const auto first = fuzz::first_code_point(text);
    if (!first || !is_white_space(first->first)) {
      return false;
    }
    text.remove_prefix(first->second);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text_of(data, size);
  const std::size_t cut = input.find('\0');
  const std::string_view text = input.substr(0, cut);
  const std::string_view trimmed = client::trim_unicode_space(text);
  const std::size_t begin = static_cast<std::size_t>(trimmed.data() - text.data());
  fuzz::require(begin <= text.size() && trimmed.size() <= text.size() - begin,
                "the trimmed text lies within the text");
  fuzz::require(all_white_space(text.substr(0, begin)), "only white space is trimmed in front");
  fuzz::require(all_white_space(text.substr(begin + trimmed.size())),
                "only white space is trimmed at the end");
  fuzz::require(client::trim_unicode_space(trimmed) == trimmed, "trimming twice changes nothing");
  if (const auto first = fuzz::first_code_point(trimmed)) {
    fuzz::require(!is_white_space(first->first), "the trimmed text starts with no white space");
  }

  const std::string_view server = cut == std::string_view::npos ? text : input.substr(cut + 1);
  // White space first, then the slashes: "a \f/" keeps its form feed.
  const std::string normalised = client::trim_server_url(server);
  const std::string_view spaced = client::trim_unicode_space(server);
  fuzz::require(!normalised.ends_with('/'), "a server address ends without a slash");
  fuzz::require(
      spaced.starts_with(normalised) &&
          spaced.substr(normalised.size()).find_first_not_of('/') == std::string_view::npos,
      "normalising trims white space, then only slashes");
  return 0;
}
