/*
 * Test support that builds a signed-in Client over an in-memory Store and fills it with vault rows
 * and item blobs sealed with real keys, as a sync would. VaultFixture owns the Client and a random
 * key pair. add_vault makes a vault key, wraps it for that pair, keeps it for later sealing and
 * rewrites the Store's vault list; add_item seals an item under its vault's key and applies it as
 * one change. Ids come from a counter, so they follow call order.
 */
#pragma once

// A signed-in Client whose Store holds vaults and items sealed for real, the
// way a sync leaves them. Header-only so the client and cli suites share it.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/client.hpp"
#include "client/store.hpp"
#include "core/crypto.hpp"
#include "core/item.hpp"
#include "core/keys.hpp"
#include "core/uuid.hpp"

namespace corvellan::client::fixture {

// A bad string records a non-fatal test failure and returns a default Uuid, so the test still runs
// to the end.
inline core::Uuid uuid(std::string_view text) {
  std::optional<core::Uuid> id = core::Uuid::parse(text);
  if (!id) {
    ADD_FAILURE() << "bad test UUID " << text;
    return core::Uuid{};
  }
  return *id;
}

inline core::KeyPair random_key_pair() {
  core::KeyPair pair;
  pair.secret_key = core::random_key();
  pair.public_key = core::x25519_public_key(pair.secret_key);
  return pair;
}

// Every environment lookup returns no value, so no variable can change how the client connects.
inline Client offline_client() {
  return Client(HttpClient([](const std::string&) { return std::optional<std::string>(); }),
                Store::open_in_memory());
}

inline Session session_for(const core::KeyPair& pair) {
  Session session;
  session.server = "http://127.0.0.1:9";
  session.token = "test-token";
  session.keys.key_pair = pair.copy();
  return session;
}

// Item builders: the fields a test cares about, the rest empty.
inline core::Item login(std::string name, std::string username, std::string password,
                        std::vector<std::string> urls = {}) {
  core::Item item;
  item.name = std::move(name);
  // The three trailing fields stay empty.
  item.data.value = core::ItemData::Login{std::move(username), std::move(password), std::move(urls),
                                          std::nullopt,        std::nullopt,        {}};
  return item;
}

inline core::Item rdp(std::string name, std::string host, std::string username,
                      std::string password) {
  core::Item item;
  item.name = std::move(name);
  item.data.value = core::ItemData::Rdp{std::move(host),     3389,         std::move(username),
                                        std::move(password), std::nullopt, std::nullopt};
  return item;
}

inline core::Item api_key(std::string name, std::string key,
                          std::optional<std::string> endpoint = std::nullopt) {
  core::Item item;
  item.name = std::move(name);
  item.data.value = core::ItemData::ApiKey{std::move(key), std::move(endpoint)};
  return item;
}

inline core::Item note(std::string name, std::string notes) {
  core::Item item;
  item.name = std::move(name);
  item.notes = std::move(notes);
  item.data.value = core::ItemData::Note{};
  return item;
}

class VaultFixture {
 public:
  VaultFixture() : client_(offline_client()), pair_(random_key_pair()) {
    client_.set_session(session_for(pair_));
  }

  Client& client() { return client_; }
  const core::KeyPair& key_pair() const { return pair_; }

  // Ids in the order they are asked for, so failures are easy to read.
  core::Uuid next_id() {
    // Bytes 6 and 8 carry the version-4 and variant bits; the counter fills the last two bytes
    // big-endian, e.g. call 257 gives 01 01, so ids repeat after 65536 calls.
    core::Uuid::Bytes16 bytes{};
    bytes[6] = 0x40;
    bytes[8] = 0x80;
    bytes[14] = static_cast<std::uint8_t>(++counter_ >> 8);
    bytes[15] = static_cast<std::uint8_t>(counter_);
    return core::Uuid(bytes);
  }

  // A vault named `name`, its key wrapped for the session's key pair.
  core::Uuid add_vault(std::string_view name, std::string role = "owner") {
    const core::Uuid id = next_id();
    // The key is kept in keys_ so add_item can seal under it; the metadata is sealed bound to the
    // vault id.
    core::SymmetricKey key = core::random_key();
    VaultRow row{id,
                 core::seal_vault_meta(key, id, core::VaultMeta{std::string(name)}),
                 core::wrap_key(key, pair_.public_key),
                 std::move(role),
                 1,
                 0};
    keys_.insert_or_assign(id, std::move(key));
    add_vault_row(std::move(row));
    return id;
  }

  // A row as given, for keys that do not unwrap or metadata that does not open.
  void add_vault_row(VaultRow row) {
    // replace_vaults receives the whole list gathered so far, so earlier vaults stay in the Store.
    rows_.push_back(std::move(row));
    client_.store().replace_vaults(rows_);
  }

  // Throws std::out_of_range for a vault not made by add_vault, such as a row given to
  // add_vault_row.
  const core::SymmetricKey& key_of(const core::Uuid& vault_id) const { return keys_.at(vault_id); }

  core::Uuid add_item(const core::Uuid& vault_id, const core::Item& item,
                      std::int64_t revision = 1) {
    const core::Uuid id = next_id();
    add_blob(vault_id, id, revision, core::seal_item(key_of(vault_id), vault_id, id, item));
    return id;
  }

  void add_blob(const core::Uuid& vault_id, const core::Uuid& item_id, std::int64_t revision,
                core::Bytes blob) {
    const std::vector<ItemChange> changes{ItemChange{item_id, revision, std::move(blob)}};
    // Pre-increment gives each change a higher cursor, starting at 1.
    client_.store().apply_item_changes(vault_id, changes, ++cursor_);
  }

 private:
  Client client_;
  core::KeyPair pair_;
  std::vector<VaultRow> rows_;
  std::map<core::Uuid, core::SymmetricKey> keys_;
  unsigned counter_ = 0;
  std::int64_t cursor_ = 0;
};

}  // namespace corvellan::client::fixture
