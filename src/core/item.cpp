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
// Reading: shared pieces

std::string quoted(std::string_view name) {
  return "`" + std::string(name) + "`";
}

std::string invalid_type(const std::string& found, std::string_view expected) {
  return "invalid type: " + found + ", expected " + std::string(expected);
}

std::string invalid_value(const std::string& found, std::string_view expected) {
  return "invalid value: " + found + ", expected " + std::string(expected);
}

std::string integer_found(std::uint64_t value) {
  return "integer `" + std::to_string(value) + "`";
}

std::string unknown_variant(std::string_view text, std::string_view names) {
  return "unknown variant " + quoted(text) + ", expected one of " + std::string(names);
}

constexpr std::string_view kKindNames = "`login`, `rdp`, `api_key`, `note`";
constexpr std::string_view kAlgorithmList = "`SHA1`, `SHA256`, `SHA512`";

// Raises a reader fault: at the text reader's position on the text road, with
// line 0 on the parsed-value road.
class Faults {
 public:
  explicit Faults(const JsonReader* reader) : reader_(reader) {}

  [[noreturn]] void raise(std::string message) const {
    if (reader_ != nullptr) {
      throw reader_->error(std::move(message));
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
  const JsonReader* reader_;
};

struct ContentMember;

// A value kept with its objects' members in the order met and with their
// repeats, so that kind fields given twice can still be told apart.
struct Content {
  enum class Kind { Scalar, Array, Object };

  Content();
  Content(Content&& other) noexcept;
  ~Content();

  Kind kind = Kind::Scalar;
  JsonValue scalar;
  std::vector<Content> elements;
  std::vector<ContentMember> members;
};

struct ContentMember {
  std::string name;
  Content value;
};
using Members = std::vector<ContentMember>;

Content::Content() = default;
Content::Content(Content&& other) noexcept = default;
Content::~Content() = default;

std::string found(const Content& c) {
  switch (c.kind) {
    case Content::Kind::Array:
      return "sequence";
    case Content::Kind::Object:
      return "map";
    case Content::Kind::Scalar:
      break;
  }
  return describe_found(c.scalar);
}

bool is_null(const Content& c) {
  return c.kind == Content::Kind::Scalar && c.scalar.is_null();
}

Content content_from(JsonReader& r) {
  Content c;
  switch (r.peek()) {
    case JsonToken::Array:
      c.kind = Content::Kind::Array;
      r.begin_array();
      while (r.next_element()) {
        c.elements.push_back(content_from(r));
      }
      return c;
    case JsonToken::Object: {
      c.kind = Content::Kind::Object;
      r.begin_object();
      std::string name;
      while (r.next_member(name)) {
        Content value = content_from(r);
        c.members.push_back(ContentMember{std::move(name), std::move(value)});
      }
      return c;
    }
    default:
      c.scalar = r.read_value();
      return c;
  }
}

Content content_from(const JsonValue& v) {
  Content c;
  if (v.is_array()) {
    c.kind = Content::Kind::Array;
    c.elements.reserve(v.size());
    for (const auto& element : v.as_array()) {
      c.elements.push_back(content_from(element));
    }
  } else if (v.is_object()) {
    c.kind = Content::Kind::Object;
    c.members.reserve(v.size());
    for (const auto& m : v.as_object()) {
      c.members.push_back(ContentMember{m.name, content_from(m.value)});
    }
  } else {
    c.scalar = v;
  }
  return c;
}

// ---------------------------------------------------------------------------
// Reading member values from kept content

std::string read_text(Content& c, const Faults& f) {
  if (c.kind != Content::Kind::Scalar || !c.scalar.is_string()) {
    f.raise(invalid_type(found(c), "a string"));
  }
  return std::move(c.scalar.as_string());
}

std::optional<std::string> read_optional_text(Content& c, const Faults& f) {
  if (is_null(c)) {
    return std::nullopt;
  }
  return read_text(c, f);
}

std::vector<std::string> read_text_list(Content& c, const Faults& f) {
  if (c.kind != Content::Kind::Array) {
    f.raise(invalid_type(found(c), "a sequence"));
  }
  std::vector<std::string> list;
  list.reserve(c.elements.size());
  for (auto& element : c.elements) {
    list.push_back(read_text(element, f));
  }
  return list;
}

bool read_bool(Content& c, const Faults& f) {
  if (c.kind != Content::Kind::Scalar || !c.scalar.is_bool()) {
    f.raise(invalid_type(found(c), "a boolean"));
  }
  return c.scalar.as_bool();
}

template <class T>
T read_unsigned(Content& c, const Faults& f, std::string_view expected) {
  if (c.kind == Content::Kind::Scalar) {
    if (c.scalar.is_u64()) {
      std::uint64_t value = c.scalar.as_u64();
      if (value <= std::numeric_limits<T>::max()) {
        return static_cast<T>(value);
      }
      f.raise(invalid_value(integer_found(value), expected));
    }
    if (c.scalar.is_negative_int()) {
      f.raise(invalid_value(describe_found(c.scalar), expected));
    }
  }
  f.raise(invalid_type(found(c), expected));
}

Bytes deserialize_base64(Content& c, const Faults& f) {
  std::string text = read_text(c, f);
  try {
    return base64_decode(text);
  } catch (const Base64Error& e) {
    f.raise(e.what());
  }
}

ItemKind item_kind_from_tag(Content& c, const Faults& f) {
  if (c.kind == Content::Kind::Scalar && c.scalar.is_string()) {
    const std::string& tag = c.scalar.as_string();
    for (std::size_t i = 0; i < kKindTags.size(); ++i) {
      if (tag == kKindTags[i]) {
        return static_cast<ItemKind>(i);
      }
    }
    f.raise(unknown_variant(tag, kKindNames));
  }
  if (c.kind == Content::Kind::Scalar && c.scalar.is_u64()) {
    std::uint64_t index = c.scalar.as_u64();
    if (index < kKindTags.size()) {
      return static_cast<ItemKind>(index);
    }
    f.raise(invalid_value(integer_found(index), "variant index 0 <= i < 4"));
  }
  f.raise(invalid_type(found(c), "variant identifier"));
}

std::optional<TotpAlgorithm> algorithm_named(std::string_view name) {
  for (std::size_t i = 0; i < kAlgorithmNames.size(); ++i) {
    if (name == kAlgorithmNames[i]) {
      return static_cast<TotpAlgorithm>(i);
    }
  }
  return std::nullopt;
}

TotpAlgorithm read_totp_algorithm(Content& c, const Faults& f) {
  if (c.kind == Content::Kind::Scalar && c.scalar.is_string()) {
    if (auto algorithm = algorithm_named(c.scalar.as_string())) {
      return *algorithm;
    }
    f.raise(unknown_variant(c.scalar.as_string(), kAlgorithmList));
  }
  if (c.kind == Content::Kind::Scalar && c.scalar.is_u64()) {
    std::uint64_t index = c.scalar.as_u64();
    if (index < kAlgorithmNames.size()) {
      return static_cast<TotpAlgorithm>(index);
    }
    f.raise(invalid_value(integer_found(index), "variant index 0 <= i < 3"));
  }
  if (c.kind == Content::Kind::Object) {
    if (c.members.size() != 1) {
      f.raise(invalid_value("map", "map with a single key"));
    }
    auto& [name, value] = c.members.front();
    auto algorithm = algorithm_named(name);
    if (!algorithm) {
      f.raise(unknown_variant(name, kAlgorithmList));
    }
    bool unit = is_null(value) || (value.kind == Content::Kind::Object && value.members.empty());
    if (!unit) {
      f.raise(invalid_type(found(value), "unit"));
    }
    return *algorithm;
  }
  f.raise(invalid_type(found(c), "string or map"));
}

TotpConfig read_totp_config(Content& c, const Faults& f) {
  TotpConfig totp;
  if (c.kind == Content::Kind::Object) {
    bool secret = false;
    bool algorithm = false;
    bool digits = false;
    bool period = false;
    for (auto& [name, value] : c.members) {
      if (name == "secret") {
        f.once(secret, name);
        totp.secret = deserialize_base64(value, f);
      } else if (name == "algorithm") {
        f.once(algorithm, name);
        totp.algorithm = read_totp_algorithm(value, f);
      } else if (name == "digits") {
        f.once(digits, name);
        totp.digits = read_unsigned<std::uint32_t>(value, f, "u32");
      } else if (name == "period") {
        f.once(period, name);
        totp.period = read_unsigned<std::uint64_t>(value, f, "u64");
      }
    }
    if (!secret) {
      f.missing("secret");
    }
    return totp;
  }
  if (c.kind == Content::Kind::Array) {
    auto& e = c.elements;
    if (e.empty()) {
      f.raise("invalid length 0, expected struct TotpConfig with 4 elements");
    }
    totp.secret = deserialize_base64(e[0], f);
    if (e.size() > 1) {
      totp.algorithm = read_totp_algorithm(e[1], f);
    }
    if (e.size() > 2) {
      totp.digits = read_unsigned<std::uint32_t>(e[2], f, "u32");
    }
    if (e.size() > 3) {
      totp.period = read_unsigned<std::uint64_t>(e[3], f, "u64");
    }
    if (e.size() > 4) {
      f.raise("invalid length " + std::to_string(e.size()) + ", expected 4 elements in sequence");
    }
    return totp;
  }
  f.raise(invalid_type(found(c), "struct TotpConfig"));
}

std::optional<TotpConfig> read_optional_totp(Content& c, const Faults& f) {
  if (is_null(c)) {
    return std::nullopt;
  }
  return read_totp_config(c, f);
}

std::string too_short_custom_field(std::size_t length) {
  return "invalid length " + std::to_string(length) +
         ", expected struct CustomField with 3 elements";
}

CustomField read_custom_field(Content& c, const Faults& f) {
  CustomField field;
  if (c.kind == Content::Kind::Object) {
    bool label = false;
    bool value = false;
    bool hidden = false;
    for (auto& [name, member] : c.members) {
      if (name == "label") {
        f.once(label, name);
        field.label = read_text(member, f);
      } else if (name == "value") {
        f.once(value, name);
        field.value = read_text(member, f);
      } else if (name == "hidden") {
        f.once(hidden, name);
        field.hidden = read_bool(member, f);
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
  if (c.kind == Content::Kind::Array) {
    auto& e = c.elements;
    if (!e.empty()) {
      field.label = read_text(e[0], f);
    }
    if (e.size() > 1) {
      field.value = read_text(e[1], f);
    }
    if (e.size() < 2) {
      f.raise(too_short_custom_field(e.size()));
    }
    if (e.size() > 2) {
      field.hidden = read_bool(e[2], f);
    }
    if (e.size() > 3) {
      f.raise("invalid length " + std::to_string(e.size()) + ", expected fewer elements in array");
    }
    return field;
  }
  f.raise(invalid_type(found(c), "struct CustomField"));
}

// ---------------------------------------------------------------------------
// The kinds

ItemData::Login read_login(Members& members, const Faults& f) {
  ItemData::Login login;
  bool username = false;
  bool password = false;
  bool urls = false;
  bool totp = false;
  bool autotype = false;
  bool window_titles = false;
  for (auto& [name, value] : members) {
    if (name == "username") {
      f.once(username, name);
      login.username = read_text(value, f);
    } else if (name == "password") {
      f.once(password, name);
      login.password = read_text(value, f);
    } else if (name == "urls") {
      f.once(urls, name);
      login.urls = read_text_list(value, f);
    } else if (name == "totp") {
      f.once(totp, name);
      login.totp = read_optional_totp(value, f);
    } else if (name == "autotype") {
      f.once(autotype, name);
      login.autotype = read_optional_text(value, f);
    } else if (name == "window_titles") {
      f.once(window_titles, name);
      login.window_titles = read_text_list(value, f);
    }
  }
  if (!username) {
    f.missing("username");
  }
  if (!password) {
    f.missing("password");
  }
  return login;
}

ItemData::Rdp read_rdp(Members& members, const Faults& f) {
  ItemData::Rdp rdp;
  bool host = false;
  bool port = false;
  bool username = false;
  bool password = false;
  bool domain = false;
  bool gateway = false;
  for (auto& [name, value] : members) {
    if (name == "host") {
      f.once(host, name);
      rdp.host = read_text(value, f);
    } else if (name == "port") {
      f.once(port, name);
      rdp.port = read_unsigned<std::uint16_t>(value, f, "u16");
    } else if (name == "username") {
      f.once(username, name);
      rdp.username = read_text(value, f);
    } else if (name == "password") {
      f.once(password, name);
      rdp.password = read_text(value, f);
    } else if (name == "domain") {
      f.once(domain, name);
      rdp.domain = read_optional_text(value, f);
    } else if (name == "gateway") {
      f.once(gateway, name);
      rdp.gateway = read_optional_text(value, f);
    }
  }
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

ItemData::ApiKey read_api_key(Members& members, const Faults& f) {
  ItemData::ApiKey api_key;
  bool key = false;
  bool endpoint = false;
  for (auto& [name, value] : members) {
    if (name == "key") {
      f.once(key, name);
      api_key.key = read_text(value, f);
    } else if (name == "endpoint") {
      f.once(endpoint, name);
      api_key.endpoint = read_optional_text(value, f);
    }
  }
  if (!key) {
    f.missing("key");
  }
  return api_key;
}

// The kind from the set-aside members, then the kind's fields from the rest.
ItemData read_item_data(Members& set_aside, const Faults& f) {
  std::optional<ItemKind> kind;
  Members rest;
  rest.reserve(set_aside.size());
  for (auto& member : set_aside) {
    if (member.name == "type") {
      if (kind) {
        f.raise("duplicate field `type`");
      }
      kind = item_kind_from_tag(member.value, f);
    } else {
      rest.push_back(std::move(member));
    }
  }
  if (!kind) {
    f.missing("type");
  }
  switch (*kind) {
    case ItemKind::Login:
      return ItemData{read_login(rest, f)};
    case ItemKind::Rdp:
      return ItemData{read_rdp(rest, f)};
    case ItemKind::ApiKey:
      return ItemData{read_api_key(rest, f)};
    case ItemKind::Note:
      return ItemData{ItemData::Note{}};
  }
  fatal("unknown item kind");
}

// The item's own four members, as met; everything else is set aside.
struct OwnMembers {
  bool name = false;
  bool notes = false;
  bool tags = false;
  bool fields = false;
};

// An item from parsed content (the parsed-value road).
Item read_item_content(Content& c, const Faults& f) {
  if (c.kind != Content::Kind::Object) {
    f.raise(invalid_type(found(c), "struct Item"));
  }
  Item item;
  OwnMembers seen;
  Members set_aside;
  for (auto& [name, value] : c.members) {
    if (name == "name") {
      f.once(seen.name, name);
      item.name = read_text(value, f);
    } else if (name == "notes") {
      f.once(seen.notes, name);
      item.notes = read_text(value, f);
    } else if (name == "tags") {
      f.once(seen.tags, name);
      item.tags = read_text_list(value, f);
    } else if (name == "fields") {
      f.once(seen.fields, name);
      if (value.kind != Content::Kind::Array) {
        f.raise(invalid_type(found(value), "a sequence"));
      }
      for (auto& element : value.elements) {
        item.fields.push_back(read_custom_field(element, f));
      }
    } else {
      set_aside.push_back(ContentMember{std::move(name), std::move(value)});
    }
  }
  if (!seen.name) {
    f.missing("name");
  }
  item.data = read_item_data(set_aside, f);
  return item;
}

// ---------------------------------------------------------------------------
// Reading straight from JSON text (own members and vault metadata)

std::string text_from(JsonReader& r) {
  if (r.peek() != JsonToken::String) {
    r.fail_invalid_type("a string");
  }
  return r.read_string();
}

std::vector<std::string> text_list_from(JsonReader& r) {
  if (r.peek() != JsonToken::Array) {
    r.fail_invalid_type("a sequence");
  }
  std::vector<std::string> list;
  r.begin_array();
  while (r.next_element()) {
    list.push_back(text_from(r));
  }
  return list;
}

bool bool_from(JsonReader& r) {
  if (r.peek() != JsonToken::Bool) {
    r.fail_invalid_type("a boolean");
  }
  return r.read_bool();
}

CustomField custom_field_from(JsonReader& r) {
  CustomField field;
  const Faults f(&r);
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
          field.label = text_from(r);
        } else if (name == "value") {
          f.once(value, name);
          field.value = text_from(r);
        } else if (name == "hidden") {
          f.once(hidden, name);
          field.hidden = bool_from(r);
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
      field.label = text_from(r);
      if (!r.next_element()) {
        f.raise(too_short_custom_field(1));
      }
      field.value = text_from(r);
      if (!r.next_element()) {
        return field;
      }
      field.hidden = bool_from(r);
      if (r.next_element()) {
        f.raise("trailing characters");
      }
      return field;
    default:
      r.fail_invalid_type("struct CustomField");
  }
}

Item read_item_map(JsonReader& r) {
  if (r.peek() != JsonToken::Object) {
    r.fail_invalid_type("struct Item");
  }
  const Faults f(&r);
  Item item;
  OwnMembers seen;
  Members set_aside;
  r.begin_object();
  std::string name;
  while (r.next_member(name)) {
    if (name == "name") {
      f.once(seen.name, name);
      item.name = text_from(r);
    } else if (name == "notes") {
      f.once(seen.notes, name);
      item.notes = text_from(r);
    } else if (name == "tags") {
      f.once(seen.tags, name);
      item.tags = text_list_from(r);
    } else if (name == "fields") {
      f.once(seen.fields, name);
      if (r.peek() != JsonToken::Array) {
        r.fail_invalid_type("a sequence");
      }
      r.begin_array();
      while (r.next_element()) {
        item.fields.push_back(custom_field_from(r));
      }
    } else {
      Content value = content_from(r);
      set_aside.push_back(ContentMember{std::move(name), std::move(value)});
    }
  }
  if (!seen.name) {
    f.missing("name");
  }
  item.data = read_item_data(set_aside, f);
  return item;
}

VaultMeta read_vault_meta(JsonReader& r) {
  const Faults f(&r);
  VaultMeta meta;
  switch (r.peek()) {
    case JsonToken::Object: {
      bool seen = false;
      r.begin_object();
      std::string name;
      while (r.next_member(name)) {
        if (name == "name") {
          f.once(seen, name);
          meta.name = text_from(r);
        } else {
          r.skip_value();
        }
      }
      if (!seen) {
        f.missing("name");
      }
      return meta;
    }
    case JsonToken::Array:
      r.begin_array();
      if (!r.next_element()) {
        f.raise("invalid length 0, expected struct VaultMeta with 1 element");
      }
      meta.name = text_from(r);
      if (r.next_element()) {
        f.raise("trailing characters");
      }
      return meta;
    default:
      r.fail_invalid_type("struct VaultMeta");
  }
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
  JsonReader r(json);
  Item item = read_item_map(r);
  r.finish();
  return item;
}

Item item_from_json(ByteView json) {
  return item_from_json(as_text(json));
}

VaultMeta vault_meta_from_json(std::string_view json) {
  JsonReader r(json);
  VaultMeta meta = read_vault_meta(r);
  r.finish();
  return meta;
}

VaultMeta vault_meta_from_json(ByteView json) {
  return vault_meta_from_json(as_text(json));
}

Item read_item_value(const JsonValue& value) {
  Content content = content_from(value);
  return read_item_content(content, Faults(nullptr));
}

}  // namespace corvellan::core
