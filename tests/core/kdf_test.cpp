/*
 * Tests derive_keys, which turns a password and KdfParams into an auth key and an encryption key,
 * and the account keys built on it. Bad settings fail with a KeyDerivation CoreError, and the
 * checks run in a fixed order that the tests pin by breaking several rules at once.
 * create_account_keys derives keys, makes a key pair and seals its secret key. open_private_key
 * takes freshly derived keys and that sealed blob back to the key pair. Fixed vectors pin the
 * outputs, so any change to derivation fails a hex comparison.
 */
#include "core/kdf.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/account.hpp"
#include "core/crypto.hpp"
#include "core/error.hpp"
#include "core/labels.hpp"
#include "support/error_of.hpp"
#include "test_hex.hpp"

namespace corvellan::core {
namespace {

using test::to_hex;

using support::error_of;

// A constant fill byte, so that length is the only thing a test varies.
Bytes salt_of(std::size_t size) {
  return Bytes(size, 0x5A);
}

// 8 KiB, one pass, one lane and a 16-byte salt: cheap settings that pass every check.
KdfParams small_params() {
  return KdfParams{8, 1, 1, salt_of(16)};
}

// Address space without memory behind it: enough to hold a span longer than
// any length the hash accepts, never touched because the checks come first.
class Reservation {
 public:
  // PROT_NONE with MAP_NORESERVE reserves the range without committing memory; on failure data_ is
  // null and ok() reports it.
  explicit Reservation(std::size_t size) : size_(size) {
    void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    data_ = p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
  }
  // Unmaps only a reservation that succeeded.
  ~Reservation() {
    if (data_ != nullptr) {
      munmap(data_, size_);
    }
  }
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  // Any read through this view would fault under PROT_NONE, so the view only lends its length to
  // the length check.
  ByteView view() const { return ByteView(data_, size_); }
  bool ok() const { return data_ != nullptr; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_;
};

// Pinned outputs for given settings, computed with argon2-cffi and Python's
// HMAC outside this code base: a change to the labels or the key schedule
// breaks every account.
TEST(FixedVectors, DeriveKeysWithGivenSettings) {
  {
    const KdfParams params{
        8, 1, 1,
        Bytes{'c', 'o', 'r', 'v', 'e', 'l', 'l', 'a', 'n', '-', 's', 'a', 'l', 't', '-', '1'}};
    const DerivedKeys keys = derive_keys(std::string_view("correct horse battery staple"), params);
    EXPECT_EQ(to_hex(keys.auth_key.bytes()),
              "9e870eccd741311b58083bb63e221be4b2df9ef02324ac23c874dacad61795e8");
    EXPECT_EQ(to_hex(keys.enc_key.bytes()),
              "514911f6b41073e15b5de73682a74eec0468c19bad868b41fc6e743c1e55bcb0");
  }
  {
    // Four lanes on our one thread.
    const KdfParams params{64, 2, 4,
                           Bytes{'s', 'a', 'l', 't', 's', 'a', 'l', 't', 's', 'a', 'l', 't'}};
    // 64 KiB over four lanes is 16 KiB a lane, above the 8 KiB per lane the parameter checks
    // require.
    const DerivedKeys keys = derive_keys(std::string_view("pw"), params);
    EXPECT_EQ(to_hex(keys.auth_key.bytes()),
              "666ba1447c3d312c02bbc4563ef4509003a2acdadc549e198e74f8bb356576f2");
    EXPECT_EQ(to_hex(keys.enc_key.bytes()),
              "96c942c841dbf955983b9bb5524cff3a27f86edba81d070431a862baa2992a78");
  }
}

TEST(DeriveKeys, ParameterChecksComeInOrder) {
  struct Case {
    std::string name;
    std::uint32_t m_cost_kib;
    std::uint32_t t_cost;
    std::uint32_t p_cost;
    std::size_t salt_size;
    std::string text;
  };
  // The memory check wins over all others. Time comes next, then the lane count, where zero is not
  // enough and above 2^24-1 is too many, then a salt shorter than 8 bytes. With 0xFFFFFFFF KiB and
  // 0x1000000 lanes, 8 × 2^24 = 2^27 fits in the memory cost, so only the lane limit fails.
  const Case cases[] = {
      {"memory 7", 7, 1, 1, 16, "memory cost is too small"},
      {"memory below 8 per lane", 64, 1, 9, 16, "memory cost is too small"},
      {"memory before lanes", 4, 1, 0, 16, "memory cost is too small"},
      {"memory before everything", 0, 0, 0, 0, "memory cost is too small"},
      {"8 per lane without overflow", 0xFFFFFFF8u, 1, 0x20000000u, 16, "memory cost is too small"},
      {"time 0", 8, 0, 1, 16, "time cost is too small"},
      {"time before lanes", 8, 0, 0, 2, "time cost is too small"},
      {"lanes 0", 8, 1, 0, 16, "not enough threads"},
      {"lanes 0 before salt", 8, 1, 0, 1, "not enough threads"},
      {"lanes above 2^24-1", 0xFFFFFFFFu, 1, 0x1000000u, 16, "too many threads"},
      {"lanes before salt", 0xFFFFFFFFu, 1, 0x1000000u, 0, "too many threads"},
      {"salt 7", 8, 1, 1, 7, "salt is too short"},
      {"salt empty", 8, 1, 1, 0, "salt is too short"},
  };
  // In the overflow case 8 × 0x20000000 is 2^32, which would wrap to 0 in 32 bits; 0xFFFFFFF8 is
  // still reported too small, so the per-lane product is taken without wrapping.
  for (const Case& c : cases) {
    const CoreError error = error_of<CoreError>([&] {
      derive_keys(std::string_view("pw"),
                  KdfParams{c.m_cost_kib, c.t_cost, c.p_cost, salt_of(c.salt_size)});
    });
    // Every parameter failure is of one kind, and what() puts "key derivation failed: " before the
    // detail.
    EXPECT_EQ(error.kind(), CoreError::Kind::KeyDerivation) << c.name;
    EXPECT_EQ(error.what(), "key derivation failed: " + c.text) << c.name;
  }
}

TEST(DeriveKeys, LengthChecksComeAfterTheParametersAndPasswordBeforeSalt) {
  // 2^32 bytes, one more than a 32-bit length can hold.
  constexpr std::size_t kTooLong = std::size_t{0xFFFFFFFFu} + 1;
  // 4 GiB of address space with no memory behind it; the test stops where mmap refuses it.
  const Reservation huge(kTooLong);
  ASSERT_TRUE(huge.ok());

  EXPECT_EQ(error_of<CoreError>([&] { derive_keys(huge.view(), small_params()); }).detail(),
            "password is too long");
  // A too-long password and a too-short salt together report the password, so the password length
  // is checked before the salt.
  EXPECT_EQ(error_of<CoreError>([&] {
              derive_keys(huge.view(), KdfParams{8, 1, 1, salt_of(3)});
            }).detail(),
            "password is too long");
  // A zero time cost wins over the long password, so every parameter check runs before any length
  // check.
  EXPECT_EQ(error_of<CoreError>([&] {
              derive_keys(huge.view(), KdfParams{8, 0, 1, salt_of(16)});
            }).detail(),
            "time cost is too small");
  // A salt that long cannot be held in a Bytes without the memory; the
  // boundary itself is covered by the password case, which uses one limit.
}

TEST(DeriveKeys, IsDeterministicAndKeepsTheTwoKeysApart) {
  const KdfParams params = small_params();
  const DerivedKeys first = derive_keys(std::string_view("hunter2"), params);
  const DerivedKeys second = derive_keys(std::string_view("hunter2"), params);
  EXPECT_TRUE(first.auth_key == second.auth_key);
  EXPECT_TRUE(first.enc_key == second.enc_key);
  // The two keys from one derivation differ from each other.
  EXPECT_FALSE(first.auth_key == first.enc_key);

  const DerivedKeys other = derive_keys(std::string_view("hunter3"), params);
  EXPECT_FALSE(first.auth_key == other.auth_key);

  // An empty password is accepted; a salt of exactly 8 bytes too.
  EXPECT_NO_THROW(derive_keys(std::string_view(""), KdfParams{8, 1, 1, salt_of(8)}));
}

TEST(TokenKdfParams, FreshSaltAndFixedCosts) {
  const KdfParams a = token_kdf_params();
  const KdfParams b = token_kdf_params();
  EXPECT_EQ(a.m_cost_kib, 64u);
  EXPECT_EQ(a.t_cost, 1u);
  EXPECT_EQ(a.p_cost, 1u);
  EXPECT_EQ(a.salt.size(), 16u);
  // Each call draws a new salt, while the costs stay fixed.
  EXPECT_NE(a.salt, b.salt);
  EXPECT_NO_THROW(derive_keys(std::string_view("secret"), a));
}

TEST(AccountKeys, CreatedKeysOpenAgainFromThePassword) {
  const KdfParams params = small_params();
  const CreatedAccount created = create_account_keys(std::string_view("pass phrase"), params);
  EXPECT_EQ(created.new_keys.kdf, params);
  // The shortest sealed blob is 41 bytes, as the opening test shows, so a sealed 32-byte secret
  // takes 41 + 32 = 73.
  EXPECT_EQ(created.new_keys.encrypted_private_key.size(), 73u);
  EXPECT_EQ(created.new_keys.public_key, created.keys.key_pair.public_key);
  EXPECT_TRUE(created.new_keys.auth_key == created.keys.auth_key);
  EXPECT_EQ(created.keys.key_pair.public_key, x25519_public_key(created.keys.key_pair.secret_key));

  // The stored kdf settings plus the password are enough to recover the whole account.
  const AccountKeys opened =
      open_private_key(derive_keys(std::string_view("pass phrase"), created.new_keys.kdf),
                       created.new_keys.encrypted_private_key);
  EXPECT_TRUE(opened.key_pair.secret_key == created.keys.key_pair.secret_key);
  EXPECT_EQ(opened.key_pair.public_key, created.keys.key_pair.public_key);
  EXPECT_TRUE(opened.auth_key == created.keys.auth_key);

  // One changed letter gives other keys, so opening fails as a decryption error.
  const CoreError wrong = error_of<CoreError>([&] {
    open_private_key(derive_keys(std::string_view("pass phrasE"), params),
                     created.new_keys.encrypted_private_key);
  });
  EXPECT_EQ(wrong.kind(), CoreError::Kind::Decryption);
}

TEST(AccountKeys, CreationFailsOnlyThroughDerivation) {
  // A 4-byte salt fails at derivation, before any key pair or sealing is attempted.
  const CoreError error = error_of<CoreError>([&] {
    create_account_keys(std::string_view("x"), KdfParams{8, 1, 1, salt_of(4)});
  });
  EXPECT_STREQ(error.what(), "key derivation failed: salt is too short");
}

TEST(AccountKeys, OpeningChecksInOrder) {
  const KdfParams params = small_params();
  const DerivedKeys keys = derive_keys(std::string_view("pw"), params);
  // Seals under the private-key associated data, so the blob decrypts and only the secret's length
  // can fail.
  auto sealed_secret = [&](std::size_t length) {
    return seal(keys.enc_key, Bytes(length, 0x42), as_bytes(PRIVATE_KEY_AAD));
  };
  // 40 bytes is one below the 41-byte minimum, so the length check fires before the bad version
  // byte 7 is looked at.
  Bytes short_bad_version(40, 0);
  short_bad_version[0] = 7;
  Bytes bad_version(41, 0);
  bad_version[0] = 7;
  // 41 bytes with version 1 pass the shape checks and then fail to decrypt, because zeros are no
  // valid seal.
  Bytes minimal(41, 0);
  minimal[0] = 1;
  // A valid seal under other associated data fails as decryption, not as malformed.
  const Bytes other_aad = seal(keys.enc_key, Bytes(32, 1), as_bytes(WRAP_INFO));

  struct Case {
    std::string name;
    Bytes blob;
    CoreError::Kind kind;
    std::string_view text;
  };
  // The order is length, version, decryption, then a 32-byte secret. Failures before decryption
  // are Malformed with a fixed text; decryption failures carry empty text.
  const std::vector<Case> cases = {
      {"40 bytes, bad version", short_bad_version, CoreError::Kind::Malformed,
       malformed::kSealedBlobTooShort},
      {"41 bytes, bad version", bad_version, CoreError::Kind::Malformed,
       malformed::kUnknownSealedBlobVersion},
      {"41 bytes, version 1", minimal, CoreError::Kind::Decryption, ""},
      {"other associated data", other_aad, CoreError::Kind::Decryption, ""},
      {"31-byte secret", sealed_secret(31), CoreError::Kind::Malformed,
       malformed::kPrivateKeyWrongLength},
      {"33-byte secret", sealed_secret(33), CoreError::Kind::Malformed,
       malformed::kPrivateKeyWrongLength},
      {"empty secret", sealed_secret(0), CoreError::Kind::Malformed,
       malformed::kPrivateKeyWrongLength},
  };
  for (const Case& c : cases) {
    // open_private_key consumes its DerivedKeys, so each case gets its own copy.
    const CoreError error = error_of<CoreError>([&] { open_private_key(keys.copy(), c.blob); });
    EXPECT_EQ(error.kind(), c.kind) << c.name;
    EXPECT_EQ(error.malformed_text(), c.text) << c.name;
  }

  // The public key comes from the secret, whatever the blob's origin.
  const AccountKeys opened = open_private_key(keys.copy(), sealed_secret(32));
  EXPECT_EQ(opened.key_pair.public_key, x25519_public_key(opened.key_pair.secret_key));
  EXPECT_TRUE(opened.auth_key == keys.auth_key);
}

TEST(AccountKeys, OpeningConsumesTheDerivedKeys) {
  DerivedKeys keys = derive_keys(std::string_view("pw"), small_params());
  // Copied before the move, because the move empties keys.
  const SymmetricKey auth = keys.auth_key.copy();
  const Bytes blob = seal(keys.enc_key, Bytes(32, 9), as_bytes(PRIVATE_KEY_AAD));
  const AccountKeys opened = open_private_key(std::move(keys), blob);
  EXPECT_TRUE(opened.auth_key == auth);
  // The moved-from value holds nothing any more.
  EXPECT_TRUE(keys.auth_key == SymmetricKey());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(keys.enc_key == SymmetricKey());   // NOLINT(bugprone-use-after-move)
}

TEST(AccountKeys, ServiceAccountEmail) {
  // A nil Uuid still yields an address, with the id in lowercase hyphenated form.
  EXPECT_EQ(service_account_email(Uuid()),
            "00000000-0000-0000-0000-000000000000@sa.corvellan.test");
  // Braces and upper case are accepted on parsing; the address prints the id lowercase without
  // braces.
  const std::optional<Uuid> id = Uuid::parse("{0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9}");
  ASSERT_TRUE(id);
  EXPECT_EQ(service_account_email(*id), "0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9@sa.corvellan.test");
}

}  // namespace
}  // namespace corvellan::core
