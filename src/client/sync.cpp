#include "client/sync.hpp"

#include <optional>
#include <string>
#include <vector>

#include "client/error.hpp"
#include "client/records.hpp"
#include "client/request.hpp"
#include "client/storage.hpp"
#include "core/base64.hpp"

namespace corvellan::client {
namespace {

std::vector<VaultRow> vault_rows(std::vector<ApiVault> vaults) {
  std::vector<VaultRow> rows;
  rows.reserve(vaults.size());
  for (ApiVault& vault : vaults) {
    rows.push_back(VaultRow{vault.id, std::move(vault.meta), std::move(vault.wrapped_key),
                            std::move(vault.role), vault.key_version, 0});
  }
  return rows;
}

std::string items_path(const VaultRow& vault) {
  return "/v1/vaults/" + vault.id.to_string() + "/items?since=" + std::to_string(vault.cursor);
}

// The vault's item listing, or none when the server answers 404.
std::optional<core::JsonValue> fetch_items(Client& client, const VaultRow& vault) {
  try {
    return session_request(client, Method::Get, items_path(vault));
  } catch (const ClientError& error) {
    if (error.kind() == ClientError::Kind::NotFound) {
      return std::nullopt;
    }
    throw;
  }
}

std::vector<ItemChange> item_changes(const std::vector<ApiItem>& items) {
  std::vector<ItemChange> changes;
  changes.reserve(items.size());
  for (const ApiItem& item : items) {
    ItemChange change{item.id, item.revision, std::nullopt};
    if (item.blob) {
      try {
        change.blob = core::base64_decode(*item.blob);
      } catch (const core::Base64Error&) {
        throw ClientError::unexpected_response();
      }
    }
    changes.push_back(std::move(change));
  }
  return changes;
}

}  // namespace

void sync(Client& client) {
  const core::JsonValue listing = session_request(client, Method::Get, "/v1/vaults");
  const std::vector<VaultRow> rows = vault_rows(read_api_vaults(wrapper_member(listing, "vaults")));
  Store& store = client.store();
  with_storage([&] { store.replace_vaults(rows); });
  const std::vector<VaultRow> work = with_storage([&] { return store.list_vaults(); });

  for (const VaultRow& vault : work) {
    const std::optional<core::JsonValue> reply = fetch_items(client, vault);
    if (!reply) {
      continue;
    }
    const ApiItems batch = read_api_items(*reply);
    // A batch sealed under another key version waits until the vault list
    // shows that version and the vault is fetched again from the start.
    if (batch.key_version != vault.key_version) {
      continue;
    }
    const std::vector<ItemChange> changes = item_changes(batch.items);
    with_storage([&] { store.apply_item_changes(vault.id, changes, batch.seq); });
  }
}

}  // namespace corvellan::client
