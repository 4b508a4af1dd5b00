#pragma once

#include <string>
#include <string_view>

#include "core/secret_text.hpp"
#include "core/uuid.hpp"

namespace corvellan::client {

// An API token as its holder keeps it: the service account's id and the
// secret that is that account's password.
struct ApiToken {
  core::Uuid id;
  core::SecretText secret;
};

// The prefix, then the id as 32 hexadecimal digits (any UUID text form is
// read), "_" and a non-empty secret, after trimming Unicode white space.
// Anything else is ClientError NotAToken.
ApiToken parse_api_token(std::string_view text);

// The text form handed to the user: prefix, 32 lower-case hex digits, "_", secret.
std::string format_api_token(const core::Uuid& id, std::string_view secret);

}  // namespace corvellan::client
