/*
 * Converts items and vault metadata to and from JSON. The writers put each member in a fixed order
 * and leave out empty lists, empty notes and absent optional values, so the readers must allow
 * those members to be missing. Reading goes through read_item_map: it takes the item's own members
 * as it meets them and records every other member by name and text offset. read_item_data then
 * finds "type" among those and hands the rest to one per-kind reader, which reads each member
 * again from its offset. read_item_value first writes a parsed value back as text, so both entry
 * points share this one reader and differ only in whether faults carry a position.
 */
#include "core/item.hpp"

#include <array>
#include <limits>
#include <utility>

#include "core/base64.hpp"
#include "core/fatal.hpp"
#include "core/record_reader.hpp"

namespace corvellan::core {

namespace {

// Index i is ItemKind i, so a tag's position converts to the enum by a cast and back: "api_key"
// sits at 2, which is ItemKind::ApiKey.
constexpr std::array<std::string_view, 4> kKindTags = {"login", "rdp", "api_key", "note"};
// Index i is TotpAlgorithm i, used the same way by algorithm_named and totp_algorithm_name.
constexpr std::array<std::string_view, 3> kAlgorithmNames = {"SHA1", "SHA256", "SHA512"};

// ---------------------------------------------------------------------------
// Writing

// An item leaves an empty list out.
void write_text_list(JsonWriter& w, std::string_view name, const std::vector<std::string>& list) {
  // An empty vector writes nothing at all; the reading forms list these members with false.
  if (!list.empty()) {
    w.member(name, list);
  }
}

void write_optional_text(JsonWriter& w, std::string_view name,
                         const std::optional<std::string>& text) {
  // nullopt writes nothing; a present value, even an empty string, is written.
  if (text) {
    w.member(name, *text);
  }
}

void write_kind_members(JsonWriter& w, const ItemData::Login& login) {
  w.member("username", login.username);
  w.member("password", login.password);
  write_text_list(w, "urls", login.urls);
  // A present totp goes out as a nested object built by write_totp_config, under the key written
  // just before it.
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
  // Widened for the writer's number call; read_rdp narrows it back with a u16 range check.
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

// A note has no members of its own; write_item has already written its "type".
void write_kind_members(JsonWriter&, const ItemData::Note&) {}

// Copies the characters byte for byte into a Bytes buffer; no terminating zero is added.
Bytes to_bytes(std::string text) {
  return Bytes(text.begin(), text.end());
}

// Views the bytes as characters without copying, so the view lives only as long as the bytes it
// looks at.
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

// For example, invalid_value("70000", "u16") gives "invalid value: 70000, expected u16".
std::string invalid_value(const std::string& found, std::string_view expected) {
  return "invalid value: " + found + ", expected " + std::string(expected);
}

// Joins the backquoted text of the unmatched name with the full list of accepted names.
std::string unknown_variant(std::string_view text, std::string_view names) {
  return "unknown variant " + backquoted(text) + ", expected one of " + std::string(names);
}

// These lists are only shown in messages and never checked, so they must name the same entries, in
// the same order, as kKindTags and kAlgorithmNames.
constexpr std::string_view kKindNames = "`login`, `rdp`, `api_key`, `note`";
constexpr std::string_view kAlgorithmList = "`SHA1`, `SHA256`, `SHA512`";

// A member set aside: its name and where its value starts in the text.
struct SetAside {
  std::string name;
  // Where the value begins in the whole item text; a JsonReader made over text.substr(offset)
  // reads this value first.
  std::size_t offset;
};

std::string read_text(JsonReader& r, const RecordFaults& f) {
  // Every text member goes through here, so a number or null where a string belongs fails with
  // "expected a string".
  if (r.peek() != JsonToken::String) {
    f.raise(invalid_type_message(describe_found_at(r), "a string"));
  }
  return r.read_string();
}

std::optional<std::string> read_optional_text(JsonReader& r, const RecordFaults& f) {
  // null reads as nullopt; an absent member never calls this, so the field keeps its default
  // nullopt.
  if (r.peek() == JsonToken::Null) {
    r.read_null();
    return std::nullopt;
  }
  return read_text(r, f);
}

std::vector<std::string> read_text_list(JsonReader& r, const RecordFaults& f) {
  // The whole value must be an array and each element a string; the first element that is not a
  // string stops the read with read_text's fault.
  if (r.peek() != JsonToken::Array) {
    f.raise(invalid_type_message(describe_found_at(r), "a sequence"));
  }
  std::vector<std::string> list;
  r.begin_array();
  while (r.next_element()) {
    list.push_back(read_text(r, f));
  }
  return list;
}

bool read_bool(JsonReader& r, const RecordFaults& f) {
  if (r.peek() != JsonToken::Bool) {
    f.raise(invalid_type_message(describe_found_at(r), "a boolean"));
  }
  return r.read_bool();
}

// Reads a JSON number into the unsigned type T. For T = std::uint16_t, 443 returns 443; 70000 is
// an integer beyond 65535 and fails as an invalid value; 1.5 is no integer and fails as an invalid
// type; a string fails as an invalid type before any number is read.
template <class T>
T read_unsigned(JsonReader& r, const RecordFaults& f, std::string_view expected) {
  if (r.peek() != JsonToken::Number) {
    f.raise(invalid_type_message(describe_found_at(r), expected));
  }
  JsonValue number = r.read_number();
  if (number.is_u64() && number.as_u64() <= std::numeric_limits<T>::max()) {
    return static_cast<T>(number.as_u64());
  }
  if (number.is_integer()) {
    f.raise(invalid_value(describe_found(number), expected));
  }
  f.raise(invalid_type_message(describe_found(number), expected));
}

// The secret is a base64 string; a decode failure is reported through f like any other fault, with
// the Base64Error's text.
Bytes deserialize_base64(JsonReader& r, const RecordFaults& f) {
  std::string text = read_text(r, f);
  try {
    return base64_decode(text);
  } catch (const Base64Error& e) {
    f.raise(e.what());
  }
}

// The kind may be named or given as its index: "rdp" and 1 both give ItemKind::Rdp, 4 fails as an
// index out of range, and 1.5, a bool or an object fail as the wrong type.
ItemKind item_kind_from_tag(JsonReader& r, const RecordFaults& f) {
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
      f.raise(invalid_type_message(describe_found(number), "variant identifier"));
    }
    default:
      f.raise(invalid_type_message(describe_found_at(r), "variant identifier"));
  }
}

// Exact, case-sensitive match, so "sha1" finds nothing; the position found is the enum value.
std::optional<TotpAlgorithm> algorithm_named(std::string_view name) {
  for (std::size_t i = 0; i < kAlgorithmNames.size(); ++i) {
    if (name == kAlgorithmNames[i]) {
      return static_cast<TotpAlgorithm>(i);
    }
  }
  return std::nullopt;
}

// Accepts three spellings of one algorithm: "SHA256", the index 1, or a one-member object whose
// value is null or {}, such as {"SHA256": null}.
TotpAlgorithm read_totp_algorithm(JsonReader& r, const RecordFaults& f) {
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
      f.raise(invalid_type_message(describe_found(number), "string or map"));
    }
    case JsonToken::Object: {
      // One member: the name is the algorithm, the value must be a unit.
      const std::string single_key = invalid_value("map", "map with a single key");
      r.begin_object();
      std::string name;
      if (!r.next_member(name)) {
        f.raise(single_key);
      }
      // The value is taken before any check, so an object with two members fails on the count even
      // when its first name is unknown.
      JsonValue unit = r.read_value();
      std::string other;
      if (r.next_member(other)) {
        f.raise(single_key);
      }
      auto algorithm = algorithm_named(name);
      if (!algorithm) {
        f.raise(unknown_variant(name, kAlgorithmList));
      }
      // null or an empty object counts as the unit; {"SHA1": 0} fails, naming what was found and
      // expecting a unit.
      if (!unit.is_null() && !(unit.is_object() && unit.size() == 0)) {
        f.raise(invalid_type_message(describe_found(unit), "unit"));
      }
      return *algorithm;
    }
    default:
      f.raise(invalid_type_message(describe_found_at(r), "string or map"));
  }
}

