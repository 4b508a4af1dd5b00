#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "client/client.hpp"
#include "client/profile.hpp"
#include "core/kdf.hpp"
#include "core/keys.hpp"
#include "core/uuid.hpp"

namespace corvellan::client {

// What a sign-in leaves: the stored profile's texts (all absent without a
// profile) and the state of the Client's session.
struct AccountStatus {
  std::optional<std::string> server;
  std::optional<std::string> email;
  std::optional<std::string> name;
  bool signed_in = false;
  bool online = false;
  bool is_admin = false;
};

// The e-mail as it is sent and stored: trimmed of Unicode white space and
// lower-cased by the full Unicode mapping.
std::string normalize_email(std::string_view email);

// Online sign-in, then sync; falls back to unlock_offline when the server
// cannot be reached and the store holds this server's and e-mail's profile.
AccountStatus sign_in(Client& client, std::string_view server, std::string_view email,
                      std::string_view password);

// sign_in as the token's service account; NotAToken sends nothing.
AccountStatus sign_in_with_token(Client& client, std::string_view server,
                                 std::string_view token_text);

// Tells the server, ignoring every outcome, and drops the session.
void sign_out(Client& client) noexcept;

// derive_keys, its CoreError as ClientError Crypto.
core::DerivedKeys derive_for_sign_in(std::string_view password, const core::KdfParams& kdf);

// Opens the stored profile's private key with the password; no request.
AccountStatus unlock_offline(Client& client, std::string_view password);

// Whether a stored profile is the same user on the same server.
bool is_same_account(const std::optional<Profile>& stored, std::string_view server,
                     const core::Uuid& user_id);

// The AccountStatus of the stored profile and the session as they are now; no request.
AccountStatus stored_profile(const Client& client);

}  // namespace corvellan::client
