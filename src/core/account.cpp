/*
 * Creates and opens account key material. create_account_keys derives enc_key and auth_key from
 * the password, draws a random X25519 secret, computes its public key and seals the secret under
 * enc_key with PRIVATE_KEY_AAD. open_private_key opens that blob with the same label and
 * recomputes the public key.
 */
#include "core/account.hpp"

#include <utility>

#include "core/crypto.hpp"
#include "core/error.hpp"
#include "core/labels.hpp"

namespace corvellan::core {

CreatedAccount create_account_keys(ByteView password, KdfParams params) {
  DerivedKeys derived = derive_keys(password, params);
  KeyPair key_pair;
  fill_random(key_pair.secret_key.bytes());
  key_pair.public_key = x25519_public_key(key_pair.secret_key);
  Bytes sealed = seal(derived.enc_key, key_pair.secret_key.bytes(), as_bytes(PRIVATE_KEY_AAD));

  // auth_key is copied: one copy goes to the server in NewAccountKeys, the other stays in the
  // returned AccountKeys.
  NewAccountKeys new_keys{std::move(params), derived.auth_key.copy(), key_pair.public_key,
                          std::move(sealed)};
  return CreatedAccount{AccountKeys{std::move(key_pair), std::move(derived.auth_key)},
                        std::move(new_keys)};
}

CreatedAccount create_account_keys(std::string_view password, KdfParams params) {
  return create_account_keys(as_bytes(password), std::move(params));
}

AccountKeys open_private_key(DerivedKeys keys, ByteView encrypted_private_key) {
  KeyPair key_pair;
  // A wrong enc_key fails decryption; an authentic blob whose plaintext is not key-sized fails
  // with kPrivateKeyWrongLength.
  key_pair.secret_key =
      open_sealed_key(keys.enc_key, encrypted_private_key, as_bytes(PRIVATE_KEY_AAD),
                      malformed::kPrivateKeyWrongLength);
  // The public key is always recomputed, never taken from the server.
  key_pair.public_key = x25519_public_key(key_pair.secret_key);
  return AccountKeys{std::move(key_pair), std::move(keys.auth_key)};
}

// Gives "<id>@<service_account_domain>".
std::string service_account_email(const Uuid& id) {
  std::string out = id.to_string();
  out += '@';
  out += service_account_domain;
  return out;
}

}  // namespace corvellan::core