// The indices follow this order: read_totp_config's switch maps 0 to secret, 1 to algorithm, 2 to
// digits and 3 to period.
constexpr RecordMember kTotpMembers[] = {
    {"secret"}, {"algorithm", false}, {"digits", false}, {"period", false}};
constexpr RecordForm kTotpForm{"struct TotpConfig", kTotpMembers, 1, Surplus::Counted};

TotpConfig read_totp_config(JsonReader& r, const RecordFaults& f) {
  TotpConfig totp;
  // The callback gets each member's index with the reader standing at its value; a member the
  // record lacks is never assigned and keeps the TotpConfig default, such as 30 for period.
  read_record(r, kTotpForm, f, [&](std::size_t index) {
    switch (index) {
      case 0:
        totp.secret = deserialize_base64(r, f);
        break;
      case 1:
        totp.algorithm = read_totp_algorithm(r, f);
        break;
      case 2:
        totp.digits = read_unsigned<std::uint32_t>(r, f, "u32");
        break;
      default:
        totp.period = read_unsigned<std::uint64_t>(r, f, "u64");
        break;
    }
  });
  return totp;
}

// A login's totp may be null as well as absent; both leave nullopt.
std::optional<TotpConfig> read_optional_totp(JsonReader& r, const RecordFaults& f) {
  if (r.peek() == JsonToken::Null) {
    r.read_null();
    return std::nullopt;
  }
  return read_totp_config(r, f);
}

