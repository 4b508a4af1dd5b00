/*
 * Keeps the profile, vault and item rows in an in-memory SQLite database whose tables kSchema
 * creates at open. Each operation prepares one of the SQL constants below, binds ids as text from
 * id_text, and steps it through run. Rows are read back by read_item_row or read_vault_row, which
 * parse the id text into UUIDs and throw a conversion error when it does not parse. replace_vaults
 * and apply_item_changes run inside a Transaction that rolls back unless commit is reached, and
 * they prepare each repeated statement once through ReusedStatement; the other writes stand alone.
 */
#include "client/store.hpp"

#include <map>
#include <utility>

namespace corvellan::client {
namespace {

using sqlite::Statement;

// The CHECK keeps profile to a single row, the one kSaveProfile always writes with id 1. items has
// no foreign key to vaults, so the Store code deletes a vault's items itself.
constexpr const char* kSchema = R"(
  CREATE TABLE IF NOT EXISTS profile (id INTEGER PRIMARY KEY CHECK (id = 1), json TEXT NOT NULL);
  CREATE TABLE IF NOT EXISTS vaults (
    id TEXT PRIMARY KEY,
    meta BLOB NOT NULL,
    wrapped_key BLOB NOT NULL,
    role TEXT NOT NULL,
    key_version INTEGER NOT NULL,
    cursor INTEGER NOT NULL DEFAULT 0
  );
  CREATE TABLE IF NOT EXISTS items (
    vault_id TEXT NOT NULL,
    id TEXT NOT NULL,
    revision INTEGER NOT NULL,
    blob BLOB NOT NULL,
    PRIMARY KEY (vault_id, id)
  );
)";

constexpr const char* kSaveProfile =
    "INSERT INTO profile (id, json) VALUES (1, ?1) ON CONFLICT (id) DO UPDATE SET json = "
    "excluded.json";
constexpr const char* kLoadProfile = "SELECT json FROM profile WHERE id = 1";
constexpr const char* kClear = "DELETE FROM profile; DELETE FROM vaults; DELETE FROM items;";
constexpr const char* kVaultVersions = "SELECT id, key_version FROM vaults";
constexpr const char* kInsertVault =
    "INSERT INTO vaults (id, meta, wrapped_key, role, key_version) VALUES (?1, ?2, ?3, ?4, ?5)";
// Setting cursor to 0 makes the next sync fetch the vault's items from the start; kUpdateVault
// leaves key_version and cursor untouched.
constexpr const char* kReplaceVault =
    "UPDATE vaults SET meta = ?2, wrapped_key = ?3, role = ?4, key_version = ?5, cursor = 0\n"
    "                         WHERE id = ?1";
constexpr const char* kDeleteVaultItems = "DELETE FROM items WHERE vault_id = ?1";
constexpr const char* kUpdateVault =
    "UPDATE vaults SET meta = ?2, wrapped_key = ?3, role = ?4 WHERE id = ?1";
constexpr const char* kDeleteVault = "DELETE FROM vaults WHERE id = ?1";
constexpr const char* kDeleteItem = "DELETE FROM items WHERE vault_id = ?1 AND id = ?2";
constexpr const char* kUpsertItem =
    "INSERT INTO items (vault_id, id, revision, blob) VALUES (?1, ?2, ?3, ?4)\n"
    "         ON CONFLICT (vault_id, id) DO UPDATE SET revision = excluded.revision, blob = "
    "excluded.blob";
constexpr const char* kSetCursor = "UPDATE vaults SET cursor = ?2 WHERE id = ?1";
constexpr const char* kGetItem =
    "SELECT vault_id, id, revision, blob FROM items WHERE vault_id = ?1 AND id = ?2";
// Binding NULL to ?1 makes the condition true for every row; binding a vault's id text limits it
// to that vault.
constexpr const char* kListItems =
    "SELECT vault_id, id, revision, blob FROM items WHERE ?1 IS NULL OR vault_id = ?1";
constexpr const char* kGetVault =
    "SELECT id, meta, wrapped_key, role, key_version, cursor FROM vaults WHERE id = ?1";
constexpr const char* kListVaults =
    "SELECT id, meta, wrapped_key, role, key_version, cursor FROM vaults";

// The stored form of every id: 36-character hyphenated lower-case text.
std::string id_text(const core::Uuid& id) {
  return id.to_string();
}

core::Uuid read_uuid_column(const Statement& row, int index) {
  const std::string text = row.column_text(index);
  std::optional<core::Uuid> id = core::Uuid::parse(text);
  if (!id) {
    throw row.conversion_error(index, "TEXT does not parse as a UUID");
  }
  return *id;
}

// Column numbers follow the SELECT lists of kGetItem and kListItems. The blob is only a view,
// which the next step may invalidate; owned copies it when the row must outlive the step.
ItemRowView read_item_row(const Statement& row) {
  ItemRowView item;
  item.vault_id = read_uuid_column(row, 0);
  item.id = read_uuid_column(row, 1);
  item.revision = row.column_int64(2);
  item.blob = row.column_blob_view(3);
  return item;
}

ItemRow owned(const ItemRowView& row) {
  return ItemRow{row.vault_id, row.id, row.revision, core::Bytes(row.blob.begin(), row.blob.end())};
}

// Column numbers follow kGetVault and kListVaults; key_version is read as 32-bit because VaultRow
// holds it as std::int32_t.
VaultRow read_vault_row(const Statement& row) {
  VaultRow vault;
  vault.id = read_uuid_column(row, 0);
  vault.meta = row.column_blob(1);
  vault.wrapped_key = row.column_blob(2);
  vault.role = row.column_text(3);
  vault.key_version = row.column_int32(4);
  vault.cursor = row.column_int64(5);
  return vault;
}

// Steps until the statement is done and discards any rows, for statements run only for their
// effect; a failing step throws out of here.
void run(Statement& statement) {
  while (statement.step()) {
  }
}

void run_with_vault_text(Statement& statement, const std::string& text) {
  statement.bind_text(1, text);
  run(statement);
}

// Binds ?1 to ?4, which kInsertVault, kReplaceVault and kUpdateVault share; the caller binds ?5
// only for the first two, which have it.
void bind_vault_columns(Statement& statement, const std::string& text, const VaultRow& vault) {
  statement.bind_text(1, text);
  statement.bind_blob(2, vault.meta);
  statement.bind_blob(3, vault.wrapped_key);
  statement.bind_text(4, vault.role);
}

// Inserts one item row, or updates the revision and blob of the row already
// there, through a statement of kUpsertItem the caller has prepared or reset.
void upsert_item(Statement& statement, const std::string& vault_text, const core::Uuid& item_id,
                 std::int64_t revision, core::ByteView blob) {
  statement.bind_text(1, vault_text);
  statement.bind_text(2, id_text(item_id));
  statement.bind_int64(3, revision);
  statement.bind_blob(4, blob);
  run(statement);
}

}  // namespace

