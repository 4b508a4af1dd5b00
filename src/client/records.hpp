#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/account.hpp"
#include "core/bytes.hpp"
#include "core/json.hpp"
#include "core/kdf.hpp"
#include "core/uuid.hpp"

namespace corvellan::client {

// Records of the server's replies, members in their declared order. Every
// reader takes a parsed reply value (an object, or an array of the members in
// declared order) and throws ClientError UnexpectedResponse when the value does
// not read as the record; nothing of a failed reply is kept. A reader named
// `..._from_json` and one named `read_...` work alike.

struct Login {
  std::string token;
  core::Uuid user_id;
  std::string name;
  bool is_admin = false;
  core::Bytes encrypted_private_key;

  bool operator==(const Login&) const = default;
};

struct ApiVault {
  core::Uuid id;
  core::Bytes meta;
  std::int32_t key_version = 0;
  std::string role;
  core::Bytes wrapped_key;

  bool operator==(const ApiVault&) const = default;
};

struct ApiItem {
  core::Uuid id;
  std::int64_t revision = 0;
  // Standard Base64 of the sealed item, still encoded; none for a deletion.
  std::optional<std::string> blob;

  bool operator==(const ApiItem&) const = default;
};

struct ApiItems {
  std::int64_t seq = 0;
  std::int32_t key_version = 0;
  std::vector<ApiItem> items;

  bool operator==(const ApiItems&) const = default;
};

struct ApiWrite {
  std::int64_t revision = 0;

  bool operator==(const ApiWrite&) const = default;
};

struct ApiMember {
  core::Uuid user_id;
  std::string email;
  std::string name;
  std::string role;  // empty when the reply leaves it out
  core::Bytes public_key;

  bool operator==(const ApiMember&) const = default;
};

struct ServiceAccount {
  core::Uuid id;
  std::string name;
  std::string email;
  std::optional<std::string> created_at;  // opaque text as the server writes it

  bool operator==(const ServiceAccount&) const = default;
};

// Single records. The prelogin reply is core::read_kdf_params's KdfParams;
// kdf_params_from_json reads it with the same rules.
core::KdfParams kdf_params_from_json(const core::JsonValue& value);
Login login_from_json(const core::JsonValue& value);
ApiItems read_api_items(const core::JsonValue& value);
ApiItem read_api_item(const core::JsonValue& value);
ApiWrite read_api_write(const core::JsonValue& value);
ApiMember read_api_member(const core::JsonValue& value);
ServiceAccount read_service_account(const core::JsonValue& value);

// Lists: the value must be an array whose every element reads.
std::vector<ApiVault> api_vaults_from_json(const core::JsonValue& value);
std::vector<ApiMember> api_members_from_json(const core::JsonValue& value);
std::vector<ServiceAccount> service_accounts_from_json(const core::JsonValue& value);
std::vector<core::Uuid> uuids_from_json(const core::JsonValue& value);

// The member `name` of a reply, or null when the reply is no object or lacks
// it ("vaults", "members", "service_accounts", "vault_ids").
core::JsonValue wrapper_member(const core::JsonValue& reply, std::string_view name);

// Request bodies. Objects keep their members in byte order of the names, so
// the compact text has the wire order whatever order they were built in.

core::JsonValue prelogin_body(std::string_view email);
core::JsonValue login_body(core::ByteView auth_key, std::string_view email);
core::JsonValue item_write_body(std::int64_t base_revision, core::ByteView blob,
                                std::int32_t key_version);
core::JsonValue share_body(std::string_view role, core::ByteView wrapped_key);

struct RotatedItem {
  core::Uuid id;
  core::Bytes blob;
};
struct MemberKey {
  core::Uuid user_id;
  core::Bytes wrapped_key;
};
core::JsonValue rotation_body(std::span<const RotatedItem> items, std::int32_t key_version,
                              std::span<const MemberKey> members, core::ByteView meta);

core::JsonValue new_account_keys_json(const core::NewAccountKeys& keys);
// The service-account creation body: the new account's keys and its name.
core::JsonValue service_account_body(const core::NewAccountKeys& keys, std::string_view name);

}  // namespace corvellan::client
