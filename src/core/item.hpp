#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/bytes.hpp"
#include "core/json.hpp"

namespace corvellan::core {

enum class TotpAlgorithm : std::uint8_t { SHA1 = 0, SHA256 = 1, SHA512 = 2 };

// "SHA1", "SHA256" or "SHA512".
std::string_view totp_algorithm_name(TotpAlgorithm algorithm);

struct TotpConfig {
  Bytes secret;  // the raw HMAC key
  TotpAlgorithm algorithm = TotpAlgorithm::SHA1;
  std::uint32_t digits = 6;
  std::uint64_t period = 30;  // seconds per code

  friend bool operator==(const TotpConfig&, const TotpConfig&) = default;
};

struct CustomField {
  std::string label;
  std::string value;
  bool hidden = false;

  friend bool operator==(const CustomField&, const CustomField&) = default;
};

// The kind of an item, in tag order.
enum class ItemKind : std::uint8_t { Login = 0, Rdp = 1, ApiKey = 2, Note = 3 };

// "login", "rdp", "api_key" or "note".
std::string_view item_kind_tag(ItemKind kind);

struct ItemData {
  struct Login {
    std::string username;
    std::string password;
    std::vector<std::string> urls;
    std::optional<TotpConfig> totp;
    std::optional<std::string> autotype;
    std::vector<std::string> window_titles;

    friend bool operator==(const Login&, const Login&) = default;
  };
  struct Rdp {
    std::string host;
    std::uint16_t port = 3389;
    std::string username;
    std::string password;
    std::optional<std::string> domain;
    std::optional<std::string> gateway;

    friend bool operator==(const Rdp&, const Rdp&) = default;
  };
  struct ApiKey {
    std::string key;
    std::optional<std::string> endpoint;

    friend bool operator==(const ApiKey&, const ApiKey&) = default;
  };
  struct Note {
    friend bool operator==(const Note&, const Note&) = default;
  };

  // The alternatives stand in ItemKind order.
  std::variant<Login, Rdp, ApiKey, Note> value;

  ItemKind kind() const { return static_cast<ItemKind>(value.index()); }
  std::string_view tag() const { return item_kind_tag(kind()); }

  friend bool operator==(const ItemData&, const ItemData&) = default;
};

struct Item {
  std::string name;
  std::string notes;
  std::vector<std::string> tags;
  std::vector<CustomField> fields;
  ItemData data;

  friend bool operator==(const Item&, const Item&) = default;
};

struct VaultMeta {
  std::string name;

  friend bool operator==(const VaultMeta&, const VaultMeta&) = default;
};

// Writers. The members, their order and omissions are the same in compact and
// pretty form, so the --json view writes through these with a pretty writer.
void write_item(JsonWriter& writer, const Item& item);
void write_custom_field(JsonWriter& writer, const CustomField& field);
void write_totp_config(JsonWriter& writer, const TotpConfig& totp);

// Compact JSON text of an item or vault metadata (the plaintext that is sealed).
Bytes item_to_json(const Item& item);
Bytes vault_meta_to_json(const VaultMeta& meta);

// Readers of JSON text: the whole input must be one item (or vault metadata),
// white space around it allowed. Faults throw JsonError with the position.
Item item_from_json(ByteView json);
Item item_from_json(std::string_view json);
VaultMeta vault_meta_from_json(ByteView json);
VaultMeta vault_meta_from_json(std::string_view json);

// Reads an item from a parsed value (an import file element); faults throw
// JsonError with line 0.
Item read_item_value(const JsonValue& value);

}  // namespace corvellan::core
