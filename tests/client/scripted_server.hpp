#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/client.hpp"
#include "core/account.hpp"
#include "core/bytes.hpp"
#include "core/json.hpp"
#include "core/kdf.hpp"
#include "core/uuid.hpp"

// Replies of a server as sign-in and sync expect them, for scripting the
// loopback HTTP stub, and the accounts behind them.
namespace corvellan::client::testing {

// A Client whose HTTP client sees no proxy settings.
Client stub_client();

core::Uuid uuid(std::string_view text);

// 8 KiB, 1 pass, 1 lane, a 16-byte salt of `salt_byte`.
core::KdfParams small_kdf(std::uint8_t salt_byte = 7);

// An account as the server holds it: its id, password, settings and keys.
struct TestAccount {
  core::Uuid user_id;
  std::string password;
  core::KdfParams kdf;
  core::CreatedAccount created;
};
TestAccount make_account(std::string_view user_id, std::string password,
                         const core::KdfParams& kdf);

// A 200 reply holding the JSON text or value, as application/json.
std::string json_text_reply(std::string_view json);
std::string json_reply(const core::JsonValue& value);

core::JsonValue kdf_json(const core::KdfParams& kdf);
core::JsonValue login_json(const TestAccount& account, std::string_view token,
                           std::string_view name, bool is_admin);

struct ScriptedVault {
  core::Uuid id;
  std::int32_t key_version = 1;
  std::string role = "owner";
  std::uint8_t tag = 1;  // makes meta and wrapped key differ between vaults
};
core::JsonValue vaults_json(const std::vector<ScriptedVault>& vaults);

struct ScriptedItem {
  core::Uuid id;
  std::int64_t revision = 1;
  std::optional<std::string> blob;  // Base64 text; none for a deletion
};
core::JsonValue items_json(std::int64_t seq, std::int32_t key_version,
                           const std::vector<ScriptedItem>& items);

// The meta and wrapped key that vaults_json gives a vault of this tag.
core::Bytes vault_meta(std::uint8_t tag);
core::Bytes vault_wrapped_key(std::uint8_t tag);

}  // namespace corvellan::client::testing
