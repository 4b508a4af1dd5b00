/*
 * Holds the floor program's state in a SQLite database that lives only in memory. Statement wraps
 * one prepared statement: bind values, step through rows, read columns. Store opens the connection
 * and creates the profile, vaults and items tables. Every SQLite error ends the program with
 * SQLite's message.
 */
#include "store.hpp"

namespace corvellan::bench::floor {
namespace {

// The CHECK on profile.id keeps that table to a single row. Items are keyed by vault and item id
// together, so the same item id can appear in different vaults.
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

}  // namespace

Statement::Statement(sqlite3* db, const char* sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) {
    fail(sqlite3_errmsg(db));
  }
}

Statement::~Statement() {
  sqlite3_finalize(statement_);
}

void Statement::text(int index, std::string_view value) {
  // SQLITE_STATIC means SQLite keeps only the pointer, so the bound text or blob must stay alive
  // until the statement is stepped or rebound.
  sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8);
}

void Statement::blob(int index, ByteView value) {
  sqlite3_bind_blob64(statement_, index, value.data(), value.size(), SQLITE_STATIC);
}

void Statement::integer(int index, std::int64_t value) {
  sqlite3_bind_int64(statement_, index, value);
}

void Statement::null(int index) {
  sqlite3_bind_null(statement_, index);
}

bool Statement::step() {
  const int rc = sqlite3_step(statement_);
  // Any result other than a row or completion ends the program, so callers see only true for a row
  // and false for done.
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    fail(sqlite3_errmsg(db_));
  }
  return rc == SQLITE_ROW;
}

void Statement::run() {
  while (step()) {
  }
  // The reset lets the statement run again. The bindings are kept until they are replaced.
  sqlite3_reset(statement_);
}

std::string_view Statement::column_text(int index) {
  // The view points into SQLite's memory and stays valid only until the next step, reset or
  // finalize.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
  return {text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, index))};
}

ByteView Statement::column_blob(int index) {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, index));
  return {data, static_cast<std::size_t>(sqlite3_column_bytes(statement_, index))};
}

std::int64_t Statement::column_integer(int index) {
  return sqlite3_column_int64(statement_, index);
}

Store::Store() {
  sqlite3* db = nullptr;
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(":memory:", &db, flags, nullptr);
  // The handle is stored before the result is checked, so it is closed even when opening fails.
  db_.reset(db);
  if (rc != SQLITE_OK) {
    fail("sqlite3_open_v2");
  }
  sqlite3_extended_result_codes(db, 1);
  // A locked database is retried for up to 5000 ms before a call reports busy.
  sqlite3_busy_timeout(db, 5000);
  execute(kSchema);
}

void Store::execute(const char* sql) {
  if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    fail(sqlite3_errmsg(db_.get()));
  }
}

}  // namespace corvellan::bench::floor
