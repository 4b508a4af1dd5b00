#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "floor.hpp"

// The command's in-memory store: its schema and statement texts over a thin
// hold of SQLite's handles.

namespace corvellan::bench::floor {

inline constexpr const char* kSaveProfile =
    "INSERT INTO profile (id, json) VALUES (1, ?1) ON CONFLICT (id) DO UPDATE SET json = "
    "excluded.json";
inline constexpr const char* kVaultVersions = "SELECT id, key_version FROM vaults";
inline constexpr const char* kInsertVault =
    "INSERT INTO vaults (id, meta, wrapped_key, role, key_version) VALUES (?1, ?2, ?3, ?4, ?5)";
inline constexpr const char* kReplaceVault =
    "UPDATE vaults SET meta = ?2, wrapped_key = ?3, role = ?4, key_version = ?5, cursor = 0\n"
    "                         WHERE id = ?1";
inline constexpr const char* kDeleteVaultItems = "DELETE FROM items WHERE vault_id = ?1";
inline constexpr const char* kUpdateVault =
    "UPDATE vaults SET meta = ?2, wrapped_key = ?3, role = ?4 WHERE id = ?1";
inline constexpr const char* kDeleteVault = "DELETE FROM vaults WHERE id = ?1";
inline constexpr const char* kDeleteItem = "DELETE FROM items WHERE vault_id = ?1 AND id = ?2";
inline constexpr const char* kUpsertItem =
    "INSERT INTO items (vault_id, id, revision, blob) VALUES (?1, ?2, ?3, ?4)\n"
    "         ON CONFLICT (vault_id, id) DO UPDATE SET revision = excluded.revision, blob = "
    "excluded.blob";
inline constexpr const char* kSetCursor = "UPDATE vaults SET cursor = ?2 WHERE id = ?1";
inline constexpr const char* kListItems =
    "SELECT vault_id, id, revision, blob FROM items WHERE ?1 IS NULL OR vault_id = ?1";
inline constexpr const char* kGetVault =
    "SELECT id, meta, wrapped_key, role, key_version, cursor FROM vaults WHERE id = ?1";
inline constexpr const char* kListVaults =
    "SELECT id, meta, wrapped_key, role, key_version, cursor FROM vaults";

class Statement {
 public:
  Statement(sqlite3* db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Bound without a copy: the caller keeps the bytes until the next step.
  void text(int index, std::string_view value);
  void blob(int index, ByteView value);
  void integer(int index, std::int64_t value);
  void null(int index);

  // Whether a row is there; any error ends the program.
  bool step();
  // Steps to the end and resets, for the next binding.
  void run();

  // Views into SQLite's buffers, valid until the next step.
  std::string_view column_text(int index);
  ByteView column_blob(int index);
  std::int64_t column_integer(int index);

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

// A fresh in-memory database opened as the command opens its own, with the
// command's schema.
class Store {
 public:
  Store();
  sqlite3* db() const { return db_.get(); }
  void execute(const char* sql);

 private:
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
  };
  std::unique_ptr<sqlite3, Close> db_;
};

}  // namespace corvellan::bench::floor
