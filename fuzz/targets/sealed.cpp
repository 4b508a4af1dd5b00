// Every opener of sealed bytes with fixed keys: a sealed blob, a sealed key,
// a wrapped key, the account's private key, vault metadata and an item. Each
// opens or fails with a CoreError; what is sealed opens back to itself.

#include "core/account.hpp"
#include "core/crypto.hpp"
#include "core/error.hpp"
#include "fuzz_support.hpp"

using namespace corvellan;

namespace {

// Every byte of the key is set to fill, so key_of(0x42) is 0x42 repeated over the key's whole
// length.
core::SymmetricKey key_of(std::uint8_t fill) {
  core::SymmetricKey key;
  for (std::uint8_t& b : key.bytes()) {
    b = fill;
  }
  return key;
}

// The secret key is all 0x33 bytes and the public key is derived from it, so wrap_key and
// unwrap_key below use one matching pair.
core::KeyPair fixed_pair() {
  core::KeyPair pair{key_of(0x33), {}};
  pair.public_key = core::x25519_public_key(pair.secret_key);
  return pair;
}

// Swallows CoreError only; any other exception from an opener leaves the target.
template <typename Open>
void opens_or_fails(Open open) {
  try {
    open();
  } catch (const core::CoreError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte is the selector, so an empty input has nothing to choose with.
  if (size == 0) {
    return 0;
  }
  const core::ByteView input(data + 1, size - 1);
  const core::SymmetricKey key = key_of(0x42);
  const core::KeyPair pair = fixed_pair();
  const core::Uuid vault(core::Uuid::Bytes16{1});
  const core::Uuid item(core::Uuid::Bytes16{2});
  const core::ByteView ad = core::as_bytes("ad");
  // For example a first byte of 7 gives 7 % 6 = 1, open_sealed_key, while 5, 11, 17 and so on
  // reach the default, open_item.
  switch (data[0] % 6) {
    case 0:
      opens_or_fails([&] { core::open_sealed(key, input, ad); });
      break;
    case 1:
      opens_or_fails([&] { core::open_sealed_key(key, input, ad, "wrong length"); });
      break;
    case 2:
      opens_or_fails([&] { core::unwrap_key(input, pair); });
      break;
    case 3:
      opens_or_fails([&] {
        core::open_private_key(core::DerivedKeys{key_of(1), key_of(0x42)}, input);
      });
      break;
    case 4:
      opens_or_fails([&] { core::open_vault_meta(key, vault, input); });
      break;
    default:
      opens_or_fails([&] { core::open_item(key, vault, item, input); });
      break;
  }
  // Sealing with associated data "ad" must add exactly kSealOverhead bytes and open back; opening
  // the same blob with "other" must fail as Decryption.
  const core::Bytes blob = core::seal(key, input, ad);
  fuzz::require(blob.size() == input.size() + core::kSealOverhead, "a blob has its overhead");
  fuzz::require(core::open_sealed(key, blob, ad) == core::Bytes(input.begin(), input.end()),
                "a sealed blob opens to its plaintext");
  try {
    core::open_sealed(key, blob, core::as_bytes("other"));
    fuzz::fail("a blob opens with other associated data");
  } catch (const core::CoreError& error) {
    fuzz::require(error.kind() == core::CoreError::Kind::Decryption,
                  "other associated data is a decryption failure");
  }
  // Only inputs with at least kKeySize bytes after the selector give a key to wrap; their first
  // kKeySize bytes are that key.
  if (input.size() >= core::kKeySize) {
    const core::SymmetricKey wrapped_key(input.first<core::kKeySize>());
    const core::Bytes wrapped = core::wrap_key(wrapped_key, pair.public_key);
    fuzz::require(wrapped.size() == core::kWrappedKeySize, "a wrapped key has its size");
    fuzz::require(core::unwrap_key(wrapped, pair) == wrapped_key,
                  "a wrapped key unwraps to itself");
  }
  return 0;
}
