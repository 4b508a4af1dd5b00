/*
 * Turns server JSON replies into the client's record structs and builds the JSON bodies of its
 * requests. Each reader first checks the value against a RecordForm through core::RecordFields. It
 * then converts each member with small helpers that throw ClientError::unexpected_response on a
 * wrong type or value, so a malformed reply always surfaces as that one error rather than a
 * JsonError. The list readers apply a per-element reader to an array. The body builders set
 * members on new JSON objects, encoding bytes as base64.
 */
#include "client/records.hpp"

#include <utility>

#include "client/error.hpp"
#include "client/http.hpp"
#include "core/base64_member.hpp"
#include "core/record_reader.hpp"

namespace corvellan::client {
namespace {

using core::JsonValue;

// Every rejection of a reply goes through here, so callers see one error kind whichever member was
// wrong.
[[noreturn]] void refuse() {
  throw ClientError::unexpected_response();
}

// The members of one record once its rules hold, looked up by name.
core::RecordFields fields(const JsonValue& value, const core::RecordForm& form) {
  // Translating JsonError here makes a form violation look the same to callers as a bad member
  // value found later.
  try {
    return core::RecordFields(value, form);
  } catch (const core::JsonError&) {
    refuse();
  }
}

constexpr core::RecordMember kVaultMembers[] = {
    {"id"}, {"meta"}, {"key_version"}, {"role"}, {"wrapped_key"}};
constexpr core::RecordForm kVault{"struct ApiVault", kVaultMembers, 5};

constexpr core::RecordMember kLoginMembers[] = {
    {"token"}, {"user_id"}, {"name"}, {"is_admin"}, {"encrypted_private_key"}};
constexpr core::RecordForm kLogin{"struct Login", kLoginMembers, 5};

constexpr core::RecordMember kItemsMembers[] = {{"seq"}, {"key_version"}, {"items"}};
constexpr core::RecordForm kItems{"struct ApiItems", kItemsMembers, 3};

// A deletion has no blob.
constexpr core::RecordMember kItemMembers[] = {{"id"}, {"revision"}, {"blob", false}};
constexpr core::RecordForm kItem{"struct ApiItem", kItemMembers, 3};

constexpr core::RecordMember kWriteMembers[] = {{"revision"}};
constexpr core::RecordForm kWrite{"struct ApiWrite", kWriteMembers, 1};

constexpr core::RecordMember kMemberMembers[] = {
    {"user_id"}, {"email"}, {"name"}, {"role", false}, {"public_key"}};
constexpr core::RecordForm kMember{"struct ApiMember", kMemberMembers, 5};

// The array form may leave out the last member, created_at.
constexpr core::RecordMember kServiceAccountMembers[] = {
    {"id"}, {"name"}, {"email"}, {"created_at", false}};
constexpr core::RecordForm kServiceAccount{"struct ServiceAccount", kServiceAccountMembers, 3};

// Only a JSON string is accepted; numbers, booleans and null are refused rather than converted.
std::string text(const JsonValue& value) {
  if (!value.is_string()) {
    refuse();
  }
  return value.as_string();
}

// A missing member (null pointer) and an explicit JSON null both give no value; any other
// non-string is still refused by text.
std::optional<std::string> optional_text(const JsonValue* value) {
  if (value == nullptr || value->is_null()) {
    return std::nullopt;
  }
  return text(*value);
}

// The value must be a string and must also parse as a UUID; both failures give the same reply
// error.
core::Uuid uuid(const JsonValue& value) {
  if (!value.is_string()) {
    refuse();
  }
  std::optional<core::Uuid> id = core::Uuid::parse(value.as_string());
  if (!id) {
    refuse();
  }
  return *id;
}

template <typename T>
T checked(std::optional<T> number) {
  if (!number) {
    refuse();
  }
  return *number;
}

std::int32_t i32(const JsonValue& value) {
  return checked(value.to_i32());
}
std::int64_t i64(const JsonValue& value) {
  return checked(value.to_i64());
}

bool boolean(const JsonValue& value) {
  if (!value.is_bool()) {
    refuse();
  }
  return value.as_bool();
}

// Base64 errors from deserialize_base64 are caught here and rethrown as the reply error, like
// every other bad member.
core::Bytes bytes(const JsonValue& value) {
  try {
    return core::deserialize_base64(value);
  } catch (const core::JsonError&) {
    refuse();
  }
}

template <typename Record, typename Reader>
std::vector<Record> list(const JsonValue& value, Reader read) {
  if (!value.is_array()) {
    refuse();
  }
  std::vector<Record> records;
  records.reserve(value.as_array().size());
  for (const JsonValue& element : value.as_array()) {
    records.push_back(read(element));
  }
  return records;
}

// The members are read in a fixed order, so with several bad members the first one in this order
// decides when refusal happens.
ApiVault read_api_vault(const JsonValue& value) {
  const core::RecordFields members = fields(value, kVault);
  ApiVault vault;
  vault.id = uuid(members["id"]);
  vault.meta = bytes(members["meta"]);
  vault.key_version = i32(members["key_version"]);
  vault.role = text(members["role"]);
  vault.wrapped_key = bytes(members["wrapped_key"]);
  return vault;
}

}  // namespace

core::KdfParams kdf_params_from_json(const JsonValue& value) {
  try {
    return core::read_kdf_params(value);
  } catch (const core::JsonError&) {
    refuse();
  }
}

Login login_from_json(const JsonValue& value) {
  const core::RecordFields members = fields(value, kLogin);
  Login login;
  login.token = text(members["token"]);
  // A token that cannot be sent back in the authorization header is of no use.
  if (!fits_in_header(login.token)) {
    refuse();
  }
  login.user_id = uuid(members["user_id"]);
  login.name = text(members["name"]);
  login.is_admin = boolean(members["is_admin"]);
  login.encrypted_private_key = bytes(members["encrypted_private_key"]);
  return login;
}

ApiItems read_api_items(const JsonValue& value) {
  const core::RecordFields members = fields(value, kItems);
  ApiItems items;
  items.seq = i64(members["seq"]);
  items.key_version = i32(members["key_version"]);
  // Each element of the items array goes through read_api_item, so a single malformed item refuses
  // the whole batch.
  items.items = list<ApiItem>(members["items"], read_api_item);
  return items;
}

ApiItem read_api_item(const JsonValue& value) {
  const core::RecordFields members = fields(value, kItem);
  ApiItem item;
  item.id = uuid(members["id"]);
  item.revision = i64(members["revision"]);
  // The blob is kept as text, not decoded bytes; a deletion yields no blob.
  item.blob = optional_text(members.get("blob"));
  return item;
}

ApiWrite read_api_write(const JsonValue& value) {
  const core::RecordFields members = fields(value, kWrite);
  return ApiWrite{i64(members["revision"])};
}

ApiMember read_api_member(const JsonValue& value) {
  const core::RecordFields members = fields(value, kMember);
  ApiMember member;
  member.user_id = uuid(members["user_id"]);
  member.email = text(members["email"]);
  member.name = text(members["name"]);
  // A role is set only when present, and a present role must be a string: unlike blob, a JSON null
  // here is refused.
  if (const JsonValue* role = members.get("role")) {
    member.role = text(*role);
  }
  member.public_key = bytes(members["public_key"]);
  return member;
}

ServiceAccount read_service_account(const JsonValue& value) {
  const core::RecordFields members = fields(value, kServiceAccount);
  ServiceAccount account;
  account.id = uuid(members["id"]);
  account.name = text(members["name"]);
  account.email = text(members["email"]);
  // created_at may be absent or null; either way the account has no creation time.
  account.created_at = optional_text(members.get("created_at"));
  return account;
}

std::vector<ApiVault> api_vaults_from_json(const JsonValue& value) {
  return list<ApiVault>(value, read_api_vault);
}

std::vector<ApiMember> api_members_from_json(const JsonValue& value) {
  return list<ApiMember>(value, read_api_member);
}

std::vector<ServiceAccount> service_accounts_from_json(const JsonValue& value) {
  return list<ServiceAccount>(value, read_service_account);
}

std::vector<core::Uuid> uuids_from_json(const JsonValue& value) {
  // The uuid helper doubles as the element reader, so each element must be a UUID string.
  return list<core::Uuid>(value, uuid);
}

// A missing member yields a default-constructed JsonValue rather than an error, leaving it to the
// reader that consumes it to refuse a wrong type.
JsonValue wrapper_member(const JsonValue& reply, std::string_view name) {
  const JsonValue* member = reply.find(name);
  return member != nullptr ? *member : JsonValue();
}

JsonValue prelogin_body(std::string_view email) {
  JsonValue body = JsonValue::object();
  body.set("email", JsonValue(email));
  return body;
}

// The auth key is sent as base64 text alongside the email.
JsonValue login_body(core::ByteView auth_key, std::string_view email) {
  JsonValue body = JsonValue::object();
  body.set("email", JsonValue(email));
  body.set("auth_key", core::serialize_base64(auth_key));
  return body;
}

// base_revision is the revision the write is based on; the blob goes as base64, and key_version
// names the key that encrypted it.
JsonValue item_write_body(std::int64_t base_revision, core::ByteView blob,
                          std::int32_t key_version) {
  JsonValue body = JsonValue::object();
  body.set("base_revision", JsonValue(base_revision));
  body.set("blob", core::serialize_base64(blob));
  body.set("key_version", JsonValue(key_version));
  return body;
}

JsonValue share_body(std::string_view role, core::ByteView wrapped_key) {
  JsonValue body = JsonValue::object();
  body.set("role", JsonValue(role));
  body.set("wrapped_key", core::serialize_base64(wrapped_key));
  return body;
}

// Each rotated item and each member key becomes an object in its own array, in the order of the
// spans, followed by the new key version and the base64 meta.
JsonValue rotation_body(std::span<const RotatedItem> items, std::int32_t key_version,
                        std::span<const MemberKey> members, core::ByteView meta) {
  JsonValue item_list = JsonValue::array();
  for (const RotatedItem& item : items) {
    JsonValue entry = JsonValue::object();
    entry.set("id", JsonValue(item.id.to_string()));
    entry.set("blob", core::serialize_base64(item.blob));
    item_list.push_back(std::move(entry));
  }
  JsonValue member_list = JsonValue::array();
  for (const MemberKey& member : members) {
    JsonValue entry = JsonValue::object();
    entry.set("user_id", JsonValue(member.user_id.to_string()));
    entry.set("wrapped_key", core::serialize_base64(member.wrapped_key));
    member_list.push_back(std::move(entry));
  }
  JsonValue body = JsonValue::object();
  body.set("items", std::move(item_list));
  body.set("key_version", JsonValue(key_version));
  body.set("members", std::move(member_list));
  body.set("meta", core::serialize_base64(meta));
  return body;
}

JsonValue new_account_keys_json(const core::NewAccountKeys& keys) {
  JsonValue body = JsonValue::object();
  body.set("kdf", core::kdf_params_to_value(keys.kdf));
  // The auth key is serialized from its bytes() view, in the same base64 form as the other keys.
  body.set("auth_key", core::serialize_base64(keys.auth_key.bytes()));
  body.set("public_key", core::serialize_base64(keys.public_key));
  body.set("encrypted_private_key", core::serialize_base64(keys.encrypted_private_key));
  return body;
}

JsonValue service_account_body(const core::NewAccountKeys& keys, std::string_view name) {
  // Reuses the account-key body and only adds the name, so both requests carry identical key
  // members.
  JsonValue body = new_account_keys_json(keys);
  body.set("name", JsonValue(name));
  return body;
}

}  // namespace corvellan::client
