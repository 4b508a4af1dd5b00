/*
 * Exercises the SQLite wrapper: binding values, reading them with strict type and range checks,
 * statements reused across runs, multi-statement execution and the transaction guard. Each test
 * opens its own in-memory database, so nothing carries over between tests. A reader given the
 * wrong kind of value, or one out of range, must throw a Conversion StoreError naming the column
 * rather than coerce it. SQLite's own failures surface as Sqlite StoreErrors that carry the
 * library's result code and message.
 */
#include "client/sqlite.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <limits>
#include <ostream>
#include <string>
#include <utility>

namespace corvellan::client::sqlite {
namespace {

// typeof reports text and blob rather than null, so empty values stay distinct from NULL.
TEST(Sqlite, EmptyTextAndEmptyBlobBindAsValuesNotNull) {
  const Connection db = Connection::open_in_memory();
  Statement query(db, "SELECT typeof(?1), typeof(?2), length(?2), ?1, ?2");
  query.bind_text(1, "");
  query.bind_blob(2, core::ByteView{});
  ASSERT_TRUE(query.step());
  EXPECT_EQ(query.column_text(0), "text");
  EXPECT_EQ(query.column_text(1), "blob");
  EXPECT_EQ(query.column_int64(2), 0);
  EXPECT_EQ(query.column_text(3), "");
  EXPECT_TRUE(query.column_blob(4).empty());
  // The single-row SELECT is done on its second step.
  EXPECT_FALSE(query.step());
}

TEST(Sqlite, ValuesRoundTrip) {
  const Connection db = Connection::open_in_memory();
  Statement query(db, "SELECT ?1, ?2, ?3, ?4");
  const core::Bytes blob{0x00, 0xff, 0x41};
  query.bind_text(1, "h\xc3\xa9llo");
  query.bind_blob(2, blob);
  // The int64 minimum must survive without truncation, and the int32 maximum is read back through
  // the 32-bit reader.
  query.bind_int64(3, std::numeric_limits<std::int64_t>::min());
  query.bind_int64(4, std::numeric_limits<std::int32_t>::max());
  ASSERT_TRUE(query.step());
  EXPECT_EQ(query.column_text(0), "h\xc3\xa9llo");
  EXPECT_EQ(query.column_blob(1), blob);
  EXPECT_EQ(query.column_int64(2), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(query.column_int32(3), std::numeric_limits<std::int32_t>::max());
}

struct StrictCase {
  const char* sql;
  char reader;  // t text, b blob, i int64, w int32
};

std::ostream& operator<<(std::ostream& out, const StrictCase& c) {
  return out << c.sql << " read as " << c.reader;
}

class StrictRead : public testing::TestWithParam<StrictCase> {};

TEST_P(StrictRead, WrongKindOrRangeIsAConversionErrorNamingTheColumn) {
  const Connection db = Connection::open_in_memory();
  Statement query(db, GetParam().sql);
  ASSERT_TRUE(query.step());
  try {
    switch (GetParam().reader) {
      case 't':
        query.column_text(0);
        break;
      case 'b':
        query.column_blob(0);
        break;
      case 'i':
        query.column_int64(0);
        break;
      default:
        query.column_int32(0);
        break;
    }
    FAIL() << "read succeeded";
  } catch (const StoreError& error) {
    EXPECT_EQ(error.kind(), StoreError::Kind::Conversion);
    // rfind at position 0 checks that the message starts with the column's name.
    EXPECT_EQ(error.message().rfind("column c: ", 0), 0U) << error.message();
  }
}

// Numbers, NULL, blobs and two blobs cast to text all fail the text reader; text and NULL fail the
// blob reader; text and a real fail the int64 reader; and integers one past either end of the
// 32-bit range fail the int32 reader.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrictRead,
    testing::Values(StrictCase{"SELECT 5 AS c", 't'}, StrictCase{"SELECT NULL AS c", 't'},
                    StrictCase{"SELECT x'41' AS c", 't'},
                    StrictCase{"SELECT CAST(x'c328' AS TEXT) AS c", 't'},
                    StrictCase{"SELECT CAST(x'eda080' AS TEXT) AS c", 't'},
                    StrictCase{"SELECT 'A' AS c", 'b'}, StrictCase{"SELECT NULL AS c", 'b'},
                    StrictCase{"SELECT '5' AS c", 'i'}, StrictCase{"SELECT 1.0 AS c", 'i'},
                    StrictCase{"SELECT 2147483648 AS c", 'w'},
                    StrictCase{"SELECT -2147483649 AS c", 'w'}));

TEST(Sqlite, AReusedStatementRunsAfreshEachTimeAndIsFinalisedWithIt) {
  const Connection db = Connection::open_in_memory();
  db.execute("CREATE TABLE t (v INTEGER)");
  {
    ReusedStatement insert(db, "INSERT INTO t (v) VALUES (?1)");
    EXPECT_EQ(sqlite3_next_stmt(db.handle(), nullptr), nullptr);  // prepared at first use
    for (std::int64_t v : {3, 5, 7}) {
      // next returns the same prepared statement, ready for a new run with fresh bindings.
      Statement& statement = insert.next();
      statement.bind_int64(1, v);
      EXPECT_FALSE(statement.step());
    }
    ReusedStatement query(db, "SELECT v FROM t WHERE v > ?1");
    // A run stopped after its first row still starts again from the top.
    for (const auto& [bound, first] :
         {std::pair<std::int64_t, std::int64_t>{2, 3}, {4, 5}, {2, 3}}) {
      Statement& statement = query.next();
      statement.bind_int64(1, bound);
      ASSERT_TRUE(statement.step());
      EXPECT_EQ(statement.column_int64(0), first);
    }
    // The cached statements stay prepared while their owners are alive.
    EXPECT_NE(sqlite3_next_stmt(db.handle(), nullptr), nullptr);
  }
  // Destroying both ReusedStatements finalised their statements, so none is left open on the
  // connection.
  EXPECT_EQ(sqlite3_next_stmt(db.handle(), nullptr), nullptr);
  Statement count(db, "SELECT count(*) FROM t");
  ASSERT_TRUE(count.step());
  EXPECT_EQ(count.column_int64(0), 3);
}

TEST(Sqlite, ExecuteStopsAtTheFirstFailureAndKeepsEarlierStatements) {
  const Connection db = Connection::open_in_memory();
  db.execute("CREATE TABLE t (x INTEGER NOT NULL);");
  try {
    // The second insert breaks NOT NULL. The first row stays and the third statement never runs,
    // so only 1 remains.
    db.execute("INSERT INTO t VALUES (1); INSERT INTO t VALUES (NULL); INSERT INTO t VALUES (3);");
    FAIL() << "batch succeeded";
  } catch (const StoreError& error) {
    EXPECT_EQ(error.kind(), StoreError::Kind::Sqlite);
    EXPECT_EQ(error.code(), SQLITE_CONSTRAINT_NOTNULL);
    EXPECT_EQ(error.message(), "NOT NULL constraint failed: t.x");
  }
  Statement rows(db, "SELECT group_concat(x) FROM t");
  ASSERT_TRUE(rows.step());
  EXPECT_EQ(rows.column_text(0), "1");
}

TEST(Sqlite, PrepareFailureCarriesSqliteMessage) {
  const Connection db = Connection::open_in_memory();
  try {
    Statement bad(db, "SELECT * FROM missing");
    FAIL() << "prepared";
  } catch (const StoreError& error) {
    EXPECT_EQ(error.kind(), StoreError::Kind::Sqlite);
    EXPECT_EQ(error.message(), "no such table: missing");
  }
}

TEST(Sqlite, AutocommitFollowsTheTransaction) {
  const Connection db = Connection::open_in_memory();
  EXPECT_TRUE(db.autocommit());
  db.execute("BEGIN DEFERRED");
  EXPECT_FALSE(db.autocommit());
  db.execute("ROLLBACK");
  EXPECT_TRUE(db.autocommit());
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value.
std::int64_t count_rows(const Connection& db) {
  Statement count(db, "SELECT count(*) FROM t");
  EXPECT_TRUE(count.step());
  return count.column_int64(0);
}

// The guard rolls back when it leaves scope unless commit was called, after which autocommit is on
// again.
TEST(Sqlite, TransactionRollsBackUnlessCommitted) {
  const Connection db = Connection::open_in_memory();
  db.execute("CREATE TABLE t (x INTEGER)");
  {
    Transaction transaction(db);
    db.execute("INSERT INTO t VALUES (1)");
  }
  EXPECT_TRUE(db.autocommit());
  EXPECT_EQ(count_rows(db), 0);
  {
    Transaction transaction(db);
    db.execute("INSERT INTO t VALUES (1)");
    transaction.commit();
  }
  EXPECT_EQ(count_rows(db), 1);
}

TEST(Sqlite, TransactionDoesNotRollBackWhatSqliteAlreadyEnded) {
  // The guard must notice that the transaction has already ended before trying to roll it back.
  const Connection db = Connection::open_in_memory();
  db.execute("CREATE TABLE t (x INTEGER)");
  {
    Transaction transaction(db);
    db.execute("INSERT INTO t VALUES (1)");
    db.execute("COMMIT");  // autocommit is back on, so no ROLLBACK may follow
  }
  EXPECT_EQ(count_rows(db), 1);
}

}  // namespace
}  // namespace corvellan::client::sqlite
