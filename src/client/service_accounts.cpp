/*
 * Creates, lists and revokes service accounts. Creation draws a random token secret and derives
 * the account's keys from it with the token KDF parameters. It posts only the keys meant for the
 * server, together with the name, and formats the returned id and the secret into the token text.
 * Revocation deletes the account, syncs, and then rotates the key of each listed vault the user is
 * allowed to rotate.
 */
#include "client/service_accounts.hpp"

#include <optional>
#include <utility>

#include "client/api_token.hpp"
#include "client/crypto_step.hpp"
#include "client/request.hpp"
#include "client/sharing.hpp"
#include "client/storage.hpp"
#include "client/sync.hpp"
#include "core/account.hpp"
#include "core/base64.hpp"
#include "core/kdf.hpp"
#include "core/keys.hpp"
#include "core/secret_text.hpp"

namespace corvellan::client {
namespace {

core::SecretText new_token_secret() {
  const core::SymmetricKey raw = core::random_key();
  // The secret is the URL-safe Base64 text of a fresh random key's bytes.
  return core::SecretText::take(core::base64_url_encode(raw.bytes()));
}

// Only what the server receives is kept; the account's secret key and
// auth_key go with the rest of the created keys at once.
core::NewAccountKeys new_account_keys(std::string_view secret) {
  // A CoreError from key creation comes out as ClientError Crypto through with_crypto.
  return with_crypto(
      [&] { return core::create_account_keys(secret, core::token_kdf_params()).new_keys; });
}

}  // namespace

NewServiceAccount create_service_account(Client& client, std::string_view name) {
  const core::SecretText secret = new_token_secret();
  core::JsonValue body = service_account_body(new_account_keys(secret.view()), name);
  ServiceAccount account = read_service_account(
      session_request(client, Method::Post, "/v1/service-accounts", std::move(body)));
  // The token joins the server-assigned id with the secret; once secret goes out of scope this
  // text is its only copy.
  core::SecretText token = core::SecretText::take(format_api_token(account.id, secret.view()));
  return NewServiceAccount{std::move(account), std::move(token)};
}

std::vector<ServiceAccount> list_service_accounts(Client& client) {
  const core::JsonValue reply = session_request(client, Method::Get, "/v1/service-accounts");
  return service_accounts_from_json(wrapper_member(reply, "service_accounts"));
}

std::vector<core::Uuid> revoke_service_account(Client& client, const core::Uuid& account_id) {
  const core::JsonValue reply =
      session_request(client, Method::Delete, "/v1/service-accounts/" + account_id.to_string());
  const std::vector<core::Uuid> vault_ids = uuids_from_json(wrapper_member(reply, "vault_ids"));
  // Syncing before the vault lookups makes the stored roles and rows match the server after the
  // deletion.
  sync(client);
  std::vector<core::Uuid> not_rotated;
  for (const core::Uuid& vault_id : vault_ids) {
    const std::optional<VaultRow> row =
        with_storage([&] { return client.store().get_vault(vault_id); });
    // A vault that is absent from the store, or held with a role other than "owner" or "admin", is
    // returned instead of rotated.
    if (row && may_rotate(row->role)) {
      // A failed rotation throws, so later vaults are not visited and no list is returned.
      rotate_vault_key(client, vault_id);
    } else {
      not_rotated.push_back(vault_id);
    }
  }
  return not_rotated;
}

}  // namespace corvellan::client