Store Store::open_in_memory() {
  sqlite::Connection db = sqlite::Connection::open_in_memory();
  // CREATE ... IF NOT EXISTS leaves existing tables alone.
  db.execute(kSchema);
  return Store(std::move(db));
}

void Store::save_profile(const Profile& profile) {
  const std::string json = write_profile(profile);
  Statement statement(db_, kSaveProfile);
  statement.bind_text(1, json);
  run(statement);
}

std::optional<Profile> Store::load_profile() const {
  std::string json;
  {
    Statement statement(db_, kLoadProfile);
    if (!statement.step()) {
      return std::nullopt;
    }
    json = statement.column_text(0);
  }
  return read_profile(json);
}

void Store::clear_store() {
  db_.execute(kClear);
}

void Store::replace_vaults(std::span<const VaultRow> vaults) {
  sqlite::Transaction transaction(db_);

  // Keyed by the id text exactly as stored, so that a row whose id does not
  // parse is still found and removed.
  std::map<std::string, std::int32_t> stored;
  {
    Statement statement(db_, kVaultVersions);
    while (statement.step()) {
      std::string id = statement.column_text(0);
      stored[std::move(id)] = statement.column_int32(1);
    }
  }

  // Each statement is prepared once for the whole list.
  sqlite::ReusedStatement insert(db_, kInsertVault);
  sqlite::ReusedStatement replace(db_, kReplaceVault);
  sqlite::ReusedStatement update(db_, kUpdateVault);
  sqlite::ReusedStatement delete_items(db_, kDeleteVaultItems);
  sqlite::ReusedStatement delete_vault(db_, kDeleteVault);

  // Example: stored {A: 1, B: 2} and the list [A v1, B v3, C v1] give an update of A, a replace of
  // B with its items deleted, and an insert of C; nothing is left in stored, so no vault is
  // deleted. The list [A v1] alone would leave B to be deleted with its items.
  for (const VaultRow& vault : vaults) {
    const std::string text = id_text(vault.id);
    const auto found = stored.find(text);
    if (found == stored.end()) {
      Statement& statement = insert.next();
      bind_vault_columns(statement, text, vault);
      statement.bind_int64(5, vault.key_version);
      run(statement);
      continue;
    }
    const std::int32_t stored_version = found->second;
    // Erasing the match leaves in stored only the vaults the list no longer names. A second entry
    // with the same id then finds nothing and tries an insert, which the primary key rejects; that
    // throws, and the transaction rolls back.
    stored.erase(found);
    if (stored_version != vault.key_version) {
      Statement& statement = replace.next();
      bind_vault_columns(statement, text, vault);
      statement.bind_int64(5, vault.key_version);
      run(statement);
      // The items go together with the reset cursor, so the next fetch from 0 fills the vault
      // again.
      run_with_vault_text(delete_items.next(), text);
    } else {
      Statement& statement = update.next();
      bind_vault_columns(statement, text, vault);
      run(statement);
    }
  }

  for (const auto& [text, version] : stored) {
    run_with_vault_text(delete_vault.next(), text);
    run_with_vault_text(delete_items.next(), text);
  }

  // Any exception before this point leaves the Transaction destructor to roll back everything
  // above.
  transaction.commit();
}

