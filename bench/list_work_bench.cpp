/*
 * Measures the client-side work of one `list` without any network. A fixture built once holds 20
 * vaults of 500 sealed logins each, with every vault key wrapped for one generated key pair. Each
 * iteration opens a fresh in-memory store and writes the vault rows and every vault's item changes
 * into it. It then unwraps each vault key once and opens every listed item. The fixture is built
 * before the loop, so sealing and key generation are not timed; only the store writes, unwraps and
 * opens are.
 */
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "client/store.hpp"
#include "core/crypto.hpp"
#include "core/keys.hpp"
#include "core/uuid.hpp"

namespace corvellan::client {
namespace {

constexpr int kVaults = 20;
constexpr int kItemsPerVault = 500;

// One vault as a sync would deliver it: its key wrapped for the fixture's own public key, its
// sealed metadata and one change per item at revision 1.
struct Vault {
  core::Uuid id;
  core::Bytes wrapped_key;
  core::Bytes meta;
  std::vector<ItemChange> changes;
};

struct Fixture {
  core::KeyPair own;
  std::vector<Vault> vaults;
};

// A login whose name carries both indexes, so every item's name differs; for example, v=3 and i=17
// give "Item 3-17".
core::Item bench_login(int v, int i) {
  core::Item item;
  item.name = "Item " + std::to_string(v) + "-" + std::to_string(i);
  item.notes = std::string(40, 'n');
  item.tags = {"bench"};
  item.data.value =
      core::ItemData::Login{"user" + std::to_string(i) + "@example.test",
                            "0123456789abcdef01234567",
                            {"https://site" + std::to_string(i) + ".example.test/login"},
                            std::nullopt,
                            std::nullopt,
                            {}};
  return item;
}

const Fixture& fixture() {
  // A static local, so this setup runs once per process. sodium_init must succeed before any key
  // is drawn, and a failure aborts.
  static const Fixture built = [] {
    if (sodium_init() < 0) {
      std::abort();
    }
    Fixture f;
    f.own.secret_key = core::random_key();
    f.own.public_key = core::x25519_public_key(f.own.secret_key);
    for (int v = 0; v < kVaults; ++v) {
      const core::SymmetricKey key = core::random_key();
      Vault vault{core::Uuid::random_v4(), core::wrap_key(key, f.own.public_key), {}, {}};
      // The metadata is sealed only after the Vault holds its id, because the seal binds that id.
      vault.meta = core::seal_vault_meta(key, vault.id, core::VaultMeta{"Vault"});
      for (int i = 0; i < kItemsPerVault; ++i) {
        const core::Uuid item_id = core::Uuid::random_v4();
        vault.changes.push_back(
            ItemChange{item_id, 1, core::seal_item(key, vault.id, item_id, bench_login(v, i))});
      }
      f.vaults.push_back(std::move(vault));
    }
    return f;
  }();
  return built;
}

// The client-side work of one `list` over 10,000 items: the store filled by
// one sync, every vault key unwrapped once and every item opened.
void BM_ListWork(benchmark::State& state) {
  const Fixture& f = fixture();
  std::vector<VaultRow> rows;
  for (const Vault& vault : f.vaults) {
    rows.push_back(VaultRow{vault.id, vault.meta, vault.wrapped_key, "owner", 1, 0});
  }
  for (auto _ : state) {
    // A fresh store in each iteration, so every pass writes into an empty database as a first sync
    // would.
    Store store = Store::open_in_memory();
    store.replace_vaults(rows);
    for (const Vault& vault : f.vaults) {
      store.apply_item_changes(vault.id, vault.changes, kItemsPerVault);
    }
    std::size_t opened = 0;
    for (const Vault& vault : f.vaults) {
      const core::SymmetricKey key = core::unwrap_key(vault.wrapped_key, f.own);
      for (const ItemRow& row : store.list_items(vault.id)) {
        const core::Item item = core::open_item(key, vault.id, row.id, row.blob);
        // Summing the name lengths gives the opened items a use, and DoNotOptimize below keeps the
        // open calls from being dropped.
        opened += item.name.size();
      }
    }
    benchmark::DoNotOptimize(opened);
  }
}
BENCHMARK(BM_ListWork)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvellan::client
