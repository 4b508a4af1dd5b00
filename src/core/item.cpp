#include "core/item.hpp"

#include <array>
#include <limits>
#include <utility>

#include "core/base64.hpp"
#include "core/fatal.hpp"

namespace corvellan::core {

namespace {

constexpr std::array<std::string_view, 4> kKindTags = {"login", "rdp", "api_key", "note"};
constexpr std::array<std::string_view, 3> kAlgorithmNames = {"SHA1", "SHA256", "SHA512"};

// ---------------------------------------------------------------------------
// Writing

void write_text_list(JsonWriter& w, std::string_view name, const std::vector<std::string>& list) {
  if (list.empty()) {
    return;
  }
  w.key(name);
  w.begin_array();
  for (const auto& text : list) {
    w.string(text);
  }
  w.end_array();
}

void write_optional_text(JsonWriter& w, std::string_view name,
                         const std::optional<std::string>& text) {
  if (text) {
    w.member(name, *text);
  }
}

void write_kind_members(JsonWriter& w, const ItemData::Login& login) {
  w.member("username", login.username);
  w.member("password", login.password);
  write_text_list(w, "urls", login.urls);
  if (login.totp) {
    w.key("totp");
    write_totp_config(w, *login.totp);
  }
  write_optional_text(w, "autotype", login.autotype);
  write_text_list(w, "window_titles", login.window_titles);
}

void write_kind_members(JsonWriter& w, const ItemData::Rdp& rdp) {
  w.member("host", rdp.host);
  w.key("port");
  w.number(std::uint64_t{rdp.port});
  w.member("username", rdp.username);
  w.member("password", rdp.password);
  write_optional_text(w, "domain", rdp.domain);
  write_optional_text(w, "gateway", rdp.gateway);
}

void write_kind_members(JsonWriter& w, const ItemData::ApiKey& api_key) {
  w.member("key", api_key.key);
  write_optional_text(w, "endpoint", api_key.endpoint);
}

void write_kind_members(JsonWriter&, const ItemData::Note&) {}

Bytes to_bytes(std::string text) {
  return Bytes(text.begin(), text.end());
}

std::string_view as_text(ByteView bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// ---------------------------------------------------------------------------
// Reading
//
// Both roads read JSON text: a parsed value is first written back as compact
// text, whose objects then come sorted and without repeats. The item's own
// members are read as they are met; every other member is checked and set
// aside by its place in the text, and read again from there once the kind is
// known. Faults after the item's own members are reported where the item
// reader stands, at the end of the object.

enum class Road { Text, Value };

std::string quoted(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out += '`';
  out += name;
  out += '`';
  return out;
}

std::string invalid_type(const std::string& found, std::string_view expected) {
  return "invalid type: " + found + ", expected " + std::string(expected);
}

std::string invalid_value(const std::string& found, std::string_view expected) {
  return "invalid value: " + found + ", expected " + std::string(expected);
}

std::string unknown_variant(std::string_view text, std::string_view names) {
  return "unknown variant " + quoted(text) + ", expected one of " + std::string(names);
}

constexpr std::string_view kKindNames = "`login`, `rdp`, `api_key`, `note`";
constexpr std::string_view kAlgorithmList = "`SHA1`, `SHA256`, `SHA512`";

// Raises a reader fault: at the item reader's position on the text road, with
// line 0 on the parsed-value road.
class Faults {
 public:
  Faults(const JsonReader& reader, Road road) : reader_(reader), road_(road) {}

  Road road() const { return road_; }

  [[noreturn]] void raise(std::string message) const {
    if (road_ == Road::Text) {
      throw reader_.error(std::move(message));
    }
    throw JsonError(std::move(message));
  }
  [[noreturn]] void missing(std::string_view name) const { raise("missing field " + quoted(name)); }
  void once(bool& seen, std::string_view name) const {
    if (seen) {
      raise("duplicate field " + quoted(name));
    }
    seen = true;
  }

 private:
  const JsonReader& reader_;
  Road road_;
};

// A member set aside: its name and where its value starts in the text.
struct SetAside {
  std::string name;
  std::size_t offset;
};

// The {found} description of the value at hand; scalars are consumed.
std::string found_at(JsonReader& r) {
  switch (r.peek()) {
    case JsonToken::Array:
      return "sequence";
    case JsonToken::Object:
      return "map";
    default:
      return describe_found(r.read_value());
  }
}

std::string read_text(JsonReader& r, const Faults& f) {
  if (r.peek() != JsonToken::String) {
    f.raise(invalid_type(found_at(r), "a string"));
  }
  return r.read_string();
}

std::optional<std::string> read_optional_text(JsonReader& r, const Faults& f) {
  if (r.peek() == JsonToken::Null) {
    r.read_null();
    return std::nullopt;
  }
  return read_text(r, f);
}

std::vector<std::string> read_text_list(JsonReader& r, const Faults& f) {
  if (r.peek() != JsonToken::Array) {
    f.raise(invalid_type(found_at(r), "a sequence"));
  }
  std::vector<std::string> list;
  r.begin_array();
  while (r.next_element()) {
    list.push_back(read_text(r, f));
  }
  return list;
}

bool read_bool(JsonReader& r, const Faults& f) {
  if (r.peek() != JsonToken::Bool) {
    f.raise(invalid_type(found_at(r), "a boolean"));
  }
  return r.read_bool();
}

template <class T>
T read_unsigned(JsonReader& r, const Faults& f, std::string_view expected) {
  if (r.peek() != JsonToken::Number) {
    f.raise(invalid_type(found_at(r), expected));
  }
  JsonValue number = r.read_number();
  if (number.is_u64() && number.as_u64() <= std::numeric_limits<T>::max()) {
    return static_cast<T>(number.as_u64());
  }
  if (number.is_integer()) {
    f.raise(invalid_value(describe_found(number), expected));
  }
  f.raise(invalid_type(describe_found(number), expected));
}

Bytes deserialize_base64(JsonReader& r, const Faults& f) {
  std::string text = read_text(r, f);
  try {
    return base64_decode(text);
  } catch (const Base64Error& e) {
    f.raise(e.what());
  }
}

ItemKind item_kind_from_tag(JsonReader& r, const Faults& f) {
  switch (r.peek()) {
    case JsonToken::String: {
      std::string tag = r.read_string();
      for (std::size_t i = 0; i < kKindTags.size(); ++i) {
        if (tag == kKindTags[i]) {
          return static_cast<ItemKind>(i);
        }
      }
      f.raise(unknown_variant(tag, kKindNames));
    }
    case JsonToken::Number: {
      JsonValue number = r.read_number();
      if (number.is_u64()) {
        if (number.as_u64() < kKindTags.size()) {
          return static_cast<ItemKind>(number.as_u64());
        }
        f.raise(invalid_value(describe_found(number), "variant index 0 <= i < 4"));
      }
      f.raise(invalid_type(describe_found(number), "variant identifier"));
    }
    default:
      f.raise(invalid_type(found_at(r), "variant identifier"));
  }
}

std::optional<TotpAlgorithm> algorithm_named(std::string_view name) {
  for (std::size_t i = 0; i < kAlgorithmNames.size(); ++i) {
    if (name == kAlgorithmNames[i]) {
      return static_cast<TotpAlgorithm>(i);
    }
  }
  return std::nullopt;
}

TotpAlgorithm read_totp_algorithm(JsonReader& r, const Faults& f) {
  switch (r.peek()) {
    case JsonToken::String: {
      std::string name = r.read_string();
      if (auto algorithm = algorithm_named(name)) {
        return *algorithm;
      }
      f.raise(unknown_variant(name, kAlgorithmList));
    }
    case JsonToken::Number: {
      JsonValue number = r.read_number();
      if (number.is_u64()) {
        if (number.as_u64() < kAlgorithmNames.size()) {
          return static_cast<TotpAlgorithm>(number.as_u64());
        }
        f.raise(invalid_value(describe_found(number), "variant index 0 <= i < 3"));
      }
      f.raise(invalid_type(describe_found(number), "string or map"));
    }
    case JsonToken::Object: {
      // One member: the name is the algorithm, the value must be a unit.
      const std::string single_key = invalid_value("map", "map with a single key");
      r.begin_object();
      std::string name;
      if (!r.next_member(name)) {
        f.raise(single_key);
      }
      JsonValue unit = r.read_value();
      std::string other;
      if (r.next_member(other)) {
        f.raise(single_key);
      }
      auto algorithm = algorithm_named(name);
      if (!algorithm) {
        f.raise(unknown_variant(name, kAlgorithmList));
      }
      if (!unit.is_null() && !(unit.is_object() && unit.size() == 0)) {
        f.raise(invalid_type(describe_found(unit), "unit"));
      }
      return *algorithm;
    }
    default:
      f.raise(invalid_type(found_at(r), "string or map"));
  }
}

// The number of elements of an array whose first `taken` elements were read.
std::size_t count_rest(JsonReader& r, std::size_t taken) {
  std::size_t count = taken;
  do {
    r.skip_value();
    ++count;
  } while (r.next_element());
  return count;
}

TotpConfig read_totp_config(JsonReader& r, const Faults& f) {
  TotpConfig totp;
  switch (r.peek()) {
    case JsonToken::Object: {
      bool secret = false;
      bool algorithm = false;
      bool digits = false;
      bool period = false;
      r.begin_object();
      std::string name;
      while (r.next_member(name)) {
        if (name == "secret") {
          f.once(secret, name);
          totp.secret = deserialize_base64(r, f);
        } else if (name == "algorithm") {
          f.once(algorithm, name);
          totp.algorithm = read_totp_algorithm(r, f);
        } else if (name == "digits") {
          f.once(digits, name);
          totp.digits = read_unsigned<std::uint32_t>(r, f, "u32");
        } else if (name == "period") {
          f.once(period, name);
          totp.period = read_unsigned<std::uint64_t>(r, f, "u64");
        } else {
          r.skip_value();
        }
      }
      if (!secret) {
        f.missing("secret");
      }
      return totp;
    }
    case JsonToken::Array:
      r.begin_array();
      if (!r.next_element()) {
        f.raise("invalid length 0, expected struct TotpConfig with 4 elements");
      }
      totp.secret = deserialize_base64(r, f);
      if (!r.next_element()) {
        return totp;
      }
      totp.algorithm = read_totp_algorithm(r, f);
      if (!r.next_element()) {
        return totp;
      }
      totp.digits = read_unsigned<std::uint32_t>(r, f, "u32");
      if (!r.next_element()) {
        return totp;
      }
      totp.period = read_unsigned<std::uint64_t>(r, f, "u64");
      if (r.next_element()) {
        f.raise("invalid length " + std::to_string(count_rest(r, 4)) +
                ", expected 4 elements in sequence");
      }
      return totp;
    default:
      f.raise(invalid_type(found_at(r), "struct TotpConfig"));
  }
}

std::optional<TotpConfig> read_optional_totp(JsonReader& r, const Faults& f) {
  if (r.peek() == JsonToken::Null) {
    r.read_null();
    return std::nullopt;
  }
  return read_totp_config(r, f);
}

std::string too_short_custom_field(std::size_t length) {
  return "invalid length " + std::to_string(length) +
         ", expected struct CustomField with 3 elements";
}

CustomField read_custom_field(JsonReader& r, const Faults& f) {
  CustomField field;
  switch (r.peek()) {
    case JsonToken::Object: {
      bool label = false;
      bool value = false;
      bool hidden = false;
      r.begin_object();
      std::string name;
      while (r.next_member(name)) {
        if (name == "label") {
          f.once(label, name);
          field.label = read_text(r, f);
        } else if (name == "value") {
          f.once(value, name);
          field.value = read_text(r, f);
        } else if (name == "hidden") {
          f.once(hidden, name);
          field.hidden = read_bool(r, f);
        } else {
          r.skip_value();
        }
      }
      if (!label) {
        f.missing("label");
      }
      if (!value) {
        f.missing("value");
      }
      return field;
    }
    case JsonToken::Array:
      r.begin_array();
      if (!r.next_element()) {
        f.raise(too_short_custom_field(0));
      }
      field.label = read_text(r, f);
      if (!r.next_element()) {
        f.raise(too_short_custom_field(1));
      }
      field.value = read_text(r, f);
      if (!r.next_element()) {
        return field;
      }
      field.hidden = read_bool(r, f);
      if (r.next_element()) {
        if (f.road() == Road::Text) {
          f.raise("trailing characters");
        }
        f.raise("invalid length " + std::to_string(count_rest(r, 3)) +
                ", expected fewer elements in array");
      }
      return field;
    default:
      f.raise(invalid_type(found_at(r), "struct CustomField"));
  }
}

// The kinds. Each reads its fields from the members left after "type", in
// their order, each from its own place in the text.

class KindFields {
 public:
  KindFields(std::string_view text, const std::vector<SetAside>& members)
      : text_(text), members_(members) {}

  // Calls read(name, reader) for every member, the reader standing at its value.
  template <class Read>
  void each(Read read) const {
    for (const auto& member : members_) {
      JsonReader r(text_.substr(member.offset));
      read(member.name, r);
    }
  }

 private:
  std::string_view text_;
  const std::vector<SetAside>& members_;
};

ItemData::Login read_login(const KindFields& members, const Faults& f) {
  ItemData::Login login;
  bool username = false;
  bool password = false;
  bool urls = false;
  bool totp = false;
  bool autotype = false;
  bool window_titles = false;
  members.each([&](const std::string& name, JsonReader& r) {
    if (name == "username") {
      f.once(username, name);
      login.username = read_text(r, f);
    } else if (name == "password") {
      f.once(password, name);
      login.password = read_text(r, f);
    } else if (name == "urls") {
      f.once(urls, name);
      login.urls = read_text_list(r, f);
    } else if (name == "totp") {
      f.once(totp, name);
      login.totp = read_optional_totp(r, f);
    } else if (name == "autotype") {
      f.once(autotype, name);
      login.autotype = read_optional_text(r, f);
    } else if (name == "window_titles") {
      f.once(window_titles, name);
      login.window_titles = read_text_list(r, f);
    }
  });
  if (!username) {
    f.missing("username");
  }
  if (!password) {
    f.missing("password");
  }
  return login;
}

ItemData::Rdp read_rdp(const KindFields& members, const Faults& f) {
  ItemData::Rdp rdp;
  bool host = false;
  bool port = false;
  bool username = false;
  bool password = false;
  bool domain = false;
  bool gateway = false;
  members.each([&](const std::string& name, JsonReader& r) {
    if (name == "host") {
      f.once(host, name);
      rdp.host = read_text(r, f);
    } else if (name == "port") {
      f.once(port, name);
      rdp.port = read_unsigned<std::uint16_t>(r, f, "u16");
    } else if (name == "username") {
      f.once(username, name);
      rdp.username = read_text(r, f);
    } else if (name == "password") {
      f.once(password, name);
      rdp.password = read_text(r, f);
    } else if (name == "domain") {
      f.once(domain, name);
      rdp.domain = read_optional_text(r, f);
    } else if (name == "gateway") {
      f.once(gateway, name);
      rdp.gateway = read_optional_text(r, f);
    }
  });
  if (!host) {
    f.missing("host");
  }
  if (!username) {
    f.missing("username");
  }
  if (!password) {
    f.missing("password");
  }
  return rdp;
}

ItemData::ApiKey read_api_key(const KindFields& members, const Faults& f) {
  ItemData::ApiKey api_key;
  bool key = false;
  bool endpoint = false;
  members.each([&](const std::string& name, JsonReader& r) {
    if (name == "key") {
      f.once(key, name);
      api_key.key = read_text(r, f);
    } else if (name == "endpoint") {
      f.once(endpoint, name);
      api_key.endpoint = read_optional_text(r, f);
    }
  });
  if (!key) {
    f.missing("key");
  }
  return api_key;
}

// The kind from the set-aside members, then the kind's fields from the rest.
ItemData read_item_data(std::string_view text, const std::vector<SetAside>& set_aside,
                        const Faults& f) {
  std::optional<ItemKind> kind;
  std::vector<SetAside> rest;
  rest.reserve(set_aside.size());
  for (const auto& member : set_aside) {
    if (member.name == "type") {
      if (kind) {
        f.raise("duplicate field `type`");
      }
      JsonReader r(text.substr(member.offset));
      kind = item_kind_from_tag(r, f);
    } else {
      rest.push_back(member);
    }
  }
  if (!kind) {
    f.missing("type");
  }
  const KindFields fields(text, rest);
  switch (*kind) {
    case ItemKind::Login:
      return ItemData{read_login(fields, f)};
    case ItemKind::Rdp:
      return ItemData{read_rdp(fields, f)};
    case ItemKind::ApiKey:
      return ItemData{read_api_key(fields, f)};
    case ItemKind::Note:
      return ItemData{ItemData::Note{}};
  }
  fatal("unknown item kind");
}

// The item object: its own four members read at once, the others set aside.
Item read_item_map(std::string_view text, Road road) {
  JsonReader r(text);
  const Faults f(r, road);
  if (r.peek() != JsonToken::Object) {
    f.raise(invalid_type(found_at(r), "struct Item"));
  }
  Item item;
  bool name_seen = false;
  bool notes_seen = false;
  bool tags_seen = false;
  bool fields_seen = false;
  std::vector<SetAside> set_aside;
  r.begin_object();
  std::string name;
  while (r.next_member(name)) {
    if (name == "name") {
      f.once(name_seen, name);
      item.name = read_text(r, f);
    } else if (name == "notes") {
      f.once(notes_seen, name);
      item.notes = read_text(r, f);
    } else if (name == "tags") {
      f.once(tags_seen, name);
      item.tags = read_text_list(r, f);
    } else if (name == "fields") {
      f.once(fields_seen, name);
      if (r.peek() != JsonToken::Array) {
        f.raise(invalid_type(found_at(r), "a sequence"));
      }
      r.begin_array();
      while (r.next_element()) {
        item.fields.push_back(read_custom_field(r, f));
      }
    } else {
      r.peek();
      set_aside.push_back(SetAside{name, r.offset()});
      r.skip_value();
    }
  }
  if (!name_seen) {
    f.missing("name");
  }
  item.data = read_item_data(text, set_aside, f);
  r.finish();
  return item;
}

VaultMeta read_vault_meta(std::string_view text) {
  JsonReader r(text);
  const Faults f(r, Road::Text);
  VaultMeta meta;
  switch (r.peek()) {
    case JsonToken::Object: {
      bool seen = false;
      r.begin_object();
      std::string name;
      while (r.next_member(name)) {
        if (name == "name") {
          f.once(seen, name);
          meta.name = read_text(r, f);
        } else {
          r.skip_value();
        }
      }
      if (!seen) {
        f.missing("name");
      }
      break;
    }
    case JsonToken::Array:
      r.begin_array();
      if (!r.next_element()) {
        f.raise("invalid length 0, expected struct VaultMeta with 1 element");
      }
      meta.name = read_text(r, f);
      if (r.next_element()) {
        f.raise("trailing characters");
      }
      break;
    default:
      f.raise(invalid_type(found_at(r), "struct VaultMeta"));
  }
  r.finish();
  return meta;
}

}  // namespace

std::string_view totp_algorithm_name(TotpAlgorithm algorithm) {
  return kAlgorithmNames.at(static_cast<std::size_t>(algorithm));
}

std::string_view item_kind_tag(ItemKind kind) {
  return kKindTags.at(static_cast<std::size_t>(kind));
}

void write_custom_field(JsonWriter& w, const CustomField& field) {
  w.begin_object();
  w.member("label", field.label);
  w.member("value", field.value);
  w.key("hidden");
  w.boolean(field.hidden);
  w.end_object();
}

void write_totp_config(JsonWriter& w, const TotpConfig& totp) {
  w.begin_object();
  w.member("secret", base64_encode(totp.secret));
  w.member("algorithm", totp_algorithm_name(totp.algorithm));
  w.key("digits");
  w.number(std::uint64_t{totp.digits});
  w.key("period");
  w.number(totp.period);
  w.end_object();
}

void write_item(JsonWriter& w, const Item& item) {
  w.begin_object();
  w.member("name", item.name);
  if (!item.notes.empty()) {
    w.member("notes", item.notes);
  }
  write_text_list(w, "tags", item.tags);
  if (!item.fields.empty()) {
    w.key("fields");
    w.begin_array();
    for (const auto& field : item.fields) {
      write_custom_field(w, field);
    }
    w.end_array();
  }
  w.member("type", item.data.tag());
  std::visit([&w](const auto& kind) { write_kind_members(w, kind); }, item.data.value);
  w.end_object();
}

Bytes item_to_json(const Item& item) {
  JsonWriter w;
  write_item(w, item);
  return to_bytes(w.take());
}

Bytes vault_meta_to_json(const VaultMeta& meta) {
  JsonWriter w;
  w.begin_object();
  w.member("name", meta.name);
  w.end_object();
  return to_bytes(w.take());
}

Item item_from_json(std::string_view json) {
  return read_item_map(json, Road::Text);
}

Item item_from_json(ByteView json) {
  return item_from_json(as_text(json));
}

VaultMeta vault_meta_from_json(std::string_view json) {
  return read_vault_meta(json);
}

VaultMeta vault_meta_from_json(ByteView json) {
  return vault_meta_from_json(as_text(json));
}

Item read_item_value(const JsonValue& value) {
  return read_item_map(to_compact_json(value), Road::Value);
}

}  // namespace corvellan::core
