/*
 * Builds the fixtures that scripted-server tests use: a client with an in-memory store, UUIDs from
 * text, cheap KDF settings and accounts with real keys. It also builds the JSON bodies for the
 * login, vault-list and item-list replies that those tests queue on the stub. The reply builders
 * return JsonValue trees that json_reply turns into compact application/json 200 replies. Vault
 * entries carry placeholder meta and wrapped-key bytes from vault_meta and vault_wrapped_key, so
 * tests can compare what was stored against those same functions.
 */
#include "scripted_server.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "core/base64_member.hpp"
#include "http_stub.hpp"

namespace corvellan::client::testing {

using core::JsonValue;

Client stub_client() {
  return Client(HttpClient([](const std::string&) { return std::optional<std::string>(); }),
                Store::open_in_memory());
}

// A bad UUID text records a non-fatal test failure and returns a default Uuid, so the calling test
// goes on running.
core::Uuid uuid(std::string_view text) {
  std::optional<core::Uuid> id = core::Uuid::parse(text);
  if (!id) {
    ADD_FAILURE() << "bad test UUID " << text;
    return core::Uuid{};
  }
  return *id;
}

core::KdfParams small_kdf(std::uint8_t salt_byte) {
  return core::KdfParams{8, 1, 1, core::Bytes(16, salt_byte)};
}

TestAccount make_account(std::string_view user_id, std::string password,
                         const core::KdfParams& kdf) {
  // Keys are derived from the password before it is moved into the result.
  core::CreatedAccount created = core::create_account_keys(std::string_view(password), kdf);
  return TestAccount{uuid(user_id), std::move(password), kdf, std::move(created)};
}

std::string json_text_reply(std::string_view json) {
  return http_reply(200, json, {{"Content-Type", "application/json"}});
}

std::string json_reply(const JsonValue& value) {
  return json_text_reply(core::to_compact_json(value));
}

JsonValue kdf_json(const core::KdfParams& kdf) {
  return core::kdf_params_to_value(kdf);
}

JsonValue login_json(const TestAccount& account, std::string_view token, std::string_view name,
                     bool is_admin) {
  JsonValue login = JsonValue::object();
  login.set("token", JsonValue(token));
  login.set("user_id", JsonValue(account.user_id.to_string()));
  login.set("name", JsonValue(name));
  login.set("is_admin", JsonValue(is_admin));
  // The sealed private key is sent in Base64 form, and user_id is sent as UUID text.
  login.set("encrypted_private_key",
            core::serialize_base64(account.created.new_keys.encrypted_private_key));
  return login;
}

// These three-byte values only stand for meta and a wrapped key. Their first bytes differ from
// each other and the tag varies the middle byte, so two vaults never get the same bytes.
core::Bytes vault_meta(std::uint8_t tag) {
  return core::Bytes{0x01, tag, 0x11};
}

core::Bytes vault_wrapped_key(std::uint8_t tag) {
  return core::Bytes{0x02, tag, 0x22};
}

JsonValue vaults_json(const std::vector<ScriptedVault>& vaults) {
  JsonValue list = JsonValue::array();
  for (const ScriptedVault& vault : vaults) {
    JsonValue entry = JsonValue::object();
    entry.set("id", JsonValue(vault.id.to_string()));
    entry.set("meta", core::serialize_base64(vault_meta(vault.tag)));
    entry.set("key_version", JsonValue(vault.key_version));
    entry.set("role", JsonValue(vault.role));
    entry.set("wrapped_key", core::serialize_base64(vault_wrapped_key(vault.tag)));
    list.push_back(std::move(entry));
  }
  JsonValue reply = JsonValue::object();
  reply.set("vaults", std::move(list));
  return reply;
}

JsonValue items_json(std::int64_t seq, std::int32_t key_version,
                     const std::vector<ScriptedItem>& items) {
  JsonValue list = JsonValue::array();
  for (const ScriptedItem& item : items) {
    JsonValue entry = JsonValue::object();
    entry.set("id", JsonValue(item.id.to_string()));
    entry.set("revision", JsonValue(item.revision));
    // Without a blob, the member is left out of the entry entirely instead of being written as
    // null.
    if (item.blob) {
      entry.set("blob", JsonValue(*item.blob));
    }
    list.push_back(std::move(entry));
  }
  JsonValue reply = JsonValue::object();
  reply.set("seq", JsonValue(seq));
  reply.set("key_version", JsonValue(key_version));
  reply.set("items", std::move(list));
  return reply;
}

}  // namespace corvellan::client::testing
