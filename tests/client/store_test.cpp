/*
 * Exercises Store against an in-memory SQLite database. It covers reads and writes of vaults,
 * items and the profile, the all-or-nothing behavior of replace_vaults and apply_item_changes, and
 * the exact SQL text each operation sends. Each test gets a fresh store from the StoreTest
 * fixture. StoreAccess::connection reaches the underlying connection, so tests can plant bad rows,
 * add refusing triggers, count prepared statements and trace statements with sqlite3_trace_v2. A
 * failed write is judged on three things: the thrown StoreError, the connection back in
 * autocommit, and the earlier data unchanged.
 */
#include "client/store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "client/error.hpp"
#include "client/store_internal.hpp"
#include "scripted_server.hpp"

namespace corvellan::client {
namespace {

using testing::uuid;

const core::Uuid kVaultA = uuid("0a000000-0000-4000-8000-00000000000a");
const core::Uuid kVaultB = uuid("0b000000-0000-4000-8000-00000000000b");
const core::Uuid kVaultC = uuid("0c000000-0000-4000-8000-00000000000c");
const core::Uuid kVaultD = uuid("0d000000-0000-4000-8000-00000000000d");
const core::Uuid kItem1 = uuid("10000000-0000-4000-8000-000000000001");
const core::Uuid kItem2 = uuid("20000000-0000-4000-8000-000000000002");
const core::Uuid kItem3 = uuid("30000000-0000-4000-8000-000000000003");

// Builds a VaultRow whose meta and wrapped_key are two-byte blobs starting with tag, so rows built
// with different tags differ in both blob columns. The cursor is 0, which is what replace_vaults
// stores for a new or re-keyed vault.
VaultRow vault(const core::Uuid& id, std::int32_t key_version, std::string role = "owner",
               std::uint8_t tag = 1) {
  return VaultRow{id, core::Bytes{tag, 0x11}, core::Bytes{tag, 0x22}, std::move(role), key_version,
                  0};
}

// A three-byte item blob that differs per tag, e.g. blob(2) is {0x01, 2, 2}.
core::Bytes blob(std::uint8_t tag) {
  return core::Bytes{0x01, tag, tag};
}

// Runs a query that yields one integer, for looking behind the Store's back.
std::int64_t query_int(const Store& store, const char* sql) {
  // Prepared on the store's own connection; the SQL is streamed into the failure message so a
  // query that yields no row can be identified.
  sqlite::Statement statement(StoreAccess::connection(store), sql);
  EXPECT_TRUE(statement.step()) << sql;
  return statement.column_int64(0);
}

// Rows are sorted by (vault_id, id) so they can be compared with an expected vector written in
// that order, whatever order list_items returns.
std::vector<ItemRow> sorted_items(const Store& store, const std::optional<core::Uuid>& vault_id) {
  std::vector<ItemRow> items = store.list_items(vault_id);
  std::sort(items.begin(), items.end(), [](const ItemRow& a, const ItemRow& b) {
    return std::tie(a.vault_id, a.id) < std::tie(b.vault_id, b.id);
  });
  return items;
}

class StoreTest : public ::testing::Test {
 protected:
  // A new in-memory database per test, so no rows or triggers carry over between tests.
  Store store = Store::open_in_memory();
};

// Lookups of absent ids give empty optionals rather than throwing.
TEST_F(StoreTest, FreshStoreIsEmpty) {
  EXPECT_FALSE(store.load_profile());
  EXPECT_TRUE(store.list_vaults().empty());
  EXPECT_TRUE(store.list_items(std::nullopt).empty());
  EXPECT_FALSE(store.get_vault(kVaultA));
  EXPECT_FALSE(store.get_item(kVaultA, kItem1));
}

TEST_F(StoreTest, ReplaceVaultsInsertsNewVaultsAtCursorZero) {
  VaultRow row = vault(kVaultA, 3);
  row.cursor = 77;  // never written by replace_vaults
  store.replace_vaults(std::vector<VaultRow>{row});

  std::optional<VaultRow> stored = store.get_vault(kVaultA);
  ASSERT_TRUE(stored);
  // The expected row is the input with only its cursor reset, so every other column must
  // round-trip unchanged.
  row.cursor = 0;
  EXPECT_EQ(*stored, row);
  EXPECT_EQ(store.list_vaults(), std::vector<VaultRow>{row});
}

// Vaults A, B and C each first get item kItem1 and cursor 40. A then keeps key_version 1, so its
// meta, wrapped_key and role are updated while its cursor 40 and item stay. B goes from 1 to 2, so
// every column is replaced, the cursor drops to 0 and its items are deleted. C is absent from the
// list, so it and its items are removed, and D is inserted at cursor 0.
TEST_F(StoreTest, ReplaceVaultsHandlesSameVersionChangedVersionAndRemoval) {
  store.replace_vaults(
      std::vector<VaultRow>{vault(kVaultA, 1), vault(kVaultB, 1), vault(kVaultC, 1)});
  for (const core::Uuid& id : {kVaultA, kVaultB, kVaultC}) {
    store.apply_item_changes(id, std::vector<ItemChange>{{kItem1, 5, blob(1)}}, 40);
  }

  // A keeps its version, B's changes, C is gone, D is new.
  const VaultRow a = vault(kVaultA, 1, "reader", 7);
  const VaultRow b = vault(kVaultB, 2, "admin", 8);
  const VaultRow d = vault(kVaultD, 1);
  // The list order d, b, a differs from the stored order, so matching must be by id rather than
  // position.
  store.replace_vaults(std::vector<VaultRow>{d, b, a});

  std::optional<VaultRow> stored_a = store.get_vault(kVaultA);
  ASSERT_TRUE(stored_a);
  EXPECT_EQ(stored_a->meta, a.meta);
  EXPECT_EQ(stored_a->wrapped_key, a.wrapped_key);
  EXPECT_EQ(stored_a->role, "reader");
  EXPECT_EQ(stored_a->key_version, 1);
  EXPECT_EQ(stored_a->cursor, 40);
  EXPECT_TRUE(store.get_item(kVaultA, kItem1));

  std::optional<VaultRow> stored_b = store.get_vault(kVaultB);
  ASSERT_TRUE(stored_b);
  EXPECT_EQ(*stored_b, b);  // every column replaced, cursor back to 0
  EXPECT_TRUE(store.list_items(kVaultB).empty());

  EXPECT_FALSE(store.get_vault(kVaultC));
  EXPECT_TRUE(store.list_items(kVaultC).empty());

  std::optional<VaultRow> stored_d = store.get_vault(kVaultD);
  ASSERT_TRUE(stored_d);
  EXPECT_EQ(*stored_d, d);
  EXPECT_EQ(store.list_vaults().size(), 3U);
}

// Key versions compare as signed 32-bit values. -1 against -1 counts as unchanged, so cursor 9
// survives. INT32_MIN differs from -1, so the vault is reset to cursor 0 and its items are
// dropped, and the extreme value itself round-trips.
TEST_F(StoreTest, KeyVersionComparisonIsSigned) {
  store.replace_vaults(std::vector<VaultRow>{vault(kVaultA, -1)});
  store.apply_item_changes(kVaultA, std::vector<ItemChange>{{kItem1, 1, blob(1)}}, 9);
  store.replace_vaults(std::vector<VaultRow>{vault(kVaultA, -1)});
  EXPECT_EQ(store.get_vault(kVaultA)->cursor, 9);
  store.replace_vaults(
      std::vector<VaultRow>{vault(kVaultA, std::numeric_limits<std::int32_t>::min())});
  EXPECT_EQ(store.get_vault(kVaultA)->key_version, std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(store.get_vault(kVaultA)->cursor, 0);
  EXPECT_TRUE(store.list_items(kVaultA).empty());
}

// Items written by put_item go with their vault too, not only those written by apply_item_changes.
TEST_F(StoreTest, EmptyVaultListRemovesEveryVaultAndItsItemsEvenPutOnes) {
  store.replace_vaults(std::vector<VaultRow>{vault(kVaultA, 1), vault(kVaultB, 1)});
  store.apply_item_changes(kVaultA, std::vector<ItemChange>{{kItem1, 1, blob(1)}}, 3);
  store.put_item(kVaultB, kItem2, 4, blob(2));

  store.replace_vaults(std::vector<VaultRow>{});
  EXPECT_TRUE(store.list_vaults().empty());
  EXPECT_TRUE(store.list_items(std::nullopt).empty());
}

// Resetting A, removing B and the first insert of C all run in the same transaction as the failing
// second insert. Their absence afterwards therefore shows the whole call was rolled back.
TEST_F(StoreTest, DuplicateVaultInListFailsOnThePrimaryKeyAndChangesNothing) {
  store.replace_vaults(std::vector<VaultRow>{vault(kVaultA, 1), vault(kVaultB, 1)});
  store.apply_item_changes(kVaultA, std::vector<ItemChange>{{kItem1, 1, blob(1)}}, 12);
  const std::vector<VaultRow> before = store.list_vaults();

  // A's version change and B's removal come before the failing second C.
  const std::vector<VaultRow> list{vault(kVaultA, 2), vault(kVaultC, 1), vault(kVaultC, 1)};
  try {
    store.replace_vaults(list);
    FAIL() << "duplicate accepted";
  } catch (const StoreError& error) {
    EXPECT_EQ(error.kind(), StoreError::Kind::Sqlite);
    // This is SQLite's extended primary-key code, 1555, not the plain SQLITE_CONSTRAINT, so the
    // error keeps extended result codes.
    EXPECT_EQ(error.code(), SQLITE_CONSTRAINT_PRIMARYKEY);
    EXPECT_EQ(error.message(), "UNIQUE constraint failed: vaults.id");
  }

  // True means no transaction is left open after the throw; an open one would make the next BEGIN
  // fail.
  EXPECT_TRUE(StoreAccess::connection(store).autocommit());
  EXPECT_EQ(store.list_vaults(), before);
  EXPECT_TRUE(store.get_item(kVaultA, kItem1));
  EXPECT_EQ(store.get_vault(kVaultA)->cursor, 12);

  // The failed call leaves nothing behind that blocks later work.
  store.replace_vaults(std::vector<VaultRow>{vault(kVaultC, 1)});
  EXPECT_EQ(store.list_vaults().size(), 1U);
}

// Rows of one batch apply one after another in batch order, with no revision comparison against
// what is stored.
TEST_F(StoreTest, ItemBatchAppliesInOrderAndSetsTheCursor) {
  store.replace_vaults(std::vector<VaultRow>{vault(kVaultA, 1)});
  store.put_item(kVaultA, kItem1, 10, blob(1));
  store.put_item(kVaultA, kItem2, 10, blob(2));

  const std::vector<ItemChange> batch{
      {kItem1, 3, blob(9)},        // lower revision replaces anyway
      {kItem2, 11, std::nullopt},  // deletion
      {kItem3, 12, std::nullopt},  // deleting what is not stored is fine
      {kItem3, 13, blob(3)},       // same id twice: the later wins
      {kItem3, 14, blob(4)},
  };
  // Afterwards kItem1 is at revision 3 with blob(9) and kItem2 is gone. kItem3 ends at revision 14
  // with blob(4), because its later change overwrote the one at revision 13.
  store.apply_item_changes(kVaultA, batch, 99);

  EXPECT_EQ(sorted_items(store, kVaultA),
            (std::vector<ItemRow>{{kVaultA, kItem1, 3, blob(9)}, {kVaultA, kItem3, 14, blob(4)}}));
  EXPECT_EQ(store.get_vault(kVaultA)->cursor, 99);
}

// The cursor accepts any int64, negatives included; -5 is stored as given and the existing item
// stays.
TEST_F(StoreTest, EmptyBatchOnlySetsTheCursor) {
  store.replace_vaults(std::vector<VaultRow>{vault(kVaultA, 1)});
  store.put_item(kVaultA, kItem1, 1, blob(1));
  store.apply_item_changes(kVaultA, std::vector<ItemChange>{}, -5);
  EXPECT_EQ(store.get_vault(kVaultA)->cursor, -5);
  EXPECT_EQ(store.list_items(kVaultA).size(), 1U);
}

// No vault row is needed: the items are stored, and the cursor UPDATE matches no row, so no vault
// appears.
TEST_F(StoreTest, BatchForAnUnknownVaultStoresItemsWithoutACursor) {
  store.apply_item_changes(kVaultD, std::vector<ItemChange>{{kItem1, 2, blob(1)}}, 8);
  EXPECT_FALSE(store.get_vault(kVaultD));
  EXPECT_EQ(store.get_item(kVaultD, kItem1), (ItemRow{kVaultD, kItem1, 2, blob(1)}));
}

// The batch deletes kItem1, inserts kItem2, then hits the trigger on kItem3. Afterwards kItem1 is
// back at revision 1 and the cursor stays 5, so the delete, the insert and the cursor update were
// all rolled back.
TEST_F(StoreTest, FailingBatchRollsBackEveryChangeAndTheCursor) {
  store.replace_vaults(std::vector<VaultRow>{vault(kVaultA, 1)});
  store.apply_item_changes(kVaultA, std::vector<ItemChange>{{kItem1, 1, blob(1)}}, 5);
  // A trigger stands in for any failure in the middle of a batch.
  StoreAccess::connection(store).execute(
      "CREATE TRIGGER refuse BEFORE INSERT ON items WHEN NEW.revision = 666 "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");

  const std::vector<ItemChange> batch{
      {kItem1, 2, std::nullopt}, {kItem2, 3, blob(2)}, {kItem3, 666, blob(3)}};
  try {
    store.apply_item_changes(kVaultA, batch, 50);
    FAIL() << "batch accepted";
  } catch (const StoreError& error) {
    // The message is the RAISE text from the trigger, passed through unchanged.
    EXPECT_EQ(error.message(), "refused");
  }
  EXPECT_TRUE(StoreAccess::connection(store).autocommit());
  EXPECT_EQ(sorted_items(store, kVaultA), (std::vector<ItemRow>{{kVaultA, kItem1, 1, blob(1)}}));
  EXPECT_EQ(store.get_vault(kVaultA)->cursor, 5);
}

// Statements are reused across the rows of one operation, but none outlives it.
TEST_F(StoreTest, BatchWritesLeaveNoStatementPrepared) {
  // sqlite3_next_stmt walks every statement still prepared on this connection, so a count of 0
  // means each operation finalized what it prepared.
  sqlite3* db = StoreAccess::connection(store).handle();
  const auto open_statements = [db] {
    int count = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s != nullptr;
         s = sqlite3_next_stmt(db, s)) {
      ++count;
    }
    return count;
  };
  store.replace_vaults(
      std::vector<VaultRow>{vault(kVaultA, 1), vault(kVaultB, 1), vault(kVaultC, 1)});
  EXPECT_EQ(open_statements(), 0);
  // Every kind of row at once, each kind twice.
  store.apply_item_changes(kVaultA,
                           std::vector<ItemChange>{{kItem1, 1, blob(1)},
                                                   {kItem2, 1, std::nullopt},
                                                   {kItem2, 2, blob(2)},
                                                   {kItem1, 3, std::nullopt}},
                           4);
  EXPECT_EQ(open_statements(), 0);
  EXPECT_EQ(sorted_items(store, kVaultA), (std::vector<ItemRow>{{kVaultA, kItem2, 2, blob(2)}}));
  // In one call: A is reset (1 to 2), B is unchanged, D is inserted and C is reset (1 to 5).
  store.replace_vaults(std::vector<VaultRow>{vault(kVaultA, 2), vault(kVaultB, 1),
                                             vault(kVaultD, 1), vault(kVaultC, 5)});
  EXPECT_EQ(open_statements(), 0);
  // Removes A, B and C while keeping D, which runs the vault and item delete statements.
  store.replace_vaults(std::vector<VaultRow>{vault(kVaultD, 1)});
  EXPECT_EQ(open_statements(), 0);
  EXPECT_EQ(store.list_vaults().size(), 1U);

  // And none after a failure in the middle of the rows.
  EXPECT_THROW(store.replace_vaults(std::vector<VaultRow>{vault(kVaultA, 1), vault(kVaultA, 1)}),
               StoreError);
  EXPECT_EQ(open_statements(), 0);
  StoreAccess::connection(store).execute(
      "CREATE TRIGGER refuse BEFORE INSERT ON items WHEN NEW.revision = 666 "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  // The trigger fires on the second row, after the first has been written.
  EXPECT_THROW(
      store.apply_item_changes(
          kVaultD, std::vector<ItemChange>{{kItem1, 1, blob(1)}, {kItem2, 666, blob(2)}}, 1),
      StoreError);
  EXPECT_EQ(open_statements(), 0);
  EXPECT_TRUE(StoreAccess::connection(store).autocommit());
}

// put_item overwrites whatever revision is stored (4 then 2 leaves 2) and leaves the vault's
// cursor at the 21 set by the empty batch.
TEST_F(StoreTest, PutItemReplacesTheRowAndKeepsTheCursor) {
  store.replace_vaults(std::vector<VaultRow>{vault(kVaultA, 1)});
  store.apply_item_changes(kVaultA, std::vector<ItemChange>{}, 21);
  store.put_item(kVaultA, kItem1, 4, blob(1));
  store.put_item(kVaultA, kItem1, 2, blob(2));
  EXPECT_EQ(store.list_items(std::nullopt), (std::vector<ItemRow>{{kVaultA, kItem1, 2, blob(2)}}));
  EXPECT_EQ(store.get_vault(kVaultA)->cursor, 21);
}

// Empty meta, wrapped_key and item blobs must be stored as zero-length BLOB values rather than
// NULL or text, and an empty role as empty text. Two items count: one written by put_item and one
// by a batch.
TEST_F(StoreTest, EmptyBlobsAreZeroLengthBlobs) {
  VaultRow row = vault(kVaultA, 1);
  row.meta.clear();
  row.wrapped_key.clear();
  row.role.clear();
  store.replace_vaults(std::vector<VaultRow>{row});
  store.put_item(kVaultA, kItem1, 1, core::ByteView{});
  store.apply_item_changes(kVaultA, std::vector<ItemChange>{{kItem2, 1, core::Bytes{}}}, 1);

  EXPECT_EQ(query_int(store,
                      "SELECT count(*) FROM items WHERE typeof(blob) = 'blob' AND "
                      "length(blob) = 0"),
            2);
  EXPECT_EQ(query_int(store,
                      "SELECT count(*) FROM vaults WHERE typeof(meta) = 'blob' AND "
                      "typeof(wrapped_key) = 'blob' AND role = ''"),
            1);
  EXPECT_TRUE(store.get_item(kVaultA, kItem1)->blob.empty());
  EXPECT_TRUE(store.get_vault(kVaultA)->meta.empty());
}

// Without a filter, items of every vault are listed; with one, only that vault's. The same item id
// may exist under two vaults.
TEST_F(StoreTest, ListItemsWithAndWithoutVault) {
  store.put_item(kVaultA, kItem1, 1, blob(1));
  store.put_item(kVaultB, kItem2, 2, blob(2));
  store.put_item(kVaultB, kItem1, 3, blob(3));
  EXPECT_EQ(sorted_items(store, std::nullopt).size(), 3U);
  EXPECT_EQ(sorted_items(store, kVaultB),
            (std::vector<ItemRow>{{kVaultB, kItem1, 3, blob(3)}, {kVaultB, kItem2, 2, blob(2)}}));
  EXPECT_TRUE(store.list_items(kVaultC).empty());
  EXPECT_FALSE(store.get_item(kVaultA, kItem2));
}

// An id parsed from upper-case text is written in lower-case hyphenated form, so the raw queries
// below must match that form.
TEST_F(StoreTest, StoredIdsAreHyphenatedLowerCase) {
  const core::Uuid upper = uuid("ABCDEF00-0000-4000-8000-00000000ABCD");
  store.replace_vaults(std::vector<VaultRow>{vault(upper, 1)});
  store.put_item(upper, upper, 1, blob(1));
  EXPECT_EQ(query_int(store,
                      "SELECT count(*) FROM vaults WHERE id = "
                      "'abcdef00-0000-4000-8000-00000000abcd'"),
            1);
  EXPECT_EQ(query_int(store,
                      "SELECT count(*) FROM items WHERE vault_id = "
                      "'abcdef00-0000-4000-8000-00000000abcd' AND id = vault_id"),
            1);
}

// Rows planted behind the Store's back that break the strict reading rules.
struct BadRow {
  // Suffix for the test name, used by the name generator below.
  const char* name;
  // SQL run on the raw connection to plant the bad row.
  const char* plant;
  // Text that the conversion error message must contain.
  const char* column;
};

// Parameterized over BadRow while keeping the StoreTest fixture and its fresh store.
class StoreBadRow : public StoreTest, public ::testing::WithParamInterface<BadRow> {};

TEST_P(StoreBadRow, FailsEveryListingAsAConversionError) {
  store.replace_vaults(std::vector<VaultRow>{vault(kVaultA, 1)});
  store.put_item(kVaultA, kItem1, 1, blob(1));
  StoreAccess::connection(store).execute(GetParam().plant);
  // Picks the listing to read by whether the planted SQL mentions the vaults table; every other
  // case touches items.
  const bool vault_table =
      std::string_view(GetParam().plant).find("vaults") != std::string_view::npos;
  try {
    if (vault_table) {
      store.list_vaults();
    } else {
      store.list_items(std::nullopt);
    }
    FAIL() << "row read";
  } catch (const StoreError& error) {
    EXPECT_EQ(error.kind(), StoreError::Kind::Conversion);
    // The message must name the column that failed to read, e.g. "column key_version".
    EXPECT_NE(error.message().find(GetParam().column), std::string::npos) << error.message();
  }
}

// Each case breaks one reading rule. Ids must be UUID text; the second case's item id is one digit
// short. key_version must fit in 32 bits, and 2147483648 is one past INT32_MAX. Text and blob
// columns must hold their own type, and revision must be an integer.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreBadRow,
    ::testing::Values(
        BadRow{"VaultIdNotUuid",
               "INSERT INTO vaults (id, meta, wrapped_key, role, key_version) VALUES "
               "('not-a-uuid', x'', x'', 'owner', 1)",
               "column id"},
        BadRow{"ItemIdNotUuid",
               "INSERT INTO items VALUES ('0a000000-0000-4000-8000-00000000000a', "
               "'0a000000-0000-4000-8000-00000000000', 1, x'')",
               "column id"},
        BadRow{"ItemVaultIdNotUuid",
               "INSERT INTO items VALUES ('vault', '10000000-0000-4000-8000-000000000001', 1, "
               "x'')",
               "column vault_id"},
        BadRow{"KeyVersionTooWide", "UPDATE vaults SET key_version = 2147483648",
               "column key_version"},
        BadRow{"RoleAsBlob", "UPDATE vaults SET role = x'6f776e6572'", "column role"},
        BadRow{"MetaAsText", "UPDATE vaults SET meta = 'text'", "column meta"},
        BadRow{"RevisionAsReal", "UPDATE items SET revision = 1.5", "column revision"}),
    [](const ::testing::TestParamInfo<BadRow>& param_info) {
      // The name field becomes the case's suffix in the generated test name.
      return std::string(param_info.param.name);
    });

// A braced id followed by extra text does not parse. ClientError::storage wraps the StoreError and
// puts "local storage error: " before its message.
TEST_F(StoreTest, UnparsableIdReachesTheUserAsALocalStorageError) {
  StoreAccess::connection(store).execute(
      "INSERT INTO vaults (id, meta, wrapped_key, role, key_version) VALUES "
      "('{0a000000-0000-4000-8000-00000000000a}x', x'', x'', 'owner', 1)");
  try {
    store.list_vaults();
    FAIL() << "row read";
  } catch (const StoreError& error) {
    EXPECT_STREQ(ClientError::storage(error).what(),
                 "local storage error: column id: TEXT does not parse as a UUID");
  }
}

// The single-row reads apply the same strict rules as the listings: a text cursor or an integer
// blob makes them throw.
TEST_F(StoreTest, SingleRowReadsFailOnTheirBadRow) {
  store.replace_vaults(std::vector<VaultRow>{vault(kVaultA, 1)});
  store.put_item(kVaultA, kItem1, 1, blob(1));
  StoreAccess::connection(store).execute(
      "UPDATE vaults SET cursor = 'x'; UPDATE items SET blob = 5;");
  EXPECT_THROW(store.get_vault(kVaultA), StoreError);
  EXPECT_THROW(store.get_item(kVaultA, kItem1), StoreError);
}

// A stored vault missing from the new list is deleted even though its id does not parse, together
// with the items under that vault id, and the replacement still succeeds.
TEST_F(StoreTest, ReplaceVaultsRemovesARowWhoseIdDoesNotParse) {
  StoreAccess::connection(store).execute(
      "INSERT INTO vaults (id, meta, wrapped_key, role, key_version) VALUES "
      "('garbage', x'', x'', 'owner', 1);"
      "INSERT INTO items VALUES ('garbage', 'also garbage', 1, x'');");
  store.replace_vaults(std::vector<VaultRow>{vault(kVaultA, 1)});
  EXPECT_EQ(store.list_vaults().size(), 1U);
  EXPECT_EQ(query_int(store, "SELECT count(*) FROM items"), 0);
}

// clear_store deletes the rows of profile, vaults and items but keeps the tables themselves.
TEST_F(StoreTest, ClearStoreEmptiesAllThreeTables) {
  store.replace_vaults(std::vector<VaultRow>{vault(kVaultA, 1)});
  store.put_item(kVaultA, kItem1, 1, blob(1));
  StoreAccess::connection(store).execute("INSERT INTO profile VALUES (1, '{}')");
  store.clear_store();
  EXPECT_EQ(query_int(store,
                      "SELECT (SELECT count(*) FROM profile) + (SELECT count(*) FROM "
                      "vaults) + (SELECT count(*) FROM items)"),
            0);
  store.put_item(kVaultA, kItem1, 1, blob(1));  // the tables remain
}

// The statements each operation sends, as SQLite sees them.
int record_statement(unsigned, void* context, void*, void* sql) {
  // For SQLITE_TRACE_STMT the fourth argument is the statement's unexpanded SQL text, and context
  // is the vector given to sqlite3_trace_v2.
  static_cast<std::vector<std::string>*>(context)->emplace_back(static_cast<const char*>(sql));
  return 0;
}

// Stored before: A, B and C at version 1. The new list inserts D, resets A from 1 to 2 (update
// with cursor 0, then delete its items) and updates B in place. It then removes C (vault row, then
// its items), all after one read of the stored ids and versions.
TEST_F(StoreTest, ReplaceVaultsSendsItsStatementsInOrder) {
  store.replace_vaults(
      std::vector<VaultRow>{vault(kVaultA, 1), vault(kVaultB, 1), vault(kVaultC, 1)});
  std::vector<std::string> sent;
  sqlite3_trace_v2(StoreAccess::connection(store).handle(), SQLITE_TRACE_STMT, record_statement,
                   &sent);
  store.replace_vaults(
      std::vector<VaultRow>{vault(kVaultD, 1), vault(kVaultA, 2), vault(kVaultB, 1)});
  sqlite3_trace_v2(StoreAccess::connection(store).handle(), 0, nullptr, nullptr);

  // Rows are handled in list order (D, A, B) and removals come last. The reset UPDATE keeps the
  // newline and indentation of its source string, because the trace reports the SQL text as
  // prepared.
  const std::vector<std::string> expected{
      "BEGIN DEFERRED",
      "SELECT id, key_version FROM vaults",
      "INSERT INTO vaults (id, meta, wrapped_key, role, key_version) VALUES (?1, ?2, ?3, ?4, ?5)",
      "UPDATE vaults SET meta = ?2, wrapped_key = ?3, role = ?4, key_version = ?5, cursor = 0\n"
      "                         WHERE id = ?1",
      "DELETE FROM items WHERE vault_id = ?1",
      "UPDATE vaults SET meta = ?2, wrapped_key = ?3, role = ?4 WHERE id = ?1",
      "DELETE FROM vaults WHERE id = ?1",
      "DELETE FROM items WHERE vault_id = ?1",
      "COMMIT",
  };
  EXPECT_EQ(sent, expected);
}

// The deletion of kItem1 and the upsert of kItem2 each send their own statement, followed by the
// cursor update, all between BEGIN and COMMIT.
TEST_F(StoreTest, ItemBatchSendsItsStatementsInOrder) {
  std::vector<std::string> sent;
  sqlite3_trace_v2(StoreAccess::connection(store).handle(), SQLITE_TRACE_STMT, record_statement,
                   &sent);
  store.apply_item_changes(
      kVaultA, std::vector<ItemChange>{{kItem1, 1, std::nullopt}, {kItem2, 1, blob(1)}}, 3);
  sqlite3_trace_v2(StoreAccess::connection(store).handle(), 0, nullptr, nullptr);

  const std::vector<std::string> expected{
      "BEGIN DEFERRED",
      "DELETE FROM items WHERE vault_id = ?1 AND id = ?2",
      "INSERT INTO items (vault_id, id, revision, blob) VALUES (?1, ?2, ?3, ?4)\n"
      "         ON CONFLICT (vault_id, id) DO UPDATE SET revision = excluded.revision, blob = "
      "excluded.blob",
      "UPDATE vaults SET cursor = ?2 WHERE id = ?1",
      "COMMIT",
  };
  EXPECT_EQ(sent, expected);
}

// Visiting runs the one list statement and hands over the rows that the list
// gives, blobs included; a row that does not read ends it as it ends the list.
TEST_F(StoreTest, VisitedRowsAreTheListedRows) {
  store.put_item(kVaultA, kItem1, 1, blob(1));
  store.put_item(kVaultB, kItem2, 2, blob(2));
  // A zero-length blob checks that an empty row.blob still copies to an empty vector.
  store.put_item(kVaultB, kItem1, 3, {});
  // Three filters: every vault, a vault with two items, and a vault with none.
  for (const std::optional<core::Uuid>& filter :
       {std::optional<core::Uuid>(), std::optional(kVaultB), std::optional(kVaultC)}) {
    std::vector<std::string> sent;
    std::vector<ItemRow> visited;
    sqlite3_trace_v2(StoreAccess::connection(store).handle(), SQLITE_TRACE_STMT, record_statement,
                     &sent);
    store.visit_items(filter, [&visited](const ItemRowView& row) {
      // Each view is copied into an owned ItemRow so the visited rows can be compared with
      // list_items afterwards.
      visited.push_back({row.vault_id, row.id, row.revision, {row.blob.begin(), row.blob.end()}});
    });
    sqlite3_trace_v2(StoreAccess::connection(store).handle(), 0, nullptr, nullptr);
    EXPECT_EQ(visited, store.list_items(filter));
    // Each visit traces exactly one statement, the same text the listing sends.
    EXPECT_EQ(sent, std::vector<std::string>{"SELECT vault_id, id, revision, blob FROM items "
                                             "WHERE ?1 IS NULL OR vault_id = ?1"});
  }
  StoreAccess::connection(store).execute(
      "INSERT INTO items VALUES ('vault', '10000000-0000-4000-8000-000000000001', 1, x'')");
  try {
    // The bad vault_id makes visit_items throw a Conversion error, just as list_items would.
    store.visit_items(std::nullopt, [](const ItemRowView&) {});
    FAIL() << "row read";
  } catch (const StoreError& error) {
    EXPECT_EQ(error.kind(), StoreError::Kind::Conversion);
  }
}

// The profile upsert and each read send one fixed statement, in call order. get_vault and
// list_vaults read the same six columns, one with and one without the id condition.
TEST_F(StoreTest, ProfileReadAndClearStatementsAreTheFixedTexts) {
  std::vector<std::string> sent;
  sqlite3_trace_v2(StoreAccess::connection(store).handle(), SQLITE_TRACE_STMT, record_statement,
                   &sent);
  Profile profile;
  profile.server = "s";
  store.save_profile(profile);
  static_cast<void>(store.load_profile());
  static_cast<void>(store.get_item(kVaultA, kItem1));
  static_cast<void>(store.list_items(std::nullopt));
  static_cast<void>(store.get_vault(kVaultA));
  static_cast<void>(store.list_vaults());
  store.clear_store();
  sqlite3_trace_v2(StoreAccess::connection(store).handle(), 0, nullptr, nullptr);

  const std::vector<std::string> expected{
      "INSERT INTO profile (id, json) VALUES (1, ?1) ON CONFLICT (id) DO UPDATE SET json = "
      "excluded.json",
      "SELECT json FROM profile WHERE id = 1",
      "SELECT vault_id, id, revision, blob FROM items WHERE vault_id = ?1 AND id = ?2",
      "SELECT vault_id, id, revision, blob FROM items WHERE ?1 IS NULL OR vault_id = ?1",
      "SELECT id, meta, wrapped_key, role, key_version, cursor FROM vaults WHERE id = ?1",
      "SELECT id, meta, wrapped_key, role, key_version, cursor FROM vaults",
      // One text of three statements, which SQLite traces one by one.
      "DELETE FROM profile;",
      " DELETE FROM vaults;",
      " DELETE FROM items;",
  };
  EXPECT_EQ(sent, expected);
}

}  // namespace
}  // namespace corvellan::client
