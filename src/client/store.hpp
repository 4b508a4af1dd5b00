#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/profile.hpp"
#include "client/sqlite.hpp"
#include "core/bytes.hpp"
#include "core/uuid.hpp"

namespace corvellan::client {

// One row of `vaults`; also the input of replace_vaults, which never writes
// its `cursor`.
struct VaultRow {
  core::Uuid id;
  core::Bytes meta;
  core::Bytes wrapped_key;
  std::string role;
  std::int32_t key_version = 0;
  std::int64_t cursor = 0;

  bool operator==(const VaultRow&) const = default;
};

// One row of `items`.
struct ItemRow {
  core::Uuid vault_id;
  core::Uuid id;
  std::int64_t revision = 0;
  core::Bytes blob;

  bool operator==(const ItemRow&) const = default;
};

// One row of `items` as the store holds it: the blob is a view into the
// database, valid only while the row is handed over.
struct ItemRowView {
  core::Uuid vault_id;
  core::Uuid id;
  std::int64_t revision = 0;
  core::ByteView blob;
};

// One entry of a sync batch; no blob means the server deleted the item.
struct ItemChange {
  core::Uuid id;
  std::int64_t revision = 0;
  std::optional<core::Bytes> blob;
};

// The run's private in-memory database of the signed-in account's profile,
// vaults and items (all still sealed). Every operation throws the first
// StoreError it meets.
//
// The program runs on one thread, so the Store carries no lock: it must not
// be shared between threads (its connection has no SQLite mutex either).
class Store {
 public:
  static Store open_in_memory();

  void save_profile(const Profile& profile);
  // No row, or a row that does not read as a Profile, gives no profile.
  std::optional<Profile> load_profile() const;
  // Empties the three tables, each on its own (not atomic).
  void clear_store();

  // Makes `vaults` equal to the list in one transaction: new vaults start at
  // cursor 0; a changed key version resets the cursor and drops the vault's
  // items; vaults no longer listed go with their items.
  void replace_vaults(std::span<const VaultRow> vaults);
  // One batch of one vault and its new cursor, in one transaction.
  void apply_item_changes(const core::Uuid& vault_id, std::span<const ItemChange> changes,
                          std::int64_t cursor);
  // Stores one item outside any transaction; the vault's cursor stays.
  void put_item(const core::Uuid& vault_id, const core::Uuid& item_id, std::int64_t revision,
                core::ByteView blob);

  std::optional<ItemRow> get_item(const core::Uuid& vault_id, const core::Uuid& item_id) const;
  // Every item when no vault is given; rows in no particular order.
  std::vector<ItemRow> list_items(const std::optional<core::Uuid>& vault_id) const;
  // The rows of list_items, each handed to `visit` in turn without copying its
  // blob; a row that does not read ends it with its error. `visit` must not
  // use the Store.
  void visit_items(const std::optional<core::Uuid>& vault_id,
                   const std::function<void(const ItemRowView&)>& visit) const;
  std::optional<VaultRow> get_vault(const core::Uuid& vault_id) const;
  std::vector<VaultRow> list_vaults() const;

 private:
  friend struct StoreAccess;

  explicit Store(sqlite::Connection db) : db_(std::move(db)) {}

  sqlite::Connection db_;
};

}  // namespace corvellan::client
