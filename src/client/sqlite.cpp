/*
 * Thin RAII wrappers over the SQLite C API that report failures as StoreError. Connection owns a
 * database handle that Closer closes, runs SQL that may hold several statements, and builds errors
 * from extended result codes. Transaction begins on construction and rolls back in its destructor
 * unless a commit has ended it. Statement prepares one statement, binds parameters, steps and
 * reads columns with strict type checks; ReusedStatement prepares on first use and resets on each
 * later one. Transactions and statements refer to their Connection, which must outlive them.
 */
#include "client/sqlite.hpp"

#include <sqlite3.h>

#include <limits>

#include "core/utf8.hpp"

namespace corvellan::client::sqlite {
namespace {

// While the database is locked, SQLite retries for up to 5000 ms before returning SQLITE_BUSY.
constexpr int kBusyTimeoutMs = 5000;

}  // namespace

void Connection::Closer::operator()(sqlite3* db) const {
  // The v2 close defers the actual closing until every statement of the handle is finalized.
  sqlite3_close_v2(db);
}

Connection Connection::open_in_memory() {
  sqlite3* raw = nullptr;
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(":memory:", &raw, flags, nullptr);
  // A null handle means SQLite could not even allocate one, so only the result code can describe
  // the failure.
  if (raw == nullptr) {
    throw StoreError::sqlite(rc, sqlite3_errstr(rc));
  }
  // Wrapping the handle before checking rc makes it close on the throw.
  Connection connection(raw);
  if (rc != SQLITE_OK) {
    throw connection.last_error();
  }
  // Extended codes make last_error report, for example, a unique-constraint failure rather than a
  // plain constraint error.
  sqlite3_extended_result_codes(raw, 1);
  if (sqlite3_busy_timeout(raw, kBusyTimeoutMs) != SQLITE_OK) {
    throw connection.last_error();
  }
  return connection;
}

void Connection::execute(std::string_view sql) const {
  // Statements are prepared one at a time from the remaining text; tail points just past the
  // statement just prepared.
  const char* rest = sql.data();
  const char* const end = sql.data() + sql.size();
  while (rest < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(handle(), rest, static_cast<int>(end - rest), &raw, &tail) !=
        SQLITE_OK) {
      throw last_error();
    }
    // The statement is finalized on every exit, including a throw from step.
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(raw, &sqlite3_finalize);
    rest = tail;
    if (raw == nullptr) {
      continue;  // only white space or a comment was left
    }
    int rc = SQLITE_ROW;
    // Result rows are stepped through and discarded.
    while (rc == SQLITE_ROW) {
      rc = sqlite3_step(raw);
    }
    if (rc != SQLITE_DONE) {
      throw last_error();
    }
  }
}

