/*
 * Writes items to the server and mirrors accepted writes into the local store, and imports item
 * lists while skipping duplicates. save_item seals an item under its vault's key, PUTs it with the
 * stored revision as base, and stores the blob with the server's revision only after the reply is
 * read. A Conflict runs reload_after_conflict, which syncs and hands the original conflict back.
 * import_items syncs, gathers the MatchKeys of the vault's items that open, then saves each new
 * item in list order.
 */
#include "client/writes.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>

#include "client/crypto_step.hpp"
#include "client/records.hpp"
#include "client/request.hpp"
#include "client/storage.hpp"
#include "client/sync.hpp"
#include "client/unicode_case.hpp"
#include "client/unicode_space.hpp"
#include "client/views.hpp"
#include "core/crypto.hpp"

namespace corvellan::client {
namespace {

// Kind-specific part of a MatchKey. Example: an Rdp item with host "Srv", port 3389 and user "Bob"
// gives "srv:3389/bob". An ApiKey endpoint is compared as given, without lower-casing; a Note adds
// an empty detail.
struct MatchDetail {
  std::string operator()(const core::ItemData::Login& login) const {
    return unicode_lowercase(login.username);
  }
  std::string operator()(const core::ItemData::Rdp& rdp) const {
    return unicode_lowercase(rdp.host) + ":" + std::to_string(rdp.port) + "/" +
           unicode_lowercase(rdp.username);
  }
  std::string operator()(const core::ItemData::ApiKey& api_key) const {
    return api_key.endpoint.value_or(std::string());
  }
  std::string operator()(const core::ItemData::Note&) const { return std::string(); }
};

std::string item_path(const core::Uuid& vault_id, const core::Uuid& item_id) {
  return "/v1/vaults/" + vault_id.to_string() + "/items/" + item_id.to_string();
}

using KnownKeys = std::unordered_set<MatchKey, MatchKeyHash>;

// The keys of the vault's items that open; an item that does not open
// neither blocks nor matches anything.
KnownKeys known_keys(const Client& client, const core::Uuid& vault_id) {
  KnownKeys known;
  // item_list also lists unreadable items; opening each one again here makes those fail with a
  // Crypto error and be left out.
  for (const ItemSummary& summary : item_list(client, vault_id)) {
    try {
      known.insert(match_key(open_item_of(client, vault_id, summary.id).item));
    } catch (const ClientError& error) {
      // Only Crypto errors are swallowed; storage, Locked or NotFound errors end the import before
      // anything is sent.
      if (error.kind() != ClientError::Kind::Crypto) {
        throw;
      }
    }
  }
  return known;
}

}  // namespace

std::size_t MatchKeyHash::operator()(const MatchKey& key) const noexcept {
  const std::hash<std::string> hash;
  // Starts from the kind's hash and folds in name, then detail; each step mixes in the running
  // seed, so the order of the fields matters.
  std::size_t seed = hash(key.kind);
  for (const std::string* text : {&key.name, &key.detail}) {
    seed ^= hash(*text) + 0x9e3779b97f4a7c15u + (seed << 6) + (seed >> 2);
  }
  return seed;
}

MatchKey match_key(const core::Item& item) {
  // Trimming before lower-casing makes " Mail " and "mail" the same name.
  return MatchKey{std::string(item.data.tag()), unicode_lowercase(trim_unicode_space(item.name)),
                  std::visit(MatchDetail{}, item.data.value)};
}

core::Uuid save_item(Client& client, const core::Uuid& vault_id,
                     const std::optional<core::Uuid>& item_id, core::Item item) {
  const VaultRow row = vault_row(client, vault_id);
  core::Uuid id;
  std::int64_t base_revision = 0;
  core::Bytes blob;
  {
    // The key is wiped when this scope ends, on every path.
    const core::SymmetricKey key = vault_key(client.session(), row);
    // The id is fixed before sealing because seal_item binds it into the blob's associated data.
    id = item_id.value_or(core::Uuid::random_v4());
    const std::optional<ItemRow> stored =
        with_storage([&] { return client.store().get_item(vault_id, id); });
    // Base revision 0 is sent for an id with no stored row.
    base_revision = stored ? stored->revision : 0;
    blob = with_crypto([&] { return core::seal_item(key, vault_id, id, item); });
  }

  core::JsonValue reply;
  try {
    reply = session_request(client, Method::Put, item_path(vault_id, id),
                            item_write_body(base_revision, blob, row.key_version));
  } catch (const ClientError& error) {
    if (error.kind() == ClientError::Kind::Conflict) {
      // The reload refreshes local state; the error thrown is still the original Conflict.
      throw reload_after_conflict(client, error);
    }
    throw;
  }
  const ApiWrite written = read_api_write(reply);
  // Stored only after read_api_write accepted the reply, with the server's new revision and the
  // exact blob that was sent.
  with_storage([&] { client.store().put_item(vault_id, id, written.revision, blob); });
  return id;
}

ClientError reload_after_conflict(Client& client, const ClientError& conflict) {
  try {
    sync(client);
  } catch (const ClientError&) {
    // The conflict is what the user must hear about, whatever the reload did.
  }
  return conflict;
}

ImportOutcome import_items(Client& client, const core::Uuid& vault_id,
                           std::vector<core::Item> items) {
  // Syncing first lets the duplicate check see the server's current items.
  sync(client);
  KnownKeys known = known_keys(client, vault_id);
  ImportOutcome outcome;
  for (core::Item& item : items) {
    // insert both tests and records the key, so a second equal item in the same list is skipped as
    // well.
    if (!known.insert(match_key(item)).second) {
      outcome.skipped.push_back(std::move(item.name));
      continue;
    }
    // A failing save propagates; items saved before it stay saved.
    save_item(client, vault_id, std::nullopt, std::move(item));
    ++outcome.imported;
  }
  return outcome;
}

}  // namespace corvellan::client
