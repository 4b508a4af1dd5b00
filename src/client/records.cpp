#include "client/records.hpp"

#include <utility>

#include "client/error.hpp"
#include "client/http.hpp"
#include "core/base64_member.hpp"

namespace corvellan::client {
namespace {

using core::JsonValue;

[[noreturn]] void refuse() {
  throw ClientError::unexpected_response();
}

// The members of one record, looked up by name in an object or by position in
// an array of exactly the record's size (or of `min_elements` up to it).
class Fields {
 public:
  Fields(const JsonValue& value, std::size_t count, std::size_t min_elements) : value_(value) {
    if (value.is_array()) {
      const std::size_t size = value.as_array().size();
      if (size < min_elements || size > count) {
        refuse();
      }
    } else if (!value.is_object()) {
      refuse();
    }
  }
  Fields(const JsonValue& value, std::size_t count) : Fields(value, count, count) {}

  // Null pointer when the member is absent.
  const JsonValue* get(std::size_t index, std::string_view name) const {
    if (value_.is_object()) {
      return value_.find(name);
    }
    const JsonValue::Array& elements = value_.as_array();
    return index < elements.size() ? &elements[index] : nullptr;
  }

  const JsonValue& required(std::size_t index, std::string_view name) const {
    const JsonValue* member = get(index, name);
    if (member == nullptr) {
      refuse();
    }
    return *member;
  }

 private:
  const JsonValue& value_;
};

std::string text(const JsonValue& value) {
  if (!value.is_string()) {
    refuse();
  }
  return value.as_string();
}

std::optional<std::string> optional_text(const JsonValue* value) {
  if (value == nullptr || value->is_null()) {
    return std::nullopt;
  }
  return text(*value);
}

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

ApiVault read_api_vault(const JsonValue& value) {
  const Fields fields(value, 5);
  ApiVault vault;
  vault.id = uuid(fields.required(0, "id"));
  vault.meta = bytes(fields.required(1, "meta"));
  vault.key_version = i32(fields.required(2, "key_version"));
  vault.role = text(fields.required(3, "role"));
  vault.wrapped_key = bytes(fields.required(4, "wrapped_key"));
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
  const Fields fields(value, 5);
  Login login;
  login.token = text(fields.required(0, "token"));
  // A token that cannot be sent back in the authorization header is of no use.
  if (!fits_in_header(login.token)) {
    refuse();
  }
  login.user_id = uuid(fields.required(1, "user_id"));
  login.name = text(fields.required(2, "name"));
  login.is_admin = boolean(fields.required(3, "is_admin"));
  login.encrypted_private_key = bytes(fields.required(4, "encrypted_private_key"));
  return login;
}

ApiItems read_api_items(const JsonValue& value) {
  const Fields fields(value, 3);
  ApiItems items;
  items.seq = i64(fields.required(0, "seq"));
  items.key_version = i32(fields.required(1, "key_version"));
  items.items = list<ApiItem>(fields.required(2, "items"), read_api_item);
  return items;
}

ApiItem read_api_item(const JsonValue& value) {
  const Fields fields(value, 3);
  ApiItem item;
  item.id = uuid(fields.required(0, "id"));
  item.revision = i64(fields.required(1, "revision"));
  item.blob = optional_text(fields.get(2, "blob"));
  return item;
}

ApiWrite read_api_write(const JsonValue& value) {
  const Fields fields(value, 1);
  return ApiWrite{i64(fields.required(0, "revision"))};
}

ApiMember read_api_member(const JsonValue& value) {
  const Fields fields(value, 5);
  ApiMember member;
  member.user_id = uuid(fields.required(0, "user_id"));
  member.email = text(fields.required(1, "email"));
  member.name = text(fields.required(2, "name"));
  if (const JsonValue* role = fields.get(3, "role")) {
    member.role = text(*role);
  }
  member.public_key = bytes(fields.required(4, "public_key"));
  return member;
}

ServiceAccount read_service_account(const JsonValue& value) {
  // The array form may leave out the last member, created_at.
  const Fields fields(value, 4, 3);
  ServiceAccount account;
  account.id = uuid(fields.required(0, "id"));
  account.name = text(fields.required(1, "name"));
  account.email = text(fields.required(2, "email"));
  account.created_at = optional_text(fields.get(3, "created_at"));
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
  return list<core::Uuid>(value, uuid);
}

JsonValue wrapper_member(const JsonValue& reply, std::string_view name) {
  const JsonValue* member = reply.find(name);
  return member != nullptr ? *member : JsonValue();
}

JsonValue prelogin_body(std::string_view email) {
  JsonValue body = JsonValue::object();
  body.set("email", JsonValue(email));
  return body;
}

JsonValue login_body(core::ByteView auth_key, std::string_view email) {
  JsonValue body = JsonValue::object();
  body.set("email", JsonValue(email));
  body.set("auth_key", core::serialize_base64(auth_key));
  return body;
}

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
  body.set("auth_key", core::serialize_base64(keys.auth_key.bytes()));
  body.set("public_key", core::serialize_base64(keys.public_key));
  body.set("encrypted_private_key", core::serialize_base64(keys.encrypted_private_key));
  return body;
}

JsonValue service_account_body(const core::NewAccountKeys& keys, std::string_view name) {
  JsonValue body = new_account_keys_json(keys);
  body.set("name", JsonValue(name));
  return body;
}

}  // namespace corvellan::client
