#include "client/sync.hpp"

#include <optional>
#include <string>
#include <vector>

#include "client/error.hpp"
#include "client/item_listing.hpp"
#include "client/records.hpp"
#include "client/request.hpp"
#include "client/storage.hpp"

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

// The vault's item listing, or none when the server answers 404. The reply's
// text goes once it is read.
std::optional<ItemListing> fetch_items(Client& client, const VaultRow& vault) {
  std::string text;
  try {
    text = session_request_text(client, Method::Get, items_path(vault));
  } catch (const ClientError& error) {
    if (error.kind() == ClientError::Kind::NotFound) {
      return std::nullopt;
    }
    throw;
  }
  return read_item_listing(text);
}

}  // namespace

void sync(Client& client) {
  Store& store = client.store();
  {
    const std::vector<VaultRow> rows = vault_rows(api_vaults_from_json(
        wrapper_member(session_request(client, Method::Get, "/v1/vaults"), "vaults")));
    with_storage([&] { store.replace_vaults(rows); });
  }
  const std::vector<VaultRow> work = with_storage([&] { return store.list_vaults(); });

  for (const VaultRow& vault : work) {
    const std::optional<ItemListing> batch = fetch_items(client, vault);
    // A batch sealed under another key version waits until the vault list
    // shows that version and the vault is fetched again from the start.
    if (!batch || batch->key_version != vault.key_version) {
      continue;
    }
    if (batch->undecodable_blob) {
      throw ClientError::unexpected_response();
    }
    with_storage([&] { store.apply_item_changes(vault.id, batch->changes, batch->seq); });
  }
}

}  // namespace corvellan::client
