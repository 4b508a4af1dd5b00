/*
 * Times sealing and opening one roughly 500-byte login item, the bare AEAD open on the same blob,
 * and the password key derivation. Each benchmark starts libsodium first and builds its key, item
 * or blob outside the timed loop. Sizes are reported afterward as counters.
 */
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdlib>
#include <string>

#include "core/crypto.hpp"
#include "core/kdf.hpp"

namespace corvellan::core {
namespace {

// libsodium picks its fastest code paths only after start-up.
void start_sodium() {
  // sodium_init returns 0 on the first call and 1 on later ones, so calling it at the start of
  // every benchmark is harmless; only a negative result aborts.
  if (sodium_init() < 0) {
    std::abort();
  }
}

// A login of about 500 bytes of compact JSON.
Item bench_item() {
  Item item;
  item.name = "Corporate mail account";
  item.notes = std::string(80, 'n');
  item.tags = {"work", "mail", "shared"};
  item.fields = {CustomField{"recovery code", "7F3K-2Q9D-ZX41-88LM", true}};
  item.data.value = ItemData::Login{"ann.example@mail.example.com",
                                    "correct horse battery staple 1234",
                                    {"https://mail.example.com/login", "https://sso.example.com"},
                                    TotpConfig{Bytes(20, 0x3C), TotpAlgorithm::SHA1, 6, 30},
                                    std::nullopt,
                                    {}};
  return item;
}

// Both texts must parse, since the optional is dereferenced without a check.
const Uuid kVault = *Uuid::parse("0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0");
const Uuid kItem = *Uuid::parse("00112233-4455-4677-8899-aabbccddeeff");

void BM_SealItem(benchmark::State& state) {
  start_sodium();
  const SymmetricKey key = random_key();
  const Item item = bench_item();
  for (auto _ : state) {
    benchmark::DoNotOptimize(seal_item(key, kVault, kItem, item));
  }
  // The plaintext size is measured after the loop, so serialising the item is not timed.
  state.counters["plaintext_bytes"] = static_cast<double>(item_to_json(item).size());
}
BENCHMARK(BM_SealItem);

void BM_OpenItem(benchmark::State& state) {
  start_sodium();
  const SymmetricKey key = random_key();
  // The item is sealed once, so the loop times opening alone.
  const Bytes blob = seal_item(key, kVault, kItem, bench_item());
  for (auto _ : state) {
    benchmark::DoNotOptimize(open_item(key, kVault, kItem, blob));
  }
  state.counters["blob_bytes"] = static_cast<double>(blob.size());
}
BENCHMARK(BM_OpenItem);

// The AEAD alone on the same blob, the floor under open_item.
void BM_OpenSealedOnly(benchmark::State& state) {
  start_sodium();
  const SymmetricKey key = random_key();
  const Bytes blob = seal_item(key, kVault, kItem, bench_item());
  // The associated data is the vault id's bytes followed by the item id's bytes.
  Bytes aad(kVault.bytes().begin(), kVault.bytes().end());
  aad.insert(aad.end(), kItem.bytes().begin(), kItem.bytes().end());
  for (auto _ : state) {
    benchmark::DoNotOptimize(open_sealed(key, blob, aad));
  }
}
BENCHMARK(BM_OpenSealedOnly);

void BM_DeriveKeys64MiB(benchmark::State& state) {
  start_sodium();
  const KdfParams params{64 * 1024, 3, 4, random_bytes(16)};
  for (auto _ : state) {
    benchmark::DoNotOptimize(derive_keys(std::string_view("correct horse battery"), params));
  }
}
// A fixed ten iterations stop the library from repeating the slow derivation as many times as it
// would by default.
BENCHMARK(BM_DeriveKeys64MiB)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace corvellan::core
