#pragma once

#include <argon2.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/bytes.hpp"
#include "core/kdf.hpp"

namespace corvellan::core {

// libargon2's working memory, handed to it through its allocate_cbk and
// free_cbk: an anonymous mapping with transparent huge pages asked for. The
// hash reads its memory at random, so 2 MiB pages spare most of the TLB
// misses and page faults of 4 KiB ones; the kernel may still refuse them.

// Maps `size` bytes (2 MiB aligned when that large) and returns ARGON2_OK;
// on refusal sets *memory to null, which libargon2 reports as a memory error.
int map_kdf_memory(std::uint8_t** memory, std::size_t size);

// Wipes the memory, then unmaps it.
void unmap_kdf_memory(std::uint8_t* memory, std::size_t size);

// The two steps of unmap_kdf_memory, the last one given by the caller, so a
// test can look at the memory between them.
using ReleaseKdfPages = void (*)(std::uint8_t* memory, std::size_t size);
void wipe_then_release(std::uint8_t* memory, std::size_t size, ReleaseKdfPages release);
void release_kdf_pages(std::uint8_t* memory, std::size_t size);

// The libargon2 context of one Argon2id v0x13 hash on one thread, writing
// into `out`, with the given memory callbacks (null for the library's own
// allocation). The lengths must have been checked; the context points into
// the password, salt and output, which must outlive it.
argon2_context argon2id_context(ByteView password, const KdfParams& params,
                                std::span<std::uint8_t, 32> out, allocate_fptr allocate,
                                deallocate_fptr release);

}  // namespace corvellan::core
