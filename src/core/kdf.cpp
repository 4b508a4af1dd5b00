/*
 * Turns a password into the two account keys. check_params vets the Argon2id settings and input
 * lengths. argon2id_hash then runs libargon2 over memory mapped by the kdf_memory callbacks, and
 * falls back to the library's own allocation if that mapping fails. derive_keys feeds the 32-byte
 * hash through an HKDF-SHA256 extract and two expansions. Bad settings and other library errors
 * throw CoreError key-derivation errors, while a second memory failure ends the process through
 * fatal.
 */
#include "core/kdf.hpp"

#include <argon2.h>

#include <cstdint>
#include <limits>

#include "core/crypto.hpp"
#include "core/error.hpp"
#include "core/fatal.hpp"
#include "core/kdf_memory.hpp"
#include "core/labels.hpp"
#include "core/mac.hpp"

namespace corvellan::core {
namespace {

constexpr std::uint64_t kMaxLength = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kMaxLanes = 0xFFFFFF;
constexpr std::uint32_t kMinMemoryPerLane = 8;
constexpr std::size_t kSaltMinimum = 8;

// The texts are ours, not libargon2's, and come in this order whatever the
// library would report first.
void check_params(ByteView password, const KdfParams& params) {
  // Widened to 64 bits so that a large p_cost cannot wrap. With p_cost 4, at least 32 KiB is
  // needed, so m_cost_kib 16 fails here.
  const std::uint64_t lane_memory = std::uint64_t{kMinMemoryPerLane} * params.p_cost;
  if (params.m_cost_kib < kMinMemoryPerLane || params.m_cost_kib < lane_memory) {
    throw CoreError::key_derivation("memory cost is too small");
  }
  if (params.t_cost < 1) {
    throw CoreError::key_derivation("time cost is too small");
  }
  // p_cost 0 reaches this check only after the memory check has passed, since 8 * 0 is 0.
  if (params.p_cost < 1) {
    throw CoreError::key_derivation("not enough threads");
  }
  if (params.p_cost > kMaxLanes) {
    throw CoreError::key_derivation("too many threads");
  }
  // These length bounds let argon2id_context cast the password and salt sizes to 32 bits without
  // loss.
  if (password.size() > kMaxLength) {
    throw CoreError::key_derivation("password is too long");
  }
  if (params.salt.size() < kSaltMinimum) {
    throw CoreError::key_derivation("salt is too short");
  }
  if (params.salt.size() > kMaxLength) {
    throw CoreError::key_derivation("salt is too long");
  }
}

}  // namespace

KdfParams token_kdf_params() {
  // 64 KiB, one pass and one lane, with a 16-byte salt; this passes check_params since 64 is at
  // least 8.
  return KdfParams{64, 1, 1, random_bytes(16)};
}

SecretBytes<32> argon2id_hash(ByteView password, const KdfParams& params) {
  check_params(password, params);
  SecretBytes<32> out;
  argon2_context context =
      argon2id_context(password, params, out.bytes(), map_kdf_memory, unmap_kdf_memory);
  int rc = argon2_ctx(&context, Argon2_id);
  // Only a mapping failure is retried, with both callbacks cleared so libargon2 allocates and
  // frees its own memory; any other code goes straight to the checks below.
  if (rc == ARGON2_MEMORY_ALLOCATION_ERROR) {
    // No mapping to be had: the library's own allocation, which it wipes too.
    context.allocate_cbk = nullptr;
    context.free_cbk = nullptr;
    rc = argon2_ctx(&context, Argon2_id);
  }
  if (rc == ARGON2_MEMORY_ALLOCATION_ERROR) {
    fatal("out of memory for the password hash");
  }
  // On this throw, out's destructor wipes whatever the library wrote into it.
  if (rc != ARGON2_OK) {
    throw CoreError::key_derivation(argon2_error_message(rc));
  }
  return out;
}

DerivedKeys derive_keys(ByteView password, const KdfParams& params) {
  SecretBytes<32> prk;
  {
    // The inner scope destroys, and so wipes, the raw hash as soon as the extract has used it.
    const SecretBytes<32> hash = argon2id_hash(password, params);
    prk = hkdf_extract({}, hash.bytes());
  }
  DerivedKeys keys;
  // Both keys come from the same PRK and differ only by their info label, so changing either label
  // changes that key for every account.
  keys.auth_key = hkdf_expand_key(prk, as_bytes(AUTH_INFO));
  keys.enc_key = hkdf_expand_key(prk, as_bytes(ENC_INFO));
  return keys;
}

DerivedKeys derive_keys(std::string_view password, const KdfParams& params) {
  return derive_keys(as_bytes(password), params);
}

}  // namespace corvellan::core
