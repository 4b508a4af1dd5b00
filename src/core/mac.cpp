/*
 * Computes HMAC with OpenSSL and builds HKDF-SHA256 on top of it. try_hmac is the only function
 * that calls OpenSSL's HMAC, and it returns false on a wrong output length or a library failure.
 * hmac, hkdf_extract and hkdf_expand turn that false into fatal instead of an exception. Scratch
 * buffers that hold key material are zeroed by ScratchWipe or sodium_memzero before they go out of
 * scope.
 */
#include "core/mac.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <climits>

#include "core/fatal.hpp"

namespace corvellan::core {
namespace {

constexpr std::string_view kHkdfFailed = "32 bytes is a valid HKDF output length";
constexpr std::string_view kHmacFailed = "HMAC over in-memory buffers cannot fail";

const EVP_MD* digest(MacHash hash) {
  switch (hash) {
    case MacHash::Sha1:
      return EVP_sha1();
    case MacHash::Sha256:
      return EVP_sha256();
    case MacHash::Sha512:
      return EVP_sha512();
  }
  // Reached only for a value outside the three enumerators.
  fatal("unknown MAC hash");
}

// Wipes a scratch buffer whatever way the scope is left.
class ScratchWipe {
 public:
  explicit ScratchWipe(std::span<std::uint8_t> bytes) : bytes_(bytes) {}
  ~ScratchWipe() { sodium_memzero(bytes_.data(), bytes_.size()); }
  ScratchWipe(const ScratchWipe&) = delete;
  ScratchWipe& operator=(const ScratchWipe&) = delete;

 private:
  std::span<std::uint8_t> bytes_;
};

// The output length is checked first, so a buffer of the wrong size is never passed to OpenSSL.
bool try_hmac(MacHash hash, ByteView key, ByteView data, std::span<std::uint8_t> out) {
  if (out.size() != mac_size(hash)) {
    return false;
  }
  // OpenSSL takes the key length as an int; a longer key is hashed first,
  // which is what HMAC does with any key longer than the block anyway.
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> hashed_key{};
  ScratchWipe wipe_hashed_key(hashed_key);
  // Keys up to INT_MAX bytes are passed as they are; a longer one is replaced by its digest under
  // the same hash, which fits in hashed_key.
  if (key.size() > static_cast<std::size_t>(INT_MAX)) {
    unsigned int hashed_size = 0;
    if (EVP_Digest(key.data(), key.size(), hashed_key.data(), &hashed_size, digest(hash),
                   nullptr) != 1) {
      return false;
    }
    key = ByteView(hashed_key.data(), hashed_size);
  }
  // Some OpenSSL releases refuse a null key pointer even with length 0.
  static constexpr std::uint8_t kNoKey = 0;
  const void* key_data = key.empty() ? &kNoKey : key.data();
  unsigned int written = 0;
  const unsigned char* result = HMAC(digest(hash), key_data, static_cast<int>(key.size()),
                                     data.data(), data.size(), out.data(), &written);
  // Both a null result and a written length other than out.size() count as failure.
  return result != nullptr && written == out.size();
}

}  // namespace

std::size_t mac_size(MacHash hash) noexcept {
  switch (hash) {
    case MacHash::Sha1:
      return 20;
    case MacHash::Sha256:
      return 32;
    case MacHash::Sha512:
      return 64;
  }
  // A value outside the enum gives 0.
  return 0;
}

void hmac(MacHash hash, ByteView key, ByteView data, std::span<std::uint8_t> out) {
  if (!try_hmac(hash, key, data, out)) {
    fatal(kHmacFailed);
  }
}

SecretBytes<32> hkdf_extract(ByteView salt, ByteView input_key_material) {
  static constexpr std::array<std::uint8_t, 32> kZeroSalt{};
  SecretBytes<32> prk;
  // An empty salt is swapped for 32 zero bytes, the SHA-256 output length.
  if (!try_hmac(MacHash::Sha256, salt.empty() ? ByteView(kZeroSalt) : salt, input_key_material,
                prk.bytes())) {
    fatal(kHkdfFailed);
  }
  return prk;
}

void hkdf_expand(const SecretBytes<32>& prk, ByteView info, std::span<std::uint8_t> out) {
  constexpr std::size_t kHashSize = 32;
  // The one-byte counter runs from 1 to 255, so 255 blocks of 32 bytes, 8160 bytes in all, is the
  // limit.
  if (out.size() > 255 * kHashSize) {
    fatal(kHkdfFailed);
  }
  // T(i) = HMAC(PRK, T(i-1) | info | i); the scratch holds the previous block.
  Bytes input;
  input.reserve(kHashSize + info.size() + 1);
  std::array<std::uint8_t, kHashSize> block{};
  ScratchWipe wipe_block(block);
  std::size_t done = 0;
  // For a 40-byte output, counter 1 hashes info|1 and copies all 32 bytes. Counter 2 hashes
  // T(1)|info|2 and copies its first 8 bytes. An empty out runs no round.
  for (std::uint8_t counter = 1; done < out.size(); ++counter) {
    input.clear();
    if (counter > 1) {
      input.insert(input.end(), block.begin(), block.end());
    }
    input.insert(input.end(), info.begin(), info.end());
    input.push_back(counter);
    const bool ok = try_hmac(MacHash::Sha256, prk.bytes(), input, block);
    // input carries the previous block, so it is zeroed after every round, before it is reused or
    // freed.
    sodium_memzero(input.data(), input.size());
    if (!ok) {
      fatal(kHkdfFailed);
    }
    const std::size_t take = std::min(kHashSize, out.size() - done);
    std::copy_n(block.begin(), take, out.begin() + static_cast<std::ptrdiff_t>(done));
    done += take;
  }
}

SymmetricKey hkdf_expand_key(const SecretBytes<32>& prk, ByteView info) {
  SymmetricKey key;
  hkdf_expand(prk, info, key.bytes());
  return key;
}

}  // namespace corvellan::core
