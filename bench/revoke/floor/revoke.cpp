/*
 * Finds a service account by name, deletes it and rotates the keys of the vaults the deletion
 * reports. The token list and the DELETE reply are scanned only for the fields needed. After one
 * sync, each reported vault that is stored with an owner or admin role is rotated, and the others
 * are passed over.
 */
#include "revoke.hpp"

#include <optional>
#include <string>
#include <vector>

#include "floor/text.hpp"
#include "rotate.hpp"

namespace corvellan::bench::floor {
namespace {

// The id of the first service account named `name`.
std::string account_id(std::string_view reply, std::string_view name) {
  std::string found;
  JsonScan(reply).array_member("service_accounts", [&](JsonScan& account) {
    std::string_view id;
    bool named = false;
    account.object([&](std::string_view field, JsonScan& value) {
      if (field == "id") {
        id = value.raw_string();
      } else if (field == "name") {
        named = value.string() == name;
      } else {
        value.skip();
      }
    });
    // Only the first matching account counts. The id is kept even when "name" comes after "id" in
    // the object.
    if (named && found.empty()) {
      found = id;
    }
  });
  if (found.empty()) {
    fail("no token of that name");
  }
  return found;
}

std::vector<std::string> vault_ids(std::string_view reply) {
  std::vector<std::string> ids;
  JsonScan(reply).array_member("vault_ids",
                               [&](JsonScan& id) { ids.emplace_back(id.raw_string()); });
  return ids;
}

}  // namespace

void revoke_token(Http& http, const Session& session, Store& store, std::string_view name) {
  const std::string id =
      account_id(http.send("GET", "/v1/service-accounts", &session.token, nullptr), name);
  const std::vector<std::string> revoked =
      vault_ids(http.send("DELETE", "/v1/service-accounts/" + id, &session.token, nullptr));
  // This sync runs after the DELETE, so the roles checked below come from the vault list as it
  // stands after the deletion.
  sync(http, session, store);
  for (const std::string& vault_id : revoked) {
    const std::optional<VaultRow> row = vault_row(store, vault_id);
    if (row && (row->role == "owner" || row->role == "admin")) {
      rotate_vault(http, session, store, vault_id);
    }
  }
}

}  // namespace corvellan::bench::floor
