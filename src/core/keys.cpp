#include "core/keys.hpp"

namespace corvellan::core {

void fill_random(std::span<std::uint8_t> out) {
  if (out.empty()) {
    return;
  }
  // libsodium takes the bytes from the kernel and stops the process itself
  // if the kernel cannot supply them; nothing is pooled here.
  randombytes_buf(out.data(), out.size());
}

SymmetricKey random_key() {
  SymmetricKey key;
  fill_random(key.bytes());
  return key;
}

Bytes random_bytes(std::size_t count) {
  Bytes out(count);
  fill_random(out);
  return out;
}

void wipe_key(std::span<std::uint8_t, kKeySize> key) noexcept {
  sodium_memzero(key.data(), key.size());
}

void wipe_derived_keys(DerivedKeys& keys) noexcept {
  keys.auth_key.wipe();
  keys.enc_key.wipe();
}

}  // namespace corvellan::core