constexpr RecordMember kFieldMembers[] = {{"label"}, {"value"}, {"hidden", false}};
constexpr RecordForm kFieldForm{"struct CustomField", kFieldMembers, 2};

// label and value are strings and hidden is a bool; a member the record does not contain keeps its
// default, here hidden = false.
CustomField read_custom_field(JsonReader& r, const RecordFaults& f) {
  CustomField field;
  read_record(r, kFieldForm, f, [&](std::size_t index) {
    switch (index) {
      case 0:
        field.label = read_text(r, f);
        break;
      case 1:
        field.value = read_text(r, f);
        break;
      default:
        field.hidden = read_bool(r, f);
        break;
    }
  });
  return field;
}

// The kinds. Each reads its fields from the members left after "type", in
// their order, each from its own place in the text.

class KindFields {
 public:
  // Holds a view of the item text and a reference to the caller's vector, copying neither, so both
  // must outlive this object; read_item_data keeps them alive across the per-kind read.
  KindFields(std::string_view text, const std::vector<SetAside>& members)
      : text_(text), members_(members) {}

  // Calls read(index, reader) for every member the kind declares, the reader
  // standing at its value, with the object form's rules.
  template <class Read>
  void each(const RecordForm& form, const RecordFaults& f, Read read) const {
    // A fresh tally per kind applies that kind's form to the set-aside names; a name it does not
    // take is passed over here, and finish runs only after every name has been offered.
    MemberTally tally(form, f);
    for (const auto& member : members_) {
      if (const std::optional<std::size_t> index = tally.take(member.name)) {
        // Each member gets its own reader starting at its value: a port set aside at offset 57 is
        // read from text_[57] onward, and the text after that value is never reached.
        JsonReader r(text_.substr(member.offset));
        read(*index, r);
      }
    }
    tally.finish();
  }

 private:
  std::string_view text_;
  const std::vector<SetAside>& members_;
};

// This order fixes the indices read_login switches on: 0 is username, through 5 for window_titles.
constexpr RecordMember kLoginMembers[] = {{"username"},        {"password"},
                                          {"urls", false},     {"totp", false},
                                          {"autotype", false}, {"window_titles", false}};
constexpr RecordForm kLoginForm{"struct Login", kLoginMembers};

ItemData::Login read_login(const KindFields& members, const RecordFaults& f) {
  ItemData::Login login;
  members.each(kLoginForm, f, [&](std::size_t index, JsonReader& r) {
    switch (index) {
      case 0:
        login.username = read_text(r, f);
        break;
      case 1:
        login.password = read_text(r, f);
        break;
      case 2:
        login.urls = read_text_list(r, f);
        break;
      case 3:
        login.totp = read_optional_totp(r, f);
        break;
      case 4:
        login.autotype = read_optional_text(r, f);
        break;
      default:
        login.window_titles = read_text_list(r, f);
        break;
    }
  });
  return login;
}

