#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace corvellan::core {

// A name as the readers' messages quote it: `name`.
std::string backquoted(std::string_view name);

// One declared member of a record.
struct RecordMember {
  std::string_view name;
  // Whether the object form must hold it; the array form counts elements instead.
  bool required = true;
};

// How an array with more elements than the record has members is refused.
enum class Surplus {
  // "trailing characters" in JSON text; from a parsed value
  // "invalid length N, expected fewer elements in array".
  ByRoad,
  // "invalid length N, expected M elements in sequence" on both roads.
  Counted,
};

// A record's members in declared order and the rules every reader of one
// shares. An object holds them in any order, unknown members skipped, each at
// most once ("duplicate field `x`") and every required one present ("missing
// field `x`", the first in declared order). An array holds them by position:
// at least `min_elements` ("invalid length N, expected {expected} with M
// elements") and no more than there are members. Anything else is
// "invalid type: {found}, expected {expected}".
struct RecordForm {
  std::string_view expected;  // how messages name the record: "struct KdfParams"
  std::span<const RecordMember> members;
  std::size_t min_elements = 0;
  Surplus surplus = Surplus::ByRoad;
};

// Where a reader's faults are raised: at a JSON reader's position (the text
// road), or with line 0 (the parsed-value road, also when a parsed value is
// read again from its compact text).
class RecordFaults {
 public:
  static RecordFaults at(const JsonReader& reader) { return RecordFaults(&reader); }
  static RecordFaults without_position() { return RecordFaults(nullptr); }

  bool has_position() const { return reader_ != nullptr; }
  [[noreturn]] void raise(std::string message) const;

 private:
  explicit RecordFaults(const JsonReader* reader) : reader_(reader) {}

  const JsonReader* reader_;
};

// The object form's rules over one object's members, met one by one.
class MemberTally {
 public:
  MemberTally(const RecordForm& form, const RecordFaults& faults);

  // The index of a declared member, or nothing for an unknown one; a member
  // met a second time is a fault.
  std::optional<std::size_t> take(std::string_view name);
  // After the last member: a required member never met is a fault.
  void finish() const;

 private:
  const RecordForm& form_;
  const RecordFaults& faults_;
  std::uint64_t seen_ = 0;
};

// The array form's faults: fewer than `min_elements`, and more than there are
// members (the text road counts the rest of the array first where the
// message needs the number).
void check_too_short(const RecordForm& form, const RecordFaults& faults, std::size_t found);
[[noreturn]] void refuse_surplus(const RecordForm& form, const RecordFaults& faults,
                                 JsonReader& reader);
[[noreturn]] void refuse_surplus(const RecordForm& form, const RecordFaults& faults,
                                 std::size_t found);

// Neither an object nor an array: "invalid type: {found}, expected {expected}".
[[noreturn]] void refuse_shape(const RecordForm& form, const RecordFaults& faults,
                               JsonReader& reader);
[[noreturn]] void refuse_shape(const RecordForm& form, const JsonValue& value);

// Reads the record that starts at `reader`. read_member(index) reads the value
// of declared member `index` where the reader stands, raising its own faults.
template <typename ReadMember>
void read_record(JsonReader& reader, const RecordForm& form, const RecordFaults& faults,
                 ReadMember&& read_member) {
  switch (reader.peek()) {
    case JsonToken::Object: {
      MemberTally tally(form, faults);
      reader.begin_object();
      std::string name;
      while (reader.next_member(name)) {
        if (const std::optional<std::size_t> index = tally.take(name)) {
          read_member(*index);
        } else {
          reader.skip_value();
        }
      }
      tally.finish();
      return;
    }
    case JsonToken::Array:
      reader.begin_array();
      for (std::size_t index = 0; index < form.members.size(); ++index) {
        if (!reader.next_element()) {
          check_too_short(form, faults, index);
          return;
        }
        read_member(index);
      }
      if (reader.next_element()) {
        refuse_surplus(form, faults, reader);
      }
      return;
    default:
      refuse_shape(form, faults, reader);
  }
}

// The same rules over a parsed value, faults with line 0. Members are met in
// the value's order (an object's sorted by name); read_member(index, value).
template <typename ReadMember>
void read_record(const JsonValue& value, const RecordForm& form, ReadMember&& read_member) {
  const RecordFaults faults = RecordFaults::without_position();
  if (value.is_object()) {
    MemberTally tally(form, faults);
    for (const JsonMember& member : value.as_object()) {
      if (const std::optional<std::size_t> index = tally.take(member.name)) {
        read_member(*index, member.value);
      }
    }
    tally.finish();
    return;
  }
  if (!value.is_array()) {
    refuse_shape(form, value);
  }
  const JsonValue::Array& elements = value.as_array();
  for (std::size_t index = 0; index < elements.size() && index < form.members.size(); ++index) {
    read_member(index, elements[index]);
  }
  check_too_short(form, faults, elements.size());
  if (elements.size() > form.members.size()) {
    refuse_surplus(form, faults, elements.size());
  }
}

// The members of a record read from a parsed value, looked up by declared
// name once the record's rules hold; an absent optional member is null.
class RecordFields {
 public:
  // The most members a record may declare here.
  static constexpr std::size_t kMaxMembers = 8;

  // Throws JsonError (line 0) when the value breaks the record's rules.
  RecordFields(const JsonValue& value, const RecordForm& form);

  const JsonValue* get(std::string_view name) const;
  // A required member, or an optional one the caller knows to be present.
  const JsonValue& operator[](std::string_view name) const;

 private:
  const RecordForm& form_;
  std::array<const JsonValue*, kMaxMembers> members_{};
};

}  // namespace corvellan::core
