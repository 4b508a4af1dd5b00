#include "core/kdf_memory.hpp"

#include <argon2.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/crypto.hpp"
#include "core/kdf.hpp"
#include "test_hex.hpp"

namespace corvellan::core {
namespace {

// What the last release step saw. Test-only: libargon2's callbacks carry no
// context, so the checking release reports through these.
struct Released {
  std::size_t calls = 0;
  std::size_t size = 0;
  bool zero = false;
};
Released released;

void check_then_release(std::uint8_t* memory, std::size_t size) {
  ++released.calls;
  released.size = size;
  released.zero = sodium_is_zero(memory, size) == 1;
  release_kdf_pages(memory, size);
}

// The free step as the hash uses it, after filling the memory with a pattern,
// so that the wipe seen is ours and not libargon2's own.
void dirty_then_unmap(std::uint8_t* memory, std::size_t size) {
  std::memset(memory, 0xA5, size);
  wipe_then_release(memory, size, check_then_release);
}

// libargon2 called directly, with the given memory callbacks (null: its own allocation).
SecretBytes<32> hash_through(const KdfParams& params, std::string_view password,
                             allocate_fptr allocate, deallocate_fptr release) {
  SecretBytes<32> out;
  argon2_context context =
      argon2id_context(as_bytes(password), params, out.bytes(), allocate, release);
  EXPECT_EQ(argon2_ctx(&context, Argon2_id), ARGON2_OK);
  return out;
}

TEST(KdfMemoryTest, TheMemoryIsZeroWhenItIsUnmapped) {
  // Small, and large enough for the huge-page path.
  for (const KdfParams& params :
       {KdfParams{8, 1, 1, Bytes(16, 0x5A)}, KdfParams{4096, 1, 2, Bytes(16, 0x5A)}}) {
    const std::uint32_t kib = params.m_cost_kib;
    released = {};
    const SecretBytes<32> hash = hash_through(params, "pw", map_kdf_memory, dirty_then_unmap);
    EXPECT_EQ(released.calls, 1u) << kib;
    EXPECT_EQ(released.size, std::size_t{kib} * 1024) << kib;
    EXPECT_TRUE(released.zero) << kib;
    // The mapping changes nothing of the hash.
    const SecretBytes<32> plain = hash_through(params, "pw", nullptr, nullptr);
    EXPECT_EQ(test::to_hex(hash.bytes()), test::to_hex(plain.bytes())) << kib;
    EXPECT_EQ(test::to_hex(argon2id_hash(as_bytes("pw"), params).bytes()),
              test::to_hex(plain.bytes()))
        << kib;
  }
}

TEST(KdfMemoryTest, LargeBlocksAreWritableAndHugePageAligned) {
  constexpr std::size_t kSize = std::size_t{6} << 20;
  std::uint8_t* memory = nullptr;
  ASSERT_EQ(map_kdf_memory(&memory, kSize), ARGON2_OK);
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % (std::size_t{2} << 20), 0u);
  std::memset(memory, 0x3C, kSize);
  EXPECT_EQ(memory[kSize - 1], 0x3C);
  released = {};
  wipe_then_release(memory, kSize, check_then_release);
  EXPECT_EQ(released.calls, 1u);
  EXPECT_TRUE(released.zero);
}

}  // namespace
}  // namespace corvellan::core