bool Connection::try_execute(const char* sql) const noexcept {
  // Returns a flag instead of throwing because the Transaction destructor calls it.
  return sqlite3_exec(handle(), sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool Connection::autocommit() const {
  return sqlite3_get_autocommit(handle()) != 0;
}

StoreError Connection::last_error() const {
  return StoreError::sqlite(sqlite3_extended_errcode(handle()), sqlite3_errmsg(handle()));
}

Transaction::Transaction(const Connection& connection) : connection_(connection) {
  // DEFERRED takes no lock until the first read or write inside the transaction.
  connection_.execute("BEGIN DEFERRED");
}

Transaction::~Transaction() {
  // After a successful COMMIT autocommit is back on and nothing is rolled back; otherwise ROLLBACK
  // undoes the work, and its own failure is ignored because a destructor must not throw.
  if (!connection_.autocommit()) {
    connection_.try_execute("ROLLBACK");
  }
}

void Transaction::commit() {
  // If COMMIT fails the transaction stays open, and the destructor rolls it back.
  connection_.execute("COMMIT");
}

void Statement::Finalizer::operator()(sqlite3_stmt* stmt) const {
  sqlite3_finalize(stmt);
}

Statement::Statement(const Connection& connection, std::string_view sql)
    : connection_(&connection) {
  sqlite3_stmt* raw = nullptr;
  // Only the first statement of sql is prepared; any text after it is not run.
  if (sqlite3_prepare_v2(connection.handle(), sql.data(), static_cast<int>(sql.size()), &raw,
                         nullptr) != SQLITE_OK) {
    throw connection.last_error();
  }
  stmt_.reset(raw);
}

void Statement::check_bind(int rc) const {
  if (rc != SQLITE_OK) {
    throw connection_->last_error();
  }
}

void Statement::bind_text(int index, std::string_view text) {
  // A null pointer would bind NULL, so the empty text gets a real one.
  const char* data = text.empty() ? "" : text.data();
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive the call.
  check_bind(
      sqlite3_bind_text64(stmt_.get(), index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

void Statement::bind_blob(int index, core::ByteView bytes) {
  if (bytes.empty()) {
    // An empty view may have a null data pointer, which bind_blob would turn into NULL, so a
    // zero-length blob is bound instead.
    check_bind(sqlite3_bind_zeroblob(stmt_.get(), index, 0));
    return;
  }
  check_bind(sqlite3_bind_blob64(stmt_.get(), index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
}

void Statement::bind_int64(int index, std::int64_t value) {
  check_bind(sqlite3_bind_int64(stmt_.get(), index, value));
}

void Statement::bind_null(int index) {
  check_bind(sqlite3_bind_null(stmt_.get(), index));
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) {
    return true;
  }
  if (rc == SQLITE_DONE) {
    return false;
  }
  // Any other code, such as busy or a constraint failure, throws.
  throw connection_->last_error();
}

void Statement::reset() {
  if (sqlite3_reset(stmt_.get()) != SQLITE_OK) {
    throw connection_->last_error();
  }
}

Statement& ReusedStatement::next() {
  // The first call prepares; later calls reset the same statement, and bindings survive a reset,
  // so callers must bind every parameter again or the old values remain.
  if (statement_) {
    statement_->reset();
  } else {
    statement_.emplace(*connection_, sql_);
  }
  return *statement_;
}

StoreError Statement::conversion_error(int index, std::string_view problem) const {
  const char* name = sqlite3_column_name(stmt_.get(), index);
  std::string message = "column ";
  // The column index stands in when SQLite gives no name.
  message += name != nullptr ? name : std::to_string(index);
  message += ": ";
  message += problem;
  return StoreError::conversion(std::move(message));
}

void Statement::expect_type(int index, int type, std::string_view problem) const {
  // No type conversion is allowed: a NULL column fails every check, and an INTEGER read as text
  // throws.
  if (sqlite3_column_type(stmt_.get(), index) != type) {
    throw conversion_error(index, problem);
  }
}

std::string Statement::column_text(int index) const {
  expect_type(index, SQLITE_TEXT, "expected TEXT");
  const auto* data = sqlite3_column_text(stmt_.get(), index);
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), index));
  // The text pointer is only valid until the next step or reset, so it is copied at once.
  std::string text(reinterpret_cast<const char*>(data), size);
  if (!core::is_valid_utf8(text)) {
    throw conversion_error(index, "TEXT is not valid UTF-8");
  }
  return text;
}

core::Bytes Statement::column_blob(int index) const {
  const core::ByteView bytes = column_blob_view(index);
  return core::Bytes(bytes.begin(), bytes.end());
}

core::ByteView Statement::column_blob_view(int index) const {
  expect_type(index, SQLITE_BLOB, "expected BLOB");
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_.get(), index));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), index));
  // SQLite gives a null pointer for a zero-length blob, so an empty view is returned directly.
  if (size == 0) {
    return {};
  }
  // The view points into SQLite's memory and is valid only until the statement steps, is reset or
  // is finalized.
  return {data, size};
}

std::int64_t Statement::column_int64(int index) const {
  expect_type(index, SQLITE_INTEGER, "expected INTEGER");
  return sqlite3_column_int64(stmt_.get(), index);
}

std::int32_t Statement::column_int32(int index) const {
  const std::int64_t value = column_int64(index);
  // A value such as 2147483648 throws instead of wrapping to a negative int32.
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    throw conversion_error(index, "INTEGER out of the signed 32-bit range");
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace corvellan::client::sqlite
