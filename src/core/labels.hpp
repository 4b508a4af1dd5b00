#pragma once

#include <string_view>

namespace corvellan::core {

// Fixed labels of the key schedule and the sealed formats. The test server
// reads these same lines; changing any of them makes every existing account,
// wrapped key and sealed blob unreadable. tests/e2e/server/labels.py holds
// each under the same name in capitals, and its test compares the two sides
// name by name: that is why these names are not in the kConstant form.

// HKDF info of auth_key.
inline constexpr std::string_view AUTH_INFO = "corvellan-auth-v1";
// HKDF info of enc_key.
inline constexpr std::string_view ENC_INFO = "corvellan-enc-v1";
// Associated data of the sealed account private key.
inline constexpr std::string_view PRIVATE_KEY_AAD = "corvellan-privkey-v1";
// HKDF info of the wrapping key and associated data of the wrapped key.
inline constexpr std::string_view WRAP_INFO = "corvellan-wrap-v1";
// Domain of every service account's e-mail address.
inline constexpr std::string_view service_account_domain = "sa.corvellan.test";
// The first four bytes of every API token text.
inline constexpr std::string_view api_token_prefix = "cvl_";

static_assert(AUTH_INFO.size() == 17);
static_assert(ENC_INFO.size() == 16);
static_assert(PRIVATE_KEY_AAD.size() == 20);
static_assert(WRAP_INFO.size() == 17);
static_assert(service_account_domain.size() == 17);
static_assert(api_token_prefix.size() == 4);

}  // namespace corvellan::core
