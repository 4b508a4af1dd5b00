#pragma once

#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "core/kdf.hpp"
#include "core/keys.hpp"
#include "core/uuid.hpp"

namespace corvellan::core {

// What a new account hands to the server.
struct NewAccountKeys {
  KdfParams kdf;
  SymmetricKey auth_key;
  PublicKey public_key{};
  Bytes encrypted_private_key;
};

struct CreatedAccount {
  AccountKeys keys;
  NewAccountKeys new_keys;
};

// A fresh X25519 key pair for a password, its secret sealed under enc_key.
CreatedAccount create_account_keys(ByteView password, KdfParams params);
CreatedAccount create_account_keys(std::string_view password, KdfParams params);

// Opens the sealed account secret with enc_key. `keys` is consumed: its
// auth_key moves into the result, and everything else is wiped.
AccountKeys open_private_key(DerivedKeys keys, ByteView encrypted_private_key);

// The e-mail address a service account signs in with.
std::string service_account_email(const Uuid& id);

}  // namespace corvellan::core
