#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "client/client.hpp"
#include "client/records.hpp"
#include "core/secret_text.hpp"
#include "core/uuid.hpp"

namespace corvellan::client {

// A new service account and the one copy of its token text.
struct NewServiceAccount {
  ServiceAccount account;
  core::SecretText token;
};

// Makes a random token secret, derives the account's keys from it on this
// side and creates the account on the server under `name`. The secret exists
// only in the result's token text.
NewServiceAccount create_service_account(Client& client, std::string_view name);

std::vector<ServiceAccount> list_service_accounts(Client& client);

// Deletes the account on the server, then rotates the key of every vault it
// could read where the user is "owner" or "admin". Gives the ids of the
// vaults left unrotated, in the server's order. The first failure ends it.
std::vector<core::Uuid> revoke_service_account(Client& client, const core::Uuid& account_id);

}  // namespace corvellan::client
