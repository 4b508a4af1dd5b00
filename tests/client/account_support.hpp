#pragma once

#include <string>
#include <utility>

#include "client/client.hpp"
#include "client/store.hpp"
#include "core/crypto.hpp"
#include "core/item.hpp"
#include "core/keys.hpp"
#include "core/uuid.hpp"

namespace corvellan::client::testing {

inline core::KeyPair new_key_pair() {
  core::KeyPair pair;
  core::fill_random(pair.secret_key.bytes());
  pair.public_key = core::x25519_public_key(pair.secret_key);
  return pair;
}

inline core::Item note(std::string name) {
  core::Item item;
  item.name = std::move(name);
  item.data.value = core::ItemData::Note{};
  return item;
}

// A client signed in to `server` with a fresh key pair, whose proxies never
// come from the test machine's environment.
inline Client signed_in_client(const std::string& server, const core::KeyPair& keys) {
  Client client(HttpClient([](const std::string&) { return std::optional<std::string>(); }),
                Store::open_in_memory());
  Session session;
  session.server = server;
  session.token = "session-token";
  session.keys.key_pair = keys.copy();
  client.set_session(std::move(session));
  return client;
}

// A stored vault whose key is wrapped for `keys` and whose name is `name`.
inline VaultRow sealed_vault(const core::Uuid& id, const core::SymmetricKey& key,
                             const core::KeyPair& keys, const std::string& name,
                             std::string role = "owner") {
  return VaultRow{id,
                  core::seal_vault_meta(key, id, core::VaultMeta{name}),
                  core::wrap_key(key, keys.public_key),
                  std::move(role),
                  3,
                  0};
}

}  // namespace corvellan::client::testing
