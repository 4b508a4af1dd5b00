/*
 * Tests that key types zero their bytes when destroyed or moved from, that copy() gives
 * independent key material, and that the random source gives fresh output. The destruction tests
 * place a key in a raw buffer with placement new and run its destructor by hand. They then read
 * the buffer back, so the bytes left in storage are checked after the object has ended.
 */
#include "core/keys.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace corvellan::core {
namespace {

// Reads the buffer through volatile so the optimiser cannot assume anything
// about storage whose object has ended.
template <std::size_t N>
std::array<std::uint8_t, N> read_back(const unsigned char* storage) {
  std::array<std::uint8_t, N> out{};
  const volatile unsigned char* p = storage;
  for (std::size_t i = 0; i < N; ++i) {
    out[i] = p[i];
  }
  return out;
}

template <std::size_t N>
bool all_zero(const std::array<std::uint8_t, N>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Bytes count up from first and wrap past FF, so keys from different starts differ.
SymmetricKey patterned_key(std::uint8_t first) {
  std::array<std::uint8_t, kKeySize> raw{};
  for (std::size_t i = 0; i < raw.size(); ++i) {
    raw[i] = static_cast<std::uint8_t>(first + i);
  }
  return SymmetricKey(raw);
}

TEST(KeyMaterial, DestroyedKeyLeavesZerosBehind) {
  alignas(SymmetricKey) unsigned char storage[sizeof(SymmetricKey)];
  auto* key = new (storage) SymmetricKey(patterned_key(0xA0));
  // Checked before destruction, so zeros afterwards come from the destructor.
  ASSERT_FALSE(all_zero(read_back<sizeof(SymmetricKey)>(storage)));
  key->~SymmetricKey();
  EXPECT_TRUE(all_zero(read_back<sizeof(SymmetricKey)>(storage)));
}

TEST(KeyMaterial, DestroyedDerivedKeysAndKeyPairLeaveZerosBehind) {
  {
    alignas(DerivedKeys) unsigned char storage[sizeof(DerivedKeys)];
    auto* keys = new (storage) DerivedKeys{patterned_key(1), patterned_key(101)};
    ASSERT_FALSE(all_zero(read_back<sizeof(DerivedKeys)>(storage)));
    keys->~DerivedKeys();
    EXPECT_TRUE(all_zero(read_back<sizeof(DerivedKeys)>(storage)));
  }
  {
    alignas(KeyPair) unsigned char storage[sizeof(KeyPair)];
    auto* pair = new (storage) KeyPair{patterned_key(7), PublicKey{}};
    // Only the first kKeySize bytes are read, before and after, so the public key's bytes are not
    // checked.
    ASSERT_FALSE(all_zero(read_back<kKeySize>(storage)));
    pair->~KeyPair();
    // The secret comes first; the public key is not secret.
    EXPECT_TRUE(all_zero(read_back<kKeySize>(storage)));
  }
}

TEST(KeyMaterial, MoveKeepsTheKeyWholeAndWipesTheSource) {
  SymmetricKey source = patterned_key(0x10);
  const SymmetricKey expected = source.copy();
  SymmetricKey moved = std::move(source);
  EXPECT_TRUE(moved == expected);
  // A moved-from key equals a default-constructed one.
  EXPECT_TRUE(source == SymmetricKey());  // NOLINT(bugprone-use-after-move)

  // Move assignment into an existing key is checked too.
  SymmetricKey assigned;
  assigned = std::move(moved);
  EXPECT_TRUE(assigned == expected);
  EXPECT_TRUE(moved == SymmetricKey());  // NOLINT(bugprone-use-after-move)
}

TEST(KeyMaterial, CopyIsIndependentOfItsOriginal) {
  AccountKeys original{KeyPair{patterned_key(3), PublicKey{9}}, patterned_key(50)};
  AccountKeys copy = original.copy();
  // Wiping the original after copying leaves the copy whole, so copy() duplicates the bytes rather
  // than sharing them.
  original.key_pair.secret_key.wipe();
  original.auth_key.wipe();
  EXPECT_TRUE(copy.key_pair.secret_key == patterned_key(3));
  EXPECT_TRUE(copy.auth_key == patterned_key(50));
  EXPECT_EQ(copy.key_pair.public_key[0], 9);
}

TEST(RandomSource, DrawsFreshBytesEachTime) {
  const SymmetricKey a = random_key();
  const SymmetricKey b = random_key();
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(a == SymmetricKey());

  EXPECT_EQ(random_bytes(16).size(), 16u);
  // A zero length gives an empty result, not an error.
  EXPECT_TRUE(random_bytes(0).empty());
  EXPECT_NE(random_bytes(24), random_bytes(24));
}

}  // namespace
}  // namespace corvellan::core