// port is marked false like the optional members; a record without it keeps Rdp's default of 3389.
constexpr RecordMember kRdpMembers[] = {{"host"},     {"port", false},   {"username"},
                                        {"password"}, {"domain", false}, {"gateway", false}};
constexpr RecordForm kRdpForm{"struct Rdp", kRdpMembers};

ItemData::Rdp read_rdp(const KindFields& members, const RecordFaults& f) {
  ItemData::Rdp rdp;
  members.each(kRdpForm, f, [&](std::size_t index, JsonReader& r) {
    switch (index) {
      case 0:
        rdp.host = read_text(r, f);
        break;
      case 1:
        // A port above 65535, or a fraction, fails here rather than being truncated.
        rdp.port = read_unsigned<std::uint16_t>(r, f, "u16");
        break;
      case 2:
        rdp.username = read_text(r, f);
        break;
      case 3:
        rdp.password = read_text(r, f);
        break;
      case 4:
        rdp.domain = read_optional_text(r, f);
        break;
      default:
        rdp.gateway = read_optional_text(r, f);
        break;
    }
  });
  return rdp;
}

// Two members, so read_api_key tests for index 0 and treats any other index as endpoint.
constexpr RecordMember kApiKeyMembers[] = {{"key"}, {"endpoint", false}};
constexpr RecordForm kApiKeyForm{"struct ApiKey", kApiKeyMembers};

ItemData::ApiKey read_api_key(const KindFields& members, const RecordFaults& f) {
  ItemData::ApiKey api_key;
  members.each(kApiKeyForm, f, [&](std::size_t index, JsonReader& r) {
    if (index == 0) {
      api_key.key = read_text(r, f);
    } else {
      api_key.endpoint = read_optional_text(r, f);
    }
  });
  return api_key;
}

// A form with "type" alone, named as the item, so faults about the tag speak of struct Item.
constexpr RecordMember kTagMembers[] = {{"type"}};
constexpr RecordForm kTagForm{"struct Item", kTagMembers};

// The kind from the set-aside members, then the kind's fields from the rest.
ItemData read_item_data(std::string_view text, const std::vector<SetAside>& set_aside,
                        const RecordFaults& f) {
  // Note is the result when no set-aside member is taken as "type"; tally.finish below rules on
  // whether that is allowed.
  ItemKind kind = ItemKind::Note;
  std::vector<SetAside> rest;
  // Everything but "type" goes to rest, which holds at most every set-aside member, so one
  // reservation suffices.
  rest.reserve(set_aside.size());
  MemberTally tally(kTagForm, f);
  for (const auto& member : set_aside) {
    if (tally.take(member.name)) {
      // The tag is read afresh from its recorded offset, whatever place it held in the object,
      // even after the kind's own members.
      JsonReader r(text.substr(member.offset));
      kind = item_kind_from_tag(r, f);
    } else {
      rest.push_back(member);
    }
  }
  tally.finish();
  // fields points into text and rest, both alive until the chosen reader returns.
  const KindFields fields(text, rest);
  switch (kind) {
    case ItemKind::Login:
      return ItemData{read_login(fields, f)};
    case ItemKind::Rdp:
      return ItemData{read_rdp(fields, f)};
    case ItemKind::ApiKey:
      return ItemData{read_api_key(fields, f)};
    case ItemKind::Note:
      // A note reads none of rest, so any members left there are not read for a note.
      return ItemData{ItemData::Note{}};
  }
  // item_kind_from_tag yields only 0 to 3 and the switch covers all four, so this is reached only
  // if kind holds some other value.
  fatal("unknown item kind");
}

// Only the object form: the kind's members share the item's object.
constexpr RecordMember kItemMembers[] = {
    {"name"}, {"notes", false}, {"tags", false}, {"fields", false}};
constexpr RecordForm kItemForm{"struct Item", kItemMembers};

