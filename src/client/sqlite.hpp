#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/store_error.hpp"
#include "core/bytes.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace corvellan::client::sqlite {

// One SQLite connection, closed when destroyed. Every failure is thrown as a
// StoreError carrying the connection's extended result code and message.
class Connection {
 public:
  // A private in-memory database, extended result codes on, busy timeout 5 s.
  // It has no SQLite mutex: a connection belongs to one thread.
  static Connection open_in_memory();

  // Runs every statement of `sql` in turn; the first failure stops the rest.
  void execute(std::string_view sql) const;

  // Like execute, for clean-up paths: reports failure as false instead.
  bool try_execute(const char* sql) const noexcept;

  // False while a transaction is open.
  bool autocommit() const;

  sqlite3* handle() const { return db_.get(); }

  // The connection's current error as a StoreError.
  StoreError last_error() const;

 private:
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  explicit Connection(sqlite3* db) : db_(db) {}

  std::unique_ptr<sqlite3, Closer> db_;
};

// An open transaction ("BEGIN DEFERRED"). Unless commit() succeeds, the
// destructor sends "ROLLBACK" when the connection is still inside the
// transaction, ignoring a failure of that rollback itself.
class Transaction {
 public:
  explicit Transaction(const Connection& connection);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  void commit();

 private:
  const Connection& connection_;
};

// A prepared statement, finalised when destroyed. Parameters are bound by
// position (1 first); columns are read strictly by their declared kind and a
// value of another kind fails as a conversion error naming the column.
class Statement {
 public:
  Statement(const Connection& connection, std::string_view sql);

  void bind_text(int index, std::string_view text);
  // Empty bytes bind as a zero-length BLOB, never as NULL.
  void bind_blob(int index, core::ByteView bytes);
  void bind_int64(int index, std::int64_t value);
  void bind_null(int index);

  // True when a row is ready, false when the statement is done.
  bool step();
  // Back to before the first step, for another run with new bindings.
  void reset();

  std::string column_text(int index) const;
  core::Bytes column_blob(int index) const;
  // The column's bytes where SQLite keeps them, valid until the next step.
  core::ByteView column_blob_view(int index) const;
  std::int64_t column_int64(int index) const;
  std::int32_t column_int32(int index) const;

  // A conversion error naming column `index` and what went wrong.
  StoreError conversion_error(int index, std::string_view problem) const;

 private:
  struct Finalizer {
    void operator()(sqlite3_stmt* stmt) const;
  };

  void check_bind(int rc) const;
  void expect_type(int index, int type, std::string_view problem) const;

  const Connection* connection_;
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

// One statement text that an operation runs row after row: prepared at its
// first use, reset for every later one, finalised when this goes, so that it
// never outlives the operation.
class ReusedStatement {
 public:
  ReusedStatement(const Connection& connection, std::string_view sql)
      : connection_(&connection), sql_(sql) {}

  // The statement, ready for a new set of bindings.
  Statement& next();

 private:
  const Connection* connection_;
  std::string_view sql_;
  std::optional<Statement> statement_;
};

}  // namespace corvellan::client::sqlite
