#include <argon2.h>
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "core/crypto.hpp"
#include "core/kdf.hpp"
#include "core/kdf_memory.hpp"

// Argon2id at a typical account's settings (64 MiB, 3 passes, 4 lanes on one
// thread): ours next to the same libargon2 call made directly, once with the
// library's own allocation and once with its memory on transparent huge pages.

namespace corvellan::core {
namespace {

const KdfParams& account_params() {
  static const KdfParams params{64 * 1024, 3, 4, Bytes(16, 0x42)};
  return params;
}

constexpr std::string_view kPassword = "correct horse battery staple";

int map_with_huge_pages(std::uint8_t** memory, std::size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    return ARGON2_MEMORY_ALLOCATION_ERROR;
  }
  madvise(p, size, MADV_HUGEPAGE);
  *memory = static_cast<std::uint8_t*>(p);
  return ARGON2_OK;
}

// libargon2 has already wiped the blocks when it calls this.
void unmap(std::uint8_t* memory, std::size_t size) {
  munmap(memory, size);
}

// AnonHugePages of the process, in KiB.
long huge_pages_kib() {
  std::ifstream rollup("/proc/self/smaps_rollup");
  const std::string key = "AnonHugePages:";
  for (std::string line; std::getline(rollup, line);) {
    if (line.compare(0, key.size(), key) == 0) {
      return std::stol(line.substr(key.size()));
    }
  }
  return -1;
}

long granted_kib = -1;

void unmap_and_count(std::uint8_t* memory, std::size_t size) {
  granted_kib = huge_pages_kib();
  munmap(memory, size);
}

void direct_hash(allocate_fptr allocate, deallocate_fptr release) {
  const KdfParams& params = account_params();
  std::uint8_t out[32];
  argon2_context context = argon2id_context(as_bytes(kPassword), params,
                                            std::span<std::uint8_t, 32>(out), allocate, release);
  if (argon2_ctx(&context, Argon2_id) != ARGON2_OK) {
    std::abort();
  }
  benchmark::DoNotOptimize(out);
}

void BM_Argon2id64MiB_Ours(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(argon2id_hash(as_bytes(kPassword), account_params()));
  }
}
BENCHMARK(BM_Argon2id64MiB_Ours)->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_Argon2id64MiB_DirectLibraryAllocation(benchmark::State& state) {
  for (auto _ : state) {
    direct_hash(nullptr, nullptr);
  }
}
BENCHMARK(BM_Argon2id64MiB_DirectLibraryAllocation)->Unit(benchmark::kMillisecond)->Iterations(15);

// The floor.
void BM_Argon2id64MiB_DirectHugePages(benchmark::State& state) {
  direct_hash(map_with_huge_pages, unmap_and_count);
  for (auto _ : state) {
    direct_hash(map_with_huge_pages, unmap);
  }
  state.counters["huge_page_KiB"] = static_cast<double>(granted_kib);
}
BENCHMARK(BM_Argon2id64MiB_DirectHugePages)->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace
}  // namespace corvellan::core
