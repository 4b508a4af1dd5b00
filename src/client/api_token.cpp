#include "client/api_token.hpp"

#include <optional>

#include "client/error.hpp"
#include "client/unicode_space.hpp"
#include "core/labels.hpp"

namespace corvellan::client {

ApiToken parse_api_token(std::string_view text) {
  std::string_view rest = trim_unicode_space(text);
  if (!rest.starts_with(core::api_token_prefix)) {
    throw ClientError::not_a_token();
  }
  rest.remove_prefix(core::api_token_prefix.size());
  // The secret may hold "_" itself, so only the first one ends the id.
  const std::size_t split = rest.find('_');
  if (split == std::string_view::npos) {
    throw ClientError::not_a_token();
  }
  const std::optional<core::Uuid> id = core::Uuid::parse(rest.substr(0, split));
  const std::string_view secret = rest.substr(split + 1);
  if (!id || secret.empty()) {
    throw ClientError::not_a_token();
  }
  return ApiToken{*id, core::SecretText(secret)};
}

std::string format_api_token(const core::Uuid& id, std::string_view secret) {
  const std::string hex = id.to_simple_string();
  std::string text;
  // One allocation, so no growth leaves a stray copy of the secret behind.
  text.reserve(core::api_token_prefix.size() + hex.size() + 1 + secret.size());
  text += core::api_token_prefix;
  text += hex;
  text += '_';
  text += secret;
  return text;
}

}  // namespace corvellan::client