void Store::apply_item_changes(const core::Uuid& vault_id, std::span<const ItemChange> changes,
                               std::int64_t cursor) {
  sqlite::Transaction transaction(db_);
  const std::string vault_text = id_text(vault_id);

  // Each statement is prepared once for the whole batch.
  sqlite::ReusedStatement remove(db_, kDeleteItem);
  sqlite::ReusedStatement upsert(db_, kUpsertItem);
  // Changes apply in list order, so a later change for the same item id wins; deleting an item
  // that is not stored changes nothing.
  for (const ItemChange& change : changes) {
    if (!change.blob) {
      Statement& statement = remove.next();
      statement.bind_text(1, vault_text);
      statement.bind_text(2, id_text(change.id));
      run(statement);
    } else {
      upsert_item(upsert.next(), vault_text, change.id, change.revision, *change.blob);
    }
  }

  // The cursor is written after the changes inside the same transaction, so a failure in the batch
  // leaves the old cursor. A vault id with no vaults row updates no row here, while its items are
  // still written.
  Statement set_cursor(db_, kSetCursor);
  set_cursor.bind_text(1, vault_text);
  set_cursor.bind_int64(2, cursor);
  run(set_cursor);

  transaction.commit();
}

void Store::put_item(const core::Uuid& vault_id, const core::Uuid& item_id, std::int64_t revision,
                     core::ByteView blob) {
  // No transaction: the item and the vault's cursor can disagree until the next batch.
  Statement statement(db_, kUpsertItem);
  upsert_item(statement, id_text(vault_id), item_id, revision, blob);
}

std::optional<ItemRow> Store::get_item(const core::Uuid& vault_id,
                                       const core::Uuid& item_id) const {
  Statement statement(db_, kGetItem);
  statement.bind_text(1, id_text(vault_id));
  statement.bind_text(2, id_text(item_id));
  // The primary key (vault_id, id) allows at most one row, so one step is enough.
  if (!statement.step()) {
    return std::nullopt;
  }
  return owned(read_item_row(statement));
}

std::vector<ItemRow> Store::list_items(const std::optional<core::Uuid>& vault_id) const {
  std::vector<ItemRow> items;
  // Each blob is copied while its view is still valid, before visit_items steps again.
  visit_items(vault_id, [&items](const ItemRowView& row) { items.push_back(owned(row)); });
  return items;
}

void Store::visit_items(const std::optional<core::Uuid>& vault_id,
                        const std::function<void(const ItemRowView&)>& visit) const {
  Statement statement(db_, kListItems);
  // No vault binds NULL, which kListItems turns into every row.
  if (vault_id) {
    statement.bind_text(1, id_text(*vault_id));
  } else {
    statement.bind_null(1);
  }
  while (statement.step()) {
    // The row's blob view lasts only for this call; the next step may free it.
    visit(read_item_row(statement));
  }
}

std::optional<VaultRow> Store::get_vault(const core::Uuid& vault_id) const {
  Statement statement(db_, kGetVault);
  statement.bind_text(1, id_text(vault_id));
  if (!statement.step()) {
    return std::nullopt;
  }
  return read_vault_row(statement);
}

std::vector<VaultRow> Store::list_vaults() const {
  Statement statement(db_, kListVaults);
  std::vector<VaultRow> vaults;
  while (statement.step()) {
    vaults.push_back(read_vault_row(statement));
  }
  return vaults;
}

}  // namespace corvellan::client
