#pragma once

#include <string_view>

namespace corvellan::core {

// Fixed labels of the key schedule and the sealed formats. The test server
// reads these same lines; changing any of them makes every existing account,
// wrapped key and sealed blob unreadable.

// HKDF info of auth_key.
inline constexpr std::string_view kAuthInfo = "corvellan-auth-v1";
// HKDF info of enc_key.
inline constexpr std::string_view kEncInfo = "corvellan-enc-v1";
// Associated data of the sealed account private key.
inline constexpr std::string_view kPrivateKeyAad = "corvellan-privkey-v1";
// HKDF info of the wrapping key and associated data of the wrapped key.
inline constexpr std::string_view kWrapInfo = "corvellan-wrap-v1";
// Domain of every service account's e-mail address.
inline constexpr std::string_view kServiceAccountDomain = "sa.corvellan.test";
// The first four bytes of every API token text.
inline constexpr std::string_view kApiTokenPrefix = "cvl_";

static_assert(kAuthInfo.size() == 17);
static_assert(kEncInfo.size() == 16);
static_assert(kPrivateKeyAad.size() == 20);
static_assert(kWrapInfo.size() == 17);
static_assert(kServiceAccountDomain.size() == 17);
static_assert(kApiTokenPrefix.size() == 4);

}  // namespace corvellan::core