// The item object: its own four members read at once, the others set aside.
Item read_item_map(std::string_view text, Road road) {
  JsonReader r(text);
  // The Text road ties faults to this reader's position; the Value road uses faults without one.
  const RecordFaults f =
      road == Road::Text ? RecordFaults::at(r) : RecordFaults::without_position();
  // An input that is not an object is refused through the item form before any member is read.
  if (r.peek() != JsonToken::Object) {
    refuse_shape(kItemForm, f, r);
  }
  Item item;
  std::vector<SetAside> set_aside;
  MemberTally tally(kItemForm, f);
  r.begin_object();
  std::string name;
  while (r.next_member(name)) {
    const std::optional<std::size_t> index = tally.take(name);
    if (!index) {
      // peek is called only to reach the value, so offset() records where the value itself begins.
      r.peek();
      set_aside.push_back(SetAside{name, r.offset()});
      // The set-aside value is skipped now and read again later from its offset.
      r.skip_value();
      continue;
    }
    switch (*index) {
      case 0:
        item.name = read_text(r, f);
        break;
      case 1:
        item.notes = read_text(r, f);
        break;
      case 2:
        item.tags = read_text_list(r, f);
        break;
      default:
        // fields must be an array, each element read as a CustomField and kept in order.
        if (r.peek() != JsonToken::Array) {
          f.raise(invalid_type_message(describe_found_at(r), "a sequence"));
        }
        r.begin_array();
        while (r.next_element()) {
          item.fields.push_back(read_custom_field(r, f));
        }
        break;
    }
  }
  // The item's own members are settled before the kind, so their faults come first.
  tally.finish();
  item.data = read_item_data(text, set_aside, f);
  // Checks that nothing but white space follows the object; this runs after the kind is read, so a
  // kind fault wins over trailing text.
  r.finish();
  return item;
}

constexpr RecordMember kVaultMetaMembers[] = {{"name"}};
constexpr RecordForm kVaultMetaForm{"struct VaultMeta", kVaultMetaMembers, 1};

VaultMeta read_vault_meta(std::string_view text) {
  JsonReader r(text);
  // Vault metadata is read only with positioned faults; it has no Value road.
  const RecordFaults f = RecordFaults::at(r);
  VaultMeta meta;
  // The form has one member, so the index is ignored and every callback sets name.
  read_record(r, kVaultMetaForm, f, [&](std::size_t) { meta.name = read_text(r, f); });
  r.finish();
  return meta;
}

}  // namespace

std::string_view totp_algorithm_name(TotpAlgorithm algorithm) {
  // at() throws std::out_of_range for a value outside the three enumerators instead of reading
  // past the array.
  return kAlgorithmNames.at(static_cast<std::size_t>(algorithm));
}

std::string_view item_kind_tag(ItemKind kind) {
  return kKindTags.at(static_cast<std::size_t>(kind));
}

// hidden is written even when false, unlike the item's empty members.
void write_custom_field(JsonWriter& w, const CustomField& field) {
  w.begin_object();
  w.member("label", field.label);
  w.member("value", field.value);
  w.key("hidden");
  w.boolean(field.hidden);
  w.end_object();
}

// All four members are always written; the secret goes out as base64, the form deserialize_base64
// reads back.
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

// Members go out as name, then notes, tags and fields when not empty, then "type" and the kind's
// own; the reader takes any order, since it sets aside all but the four item members.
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
  // visit picks the write_kind_members overload for the active alternative, so each kind writes
  // only its own members.
  std::visit([&w](const auto& kind) { write_kind_members(w, kind); }, item.data.value);
  w.end_object();
}

Bytes item_to_json(const Item& item) {
  JsonWriter w;
  write_item(w, item);
  // The writer's text is moved out and copied into bytes, the plaintext the header describes as
  // sealed.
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
  // Reads the bytes in place through a character view, without copying.
  return item_from_json(as_text(json));
}

VaultMeta vault_meta_from_json(std::string_view json) {
  return read_vault_meta(json);
}

VaultMeta vault_meta_from_json(ByteView json) {
  return vault_meta_from_json(as_text(json));
}

Item read_item_value(const JsonValue& value) {
  // The value is written back as compact text so it takes the same reader as item_from_json; only
  // the fault positions differ.
  return read_item_map(to_compact_json(value), Road::Value);
}

}  // namespace corvellan::core
