/*
 * Compares the store's item and vault batch writes with the same rows written through raw SQLite
 * calls on the store's own connection. The fixtures are built once: 10,000 item changes for one
 * fixed vault, and 1,000 vault rows. Each iteration gets a fresh in-memory store while the timer
 * is paused, so schema setup is not measured. The direct versions then run one transaction,
 * prepare each statement once and reset it for each row. check aborts on any unexpected SQLite
 * code, so a failed write cannot pass as a fast one.
 */
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/store.hpp"
#include "client/store_internal.hpp"
#include "core/uuid.hpp"
#include "fixtures.hpp"

// The store's two batch writes next to the same rows written directly through
// SQLite with one prepared statement reused for the whole batch.

namespace corvellan::client {
namespace {

constexpr int kItems = 10000;
constexpr int kVaults = 1000;

// A fixed id under which every item batch in these benchmarks is written.
const core::Uuid kVault = *core::Uuid::parse("0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0");

// ON CONFLICT turns a repeated (vault_id, id) pair into an update of revision and blob rather than
// an error.
constexpr const char* kUpsertItem =
    "INSERT INTO items (vault_id, id, revision, blob) VALUES (?1, ?2, ?3, ?4)\n"
    "         ON CONFLICT (vault_id, id) DO UPDATE SET revision = excluded.revision, blob = "
    "excluded.blob";
constexpr const char* kSetCursor = "UPDATE vaults SET cursor = ?2 WHERE id = ?1";
constexpr const char* kVaultVersions = "SELECT id, key_version FROM vaults";
constexpr const char* kInsertVault =
    "INSERT INTO vaults (id, meta, wrapped_key, role, key_version) VALUES (?1, ?2, ?3, ?4, ?5)";

// A first sync of one vault: every item new, sealed blobs of a typical size.
const std::vector<ItemChange>& item_batch() {
  static const std::vector<ItemChange> batch = [] {
    std::vector<ItemChange> changes;
    for (int i = 0; i < kItems; ++i) {
      // Revisions run from 1 to 10,000, one per item, and sample_blob(i) gives each item its blob.
      changes.push_back(ItemChange{core::Uuid::random_v4(), i + 1, bench::sample_blob(i)});
    }
    return changes;
  }();
  return batch;
}

// A first sync's vault list: every vault new.
const std::vector<VaultRow>& vault_list() {
  static const std::vector<VaultRow> list = [] {
    std::vector<VaultRow> vaults;
    for (int i = 0; i < kVaults; ++i) {
      // The metadata and wrapped key are filler: 120 bytes and 80 bytes of one fixed value each.
      vaults.push_back(VaultRow{core::Uuid::random_v4(), core::Bytes(120, 0x11),
                                core::Bytes(80, 0x22), "admin", 1, 0});
    }
    return vaults;
  }();
  return list;
}

void check(int rc, int expected) {
  if (rc != expected) {
    std::abort();
  }
}

// A fresh store's database, opened and given the schema through the store.
sqlite3* fresh_database(Store& store) {
  // Assigning replaces the caller's store, so the returned handle is valid only until the store is
  // next replaced.
  store = Store::open_in_memory();
  return StoreAccess::connection(store).handle();
}

void BM_StoreItemBatch10000_Ours(benchmark::State& state) {
  const std::vector<ItemChange>& batch = item_batch();
  // The store is built before the loop and replaced at the start of each iteration.
  Store store = Store::open_in_memory();
  for (auto _ : state) {
    state.PauseTiming();
    store = Store::open_in_memory();
    state.ResumeTiming();
    store.apply_item_changes(kVault, batch, kItems);
  }
}
BENCHMARK(BM_StoreItemBatch10000_Ours)->Unit(benchmark::kMillisecond);

// The floor: one transaction, the upsert prepared once and reset per row.
void BM_StoreItemBatch10000_DirectOneStatement(benchmark::State& state) {
  const std::vector<ItemChange>& batch = item_batch();
  Store store = Store::open_in_memory();
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3* db = fresh_database(store);
    state.ResumeTiming();
    check(sqlite3_exec(db, "BEGIN DEFERRED", nullptr, nullptr, nullptr), SQLITE_OK);
    const std::string vault_text = kVault.to_string();
    sqlite3_stmt* upsert = nullptr;
    check(sqlite3_prepare_v2(db, kUpsertItem, -1, &upsert, nullptr), SQLITE_OK);
    for (const ItemChange& change : batch) {
      const std::string item_text = change.id.to_string();
      // SQLITE_TRANSIENT makes SQLite copy each bound value, so item_text may end after its row is
      // stepped.
      sqlite3_bind_text64(upsert, 1, vault_text.data(), vault_text.size(), SQLITE_TRANSIENT,
                          SQLITE_UTF8);
      sqlite3_bind_text64(upsert, 2, item_text.data(), item_text.size(), SQLITE_TRANSIENT,
                          SQLITE_UTF8);
      sqlite3_bind_int64(upsert, 3, change.revision);
      sqlite3_bind_blob64(upsert, 4, change.blob->data(), change.blob->size(), SQLITE_TRANSIENT);
      check(sqlite3_step(upsert), SQLITE_DONE);
      // Reset keeps the prepared statement for the next row, and every binding is overwritten
      // before the next step.
      sqlite3_reset(upsert);
    }
    sqlite3_finalize(upsert);
    sqlite3_stmt* cursor = nullptr;
    check(sqlite3_prepare_v2(db, kSetCursor, -1, &cursor, nullptr), SQLITE_OK);
    sqlite3_bind_text64(cursor, 1, vault_text.data(), vault_text.size(), SQLITE_TRANSIENT,
                        SQLITE_UTF8);
    // The cursor is set to the item count, the same kItems the store version passes to
    // apply_item_changes.
    sqlite3_bind_int64(cursor, 2, kItems);
    check(sqlite3_step(cursor), SQLITE_DONE);
    sqlite3_finalize(cursor);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  }
}
BENCHMARK(BM_StoreItemBatch10000_DirectOneStatement)->Unit(benchmark::kMillisecond);

void BM_StoreVaultList1000_Ours(benchmark::State& state) {
  const std::vector<VaultRow>& list = vault_list();
  Store store = Store::open_in_memory();
  for (auto _ : state) {
    state.PauseTiming();
    store = Store::open_in_memory();
    state.ResumeTiming();
    store.replace_vaults(list);
  }
}
BENCHMARK(BM_StoreVaultList1000_Ours)->Unit(benchmark::kMillisecond);

// The floor: the stored list read once, then one insert prepared once.
void BM_StoreVaultList1000_DirectOneStatement(benchmark::State& state) {
  const std::vector<VaultRow>& list = vault_list();
  Store store = Store::open_in_memory();
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3* db = fresh_database(store);
    state.ResumeTiming();
    check(sqlite3_exec(db, "BEGIN DEFERRED", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt* versions = nullptr;
    check(sqlite3_prepare_v2(db, kVaultVersions, -1, &versions, nullptr), SQLITE_OK);
    // On a fresh store the vault table is empty, so this read steps straight to SQLITE_DONE, and
    // any row would abort.
    check(sqlite3_step(versions), SQLITE_DONE);
    sqlite3_finalize(versions);
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_prepare_v2(db, kInsertVault, -1, &insert, nullptr), SQLITE_OK);
    // Every row goes through the one prepared insert, reset after each step, all inside the
    // transaction begun above.
    for (const VaultRow& vault : list) {
      const std::string text = vault.id.to_string();
      sqlite3_bind_text64(insert, 1, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      sqlite3_bind_blob64(insert, 2, vault.meta.data(), vault.meta.size(), SQLITE_TRANSIENT);
      sqlite3_bind_blob64(insert, 3, vault.wrapped_key.data(), vault.wrapped_key.size(),
                          SQLITE_TRANSIENT);
      sqlite3_bind_text64(insert, 4, vault.role.data(), vault.role.size(), SQLITE_TRANSIENT,
                          SQLITE_UTF8);
      sqlite3_bind_int64(insert, 5, vault.key_version);
      check(sqlite3_step(insert), SQLITE_DONE);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  }
}
BENCHMARK(BM_StoreVaultList1000_DirectOneStatement)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvellan::client
