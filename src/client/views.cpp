/*
 * Builds decrypted, sorted views of the locally stored vaults and items: vault names, item
 * summaries, single opened items and one-time codes. Each call reads rows through client.store()
 * inside with_storage. It unwraps a vault's key from the row's wrapped_key with the session key
 * pair through vault_key, and opens sealed blobs inside with_crypto. Without a session,
 * require_session or vault_key throws Locked. Lists are ordered by sort_by_name, which gives the
 * order of lowercase_less but lower-cases each name only once.
 */
#include "client/views.hpp"

#include <algorithm>
#include <cstddef>
#include <map>
#include <type_traits>
#include <utility>
#include <variant>

#include "client/crypto_step.hpp"
#include "client/error.hpp"
#include "client/storage.hpp"
#include "client/unicode_case.hpp"
#include "core/crypto.hpp"
#include "core/error.hpp"

namespace corvellan::client {
namespace {

// Name and type shown for an item whose blob does not open, so the list still holds a row for it.
constexpr std::string_view kUnreadableName = "(unreadable item)";
constexpr std::string_view kUnreadableType = "unreadable";

// Returns the unlocked session; a client with none throws ClientError::locked before any store
// read.
const Session& require_session(const Client& client) {
  const Session* session = client.session();
  if (session == nullptr) {
    throw ClientError::locked();
  }
  return *session;
}

// Stable sort by lowercase_less on `name`. Each name is lower-cased once, not
// once per comparison, so long lists stay cheap; the order is the same.
template <typename Summary>
void sort_by_name(std::vector<Summary>& list) {
  // Pairs of (lower-cased name, original index). Example: names "b", "A", "a" give ("b",0),
  // ("a",1), ("a",2); the stable sort keeps index 1 before 2, so the result is "A", "a", "b".
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    keys.emplace_back(unicode_lowercase(list[i].name), i);
  }
  // std::string compares its chars as unsigned bytes, the shorter prefix first.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Summary> sorted;
  sorted.reserve(list.size());
  for (const auto& key : keys) {
    // Each index occurs once, so every element is moved out exactly once before the list is
    // replaced whole.
    sorted.push_back(std::move(list[key.second]));
  }
  list = std::move(sorted);
}

// Keeps the row's id and vault id so the item can still be found; subtitle, tags and urls stay
// empty.
ItemSummary unreadable_summary(const ItemRowView& row) {
  return ItemSummary{
      row.id, row.vault_id, std::string(kUnreadableName), std::string(kUnreadableType), {}, {}, {}};
}

// Gives "username@host"; an empty username still yields "@host".
std::string rdp_subtitle(const core::ItemData::Rdp& rdp) {
  std::string subtitle;
  subtitle.reserve(rdp.username.size() + 1 + rdp.host.size());
  subtitle += rdp.username;
  subtitle += '@';
  subtitle += rdp.host;
  return subtitle;
}

}  // namespace

VaultRow vault_row(const Client& client, const core::Uuid& vault_id) {
  // A missing row throws NotFound; no session is needed here, so this works while locked.
  std::optional<VaultRow> row = with_storage([&] { return client.store().get_vault(vault_id); });
  if (!row) {
    throw ClientError::not_found();
  }
  return std::move(*row);
}

core::SymmetricKey vault_key(const Session* session, const VaultRow& row) {
  if (session == nullptr) {
    throw ClientError::locked();
  }
  // Locked is checked before any unwrap; an unwrap failure goes through with_crypto.
  return with_crypto([&] { return core::unwrap_key(row.wrapped_key, session->keys.key_pair); });
}

std::vector<VaultSummary> vault_list(const Client& client) {
  const Session& session = require_session(client);
  std::vector<VaultRow> rows = with_storage([&] { return client.store().list_vaults(); });
  std::vector<VaultSummary> vaults;
  vaults.reserve(rows.size());
  for (VaultRow& row : rows) {
    // Nothing catches here: a vault whose key or meta does not open ends the whole list with that
    // error instead of being skipped.
    const core::SymmetricKey key = vault_key(&session, row);
    core::VaultMeta meta =
        with_crypto([&] { return core::open_vault_meta(key, row.id, row.meta); });
    vaults.push_back(VaultSummary{row.id, std::move(meta.name), std::move(row.role)});
  }
  sort_by_name(vaults);
  return vaults;
}

