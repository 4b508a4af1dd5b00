/*
 * Supplies libargon2's working memory through its allocation callbacks. map_kdf_memory maps
 * anonymous memory, aligned to 2 MiB for blocks at least that large, and asks for transparent huge
 * pages. unmap_kdf_memory zeroes the memory, then unmaps it through wipe_then_release.
 * argon2id_context builds the one-thread Argon2id context that points at the password, salt and
 * output and carries the two callbacks.
 */
#include "core/kdf_memory.hpp"

#include <argon2.h>
#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace corvellan::core {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

void* map_anonymous(std::size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// Over-maps by one huge page and gives back the ends, so that every 2 MiB of
// the block can be a huge page.
void* map_huge_page_aligned(std::size_t size) {
  // mmap returns page-aligned memory, so at most one huge page less one base page is ever needed
  // to reach a 2 MiB boundary; with 4 KiB pages, spare is 2093056 bytes.
  const std::size_t spare = kHugePage - static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Refuses sizes whose padded length would overflow size_t.
  if (size > SIZE_MAX - spare) {
    return nullptr;
  }
  void* raw = map_anonymous(size + spare);
  if (raw == nullptr) {
    return nullptr;
  }
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  // Rounds start up to the next 2 MiB multiple; an already aligned start stays put, and head is
  // then 0.
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
  const std::size_t head = aligned - start;
  if (head > 0) {
    munmap(raw, head);
  }
  // head and tail together make up spare, so after both unmaps exactly size bytes remain from
  // aligned. A start 4096 bytes below a boundary gives head 4096 and tail 2088960.
  const std::size_t tail = spare - head;
  if (tail > 0) {
    munmap(reinterpret_cast<void*>(aligned + size), tail);
  }
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

int map_kdf_memory(std::uint8_t** memory, std::size_t size) {
  // A block under 2 MiB cannot hold a whole huge page, so it skips the alignment.
  void* block = size >= kHugePage ? map_huge_page_aligned(size) : map_anonymous(size);
  if (block == nullptr) {
    *memory = nullptr;
    return ARGON2_MEMORY_ALLOCATION_ERROR;
  }
  // Refused where the kernel has no transparent huge pages: 4 KiB pages then.
  madvise(block, size, MADV_HUGEPAGE);
  *memory = static_cast<std::uint8_t*>(block);
  return ARGON2_OK;
}

void unmap_kdf_memory(std::uint8_t* memory, std::size_t size) {
  wipe_then_release(memory, size, release_kdf_pages);
}

void wipe_then_release(std::uint8_t* memory, std::size_t size, ReleaseKdfPages release) {
  // A null block has nothing to wipe or release.
  if (memory == nullptr) {
    return;
  }
  // Zeroed before release so that the hash's working memory is not returned to the system still
  // holding password-derived data.
  sodium_memzero(memory, size);
  release(memory, size);
}

argon2_context argon2id_context(ByteView password, const KdfParams& params,
                                std::span<std::uint8_t, 32> out, allocate_fptr allocate,
                                deallocate_fptr release) {
  argon2_context context{};
  context.out = out.data();
  // These 32-bit casts rely on check_params having bounded the password and salt lengths.
  context.outlen = static_cast<std::uint32_t>(out.size());
  // libargon2 only reads the password and salt; the context type is not const.
  context.pwd = const_cast<std::uint8_t*>(password.data());
  context.pwdlen = static_cast<std::uint32_t>(password.size());
  context.salt = const_cast<std::uint8_t*>(params.salt.data());
  context.saltlen = static_cast<std::uint32_t>(params.salt.size());
  context.t_cost = params.t_cost;
  context.m_cost = params.m_cost_kib;
  context.lanes = params.p_cost;
  // p_cost sets the number of lanes, but all of them are computed on this single thread.
  context.threads = 1;
  context.version = ARGON2_VERSION_13;
  context.flags = ARGON2_DEFAULT_FLAGS;
  context.allocate_cbk = allocate;
  context.free_cbk = release;
  return context;
}

void release_kdf_pages(std::uint8_t* memory, std::size_t size) {
  munmap(memory, size);
}

}  // namespace corvellan::core
