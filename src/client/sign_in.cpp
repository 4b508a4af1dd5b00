/*
 * Signs in online, falls back to an offline unlock when the server cannot be reached, signs out,
 * and reports account status. The online path sends prelogin for the KDF parameters and derives
 * keys from the password. It logs in with the derived auth key and opens the returned private key.
 * It then saves the profile, clearing the store first when the profile belongs to another account,
 * and installs the session. The session is set last, so an earlier failure leaves the previous
 * session untouched. An offline unlock opens the stored private key and sets a session without a
 * token, which the request layer reports as Offline.
 */
#include "client/sign_in.hpp"

#include <exception>
#include <utility>

#include "client/api_token.hpp"
#include "client/crypto_step.hpp"
#include "client/error.hpp"
#include "client/records.hpp"
#include "client/request.hpp"
#include "client/storage.hpp"
#include "client/sync.hpp"
#include "client/unicode_case.hpp"
#include "client/unicode_space.hpp"
#include "core/account.hpp"
#include "core/error.hpp"

namespace corvellan::client {
namespace {

std::optional<Profile> load_stored_profile(const Client& client) {
  // with_storage turns store failures into ClientError.
  return with_storage([&] { return client.store().load_profile(); });
}

core::AccountKeys open_account(const core::DerivedKeys& derived, core::ByteView sealed) {
  // A copy is passed because derived is moved into the session later.
  return with_crypto([&] { return core::open_private_key(derived.copy(), sealed); });
}

// Offline, a key that does not open means the password is wrong.
core::AccountKeys open_stored_account(const core::DerivedKeys& derived, core::ByteView sealed) {
  try {
    // with_crypto is not used here so that a Decryption failure can be told apart from other
    // crypto errors.
    return core::open_private_key(derived.copy(), sealed);
  } catch (const core::CoreError& error) {
    if (error.kind() == core::CoreError::Kind::Decryption) {
      throw ClientError::bad_credentials();
    }
    throw ClientError::crypto(error);
  }
}

// Prelogin, key derivation, login, the private key, the stored profile and
// the new session; any failure leaves the old session in place.
void sign_in_online(Client& client, const std::string& server, const std::string& email,
                    std::string_view password) {
  const core::JsonValue prelogin = send_request(client, server, Method::Post, "/v1/prelogin",
                                                std::nullopt, prelogin_body(email));
  // The parameters are kept so the saved profile allows a later offline unlock.
  core::KdfParams kdf = kdf_params_from_json(prelogin);
  core::DerivedKeys derived = derive_for_sign_in(password, kdf);

  const core::JsonValue reply =
      send_request(client, server, Method::Post, "/v1/login", std::nullopt,
                   login_body(derived.auth_key.bytes(), email));
  Login login = login_from_json(reply);
  core::AccountKeys keys = open_account(derived, login.encrypted_private_key);

  with_storage([&] {
    Store& store = client.store();
    // The store is cleared when the stored profile is for another server or user, so cached rows
    // of one account are not kept under another; the same account keeps its data.
    if (!is_same_account(store.load_profile(), server, login.user_id)) {
      store.clear_store();
    }
    store.save_profile(Profile{server, email, login.name, login.user_id, std::move(kdf),
                               login.encrypted_private_key});
  });

  // Nothing before this call changes the Client's session.
  client.set_session(
      Session{server, std::move(login.token), std::move(keys), std::move(derived), login.is_admin});
}

}  // namespace

std::string normalize_email(std::string_view email) {
  // Trimming comes first, so surrounding white space does not reach the case mapping.
  return unicode_lowercase(trim_unicode_space(email));
}

AccountStatus sign_in(Client& client, std::string_view server, std::string_view email,
                      std::string_view password) {
  const std::string normalized_server = trim_server_url(server);
  const std::string normalized_email = normalize_email(email);
  // Only Unreachable is caught; every other error propagates unchanged.
  std::optional<ClientError> unreachable;
  try {
    sign_in_online(client, normalized_server, normalized_email, password);
  } catch (const ClientError& error) {
    if (error.kind() != ClientError::Kind::Unreachable) {
      throw;
    }
    unreachable = error;
  }
  if (!unreachable) {
    // A sync failure throws after the new session is already in place.
    sync(client);
    return stored_profile(client);
  }
  const std::optional<Profile> stored = load_stored_profile(client);
  // The offline fallback needs a stored profile whose server and e-mail both match the normalized
  // inputs; otherwise the Unreachable error is rethrown.
  if (!stored || stored->server != normalized_server || stored->email != normalized_email) {
    throw *unreachable;
  }
  return unlock_offline(client, password);
}

AccountStatus sign_in_with_token(Client& client, std::string_view server,
                                 std::string_view token_text) {
  const ApiToken token = parse_api_token(token_text);
  // The service account's e-mail and the token secret stand in for e-mail and password; the e-mail
  // is normalized again in sign_in.
  return sign_in(client, server, core::service_account_email(token.id), token.secret.view());
}

void sign_out(Client& client) noexcept {
  try {
    // Without a session or a token this throws before sending, and the error is swallowed like any
    // other.
    session_request(client, Method::Post, "/v1/logout");
  } catch (const std::exception&) {
    // The session ends here whatever the server or the request layer said.
  }
  client.clear_session();
}

core::DerivedKeys derive_for_sign_in(std::string_view password, const core::KdfParams& kdf) {
  return with_crypto([&] { return core::derive_keys(password, kdf); });
}

AccountStatus unlock_offline(Client& client, std::string_view password) {
  std::optional<Profile> profile = load_stored_profile(client);
  if (!profile) {
    // An unlock without a stored profile is NotFound.
    throw ClientError::not_found();
  }
  core::DerivedKeys derived = derive_for_sign_in(password, profile->kdf);
  core::AccountKeys keys = open_stored_account(derived, profile->encrypted_private_key);
  // A null token marks the session as offline; is_admin is false because only a login reply
  // carries that flag.
  client.set_session(Session{std::move(profile->server), std::nullopt, std::move(keys),
                             std::move(derived), false});
  return stored_profile(client);
}

bool is_same_account(const std::optional<Profile>& stored, std::string_view server,
                     const core::Uuid& user_id) {
  return stored && stored->server == server && stored->user_id == user_id;
}

AccountStatus stored_profile(const Client& client) {
  AccountStatus status;
  // Without a profile, server, email and name stay absent.
  if (std::optional<Profile> profile = load_stored_profile(client)) {
    status.server = std::move(profile->server);
    status.email = std::move(profile->email);
    status.name = std::move(profile->name);
  }
  const Session* session = client.session();
  status.signed_in = session != nullptr;
  // Online requires the session to hold a token, so an offline unlock reports signed in but not
  // online.
  status.online = session != nullptr && session->token.has_value();
  status.is_admin = session != nullptr && session->is_admin;
  return status;
}

}  // namespace corvellan::client