std::vector<ItemSummary> item_list(const Client& client,
                                   const std::optional<core::Uuid>& vault_id) {
  const Session& session = require_session(client);
  std::vector<VaultRow> vaults = with_storage([&] { return client.store().list_vaults(); });
  // Every stored vault's key, filter or not: one that does not unwrap fails
  // the list. The keys are wiped when the map goes, on every path.
  std::map<core::Uuid, core::SymmetricKey> keys;
  for (const VaultRow& row : vaults) {
    keys.insert_or_assign(row.id, vault_key(&session, row));
  }
  // Each item is opened where the store keeps its blob; no copy of them all.
  std::vector<ItemSummary> items;
  with_storage([&] {
    client.store().visit_items(vault_id, [&](const ItemRowView& row) {
      const auto key = keys.find(row.vault_id);
      // An item whose vault has no stored row gets no key and is left out, not listed as
      // unreadable.
      if (key == keys.end()) {
        return;
      }
      try {
        items.push_back(item_summary(core::open_item(key->second, row.vault_id, row.id, row.blob),
                                     row.id, row.vault_id));
      } catch (const core::CoreError&) {
        items.push_back(unreadable_summary(row));
      }
    });
  });
  sort_by_name(items);
  return items;
}

ItemSummary item_summary(core::Item item, const core::Uuid& item_id, const core::Uuid& vault_id) {
  // The kind's tag becomes item_type; subtitle and urls start empty and are filled below by kind.
  ItemSummary summary{item_id,
                      vault_id,
                      std::move(item.name),
                      std::string(item.data.tag()),
                      {},
                      std::move(item.tags),
                      {}};
  // Login gives its username and URLs, Rdp "username@host", ApiKey its endpoint or empty text;
  // every other kind keeps an empty subtitle. Moving out of `kind` works because `item` is owned
  // by this call.
  std::visit(
      [&summary](auto& kind) {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, core::ItemData::Login>) {
          summary.subtitle = std::move(kind.username);
          summary.urls = std::move(kind.urls);
        } else if constexpr (std::is_same_v<Kind, core::ItemData::Rdp>) {
          summary.subtitle = rdp_subtitle(kind);
        } else if constexpr (std::is_same_v<Kind, core::ItemData::ApiKey>) {
          summary.subtitle = kind.endpoint.value_or(std::string());
        }
      },
      item.data.value);
  return summary;
}

// Checks run in order: vault row (NotFound), item row (NotFound), then session and key (Locked or
// a crypto error), so a missing vault is reported even while locked.
ItemView open_item_of(const Client& client, const core::Uuid& vault_id, const core::Uuid& item_id) {
  const VaultRow row = vault_row(client, vault_id);
  std::optional<ItemRow> item_row =
      with_storage([&] { return client.store().get_item(vault_id, item_id); });
  if (!item_row) {
    throw ClientError::not_found();
  }
  const core::SymmetricKey key = vault_key(client.session(), row);
  // The revision comes from the stored row, not from the decrypted blob.
  return ItemView{item_id, vault_id, item_row->revision, with_crypto([&] {
                    return core::open_item(key, vault_id, item_id, item_row->blob);
                  })};
}

core::TotpNow item_totp_now(const Client& client, const core::Uuid& vault_id,
                            const core::Uuid& item_id) {
  const ItemView view = open_item_of(client, vault_id, item_id);
  // get_if gives null for every kind but Login.
  const auto* login = std::get_if<core::ItemData::Login>(&view.item.data.value);
  if (login == nullptr || !login->totp) {
    throw ClientError::not_found();
  }
  return with_crypto([&] { return core::totp_code_now(*login->totp); });
}

// Lower-cases both texts on every call; sort_by_name reaches the same order with one lower-casing
// per name.
bool lowercase_less(std::string_view a, std::string_view b) {
  return unicode_lowercase(a) < unicode_lowercase(b);
}

}  // namespace corvellan::client
