/*
 * Shared checks for reading JSON records, which arrive either as an object keyed by member name or
 * as an array in declared order. RecordFaults decides whether an error carries the reader's
 * position or is a plain JsonError. MemberTally tracks which named members have been seen with a
 * 64-bit mask. check_too_short and refuse_surplus reject arrays of the wrong length, and
 * RecordFields keeps a pointer to each member of a parsed value for lookup by name.
 */
#include "core/record_reader.hpp"

#include "core/fatal.hpp"

namespace corvellan::core {
namespace {

std::string invalid_length(std::size_t found, std::string_view expected) {
  return "invalid length " + std::to_string(found) + ", expected " + std::string(expected);
}

std::string surplus_message(const RecordForm& form, const RecordFaults& faults, std::size_t found) {
  if (form.surplus == Surplus::Counted) {
    // Counted forms report the full length, for example "invalid length 6, expected 4 elements in
    // sequence".
    return invalid_length(found, std::to_string(form.members.size()) + " elements in sequence");
  }
  // With a reader position the text is "trailing characters"; a parsed value instead gets the
  // element count.
  if (faults.has_position()) {
    return "trailing characters";
  }
  return invalid_length(found, "fewer elements in array");
}

// The number of elements of an array whose first `taken` elements were read
// and whose next one the reader stands at.
std::size_t count_rest(JsonReader& reader, std::size_t taken) {
  std::size_t count = taken;
  // A do-while, since the reader already stands at the first surplus element: with 4 taken and two
  // extras, count ends at 6.
  do {
    reader.skip_value();
    ++count;
  } while (reader.next_element());
  return count;
}

[[noreturn]] void refuse_found(const RecordForm& form, const RecordFaults& faults,
                               const std::string& found) {
  faults.raise(invalid_type_message(found, form.expected));
}

}  // namespace

std::string backquoted(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out += '`';
  out += name;
  out += '`';
  return out;
}

// Always throws. With a reader, the error carries its position; without one, it is a plain
// JsonError.
void RecordFaults::raise(std::string message) const {
  if (reader_ != nullptr) {
    throw reader_->error(std::move(message));
  }
  throw JsonError(std::move(message));
}

MemberTally::MemberTally(const RecordForm& form, const RecordFaults& faults)
    : form_(form), faults_(faults) {
  // seen_ holds one bit per member, so a 65th member would shift past the 64-bit mask.
  if (form.members.size() > 64) {
    fatal("a record declares at most 64 members");
  }
}

// An unknown name gives nullopt and leaves the decision to the caller; a known name seen a second
// time fails as a duplicate.
std::optional<std::size_t> MemberTally::take(std::string_view name) {
  for (std::size_t index = 0; index < form_.members.size(); ++index) {
    if (form_.members[index].name != name) {
      continue;
    }
    const std::uint64_t bit = std::uint64_t{1} << index;
    if ((seen_ & bit) != 0) {
      faults_.raise("duplicate field " + backquoted(name));
    }
    seen_ |= bit;
    return index;
  }
  return std::nullopt;
}

void MemberTally::finish() const {
  for (std::size_t index = 0; index < form_.members.size(); ++index) {
    const RecordMember& member = form_.members[index];
    // Optional members may stay unseen; the first missing required member in declared order is the
    // one reported.
    if (member.required && (seen_ & (std::uint64_t{1} << index)) == 0) {
      faults_.raise("missing field " + backquoted(member.name));
    }
  }
}

void check_too_short(const RecordForm& form, const RecordFaults& faults, std::size_t found) {
  if (found >= form.min_elements) {
    return;
  }
  const std::size_t count = form.members.size();
  // With expected "struct KdfParams", four members and 2 found below min_elements, the text is
  // "invalid length 2, expected struct KdfParams with 4 elements".
  faults.raise(invalid_length(found, std::string(form.expected) + " with " + std::to_string(count) +
                                         (count == 1 ? " element" : " elements")));
}

void refuse_surplus(const RecordForm& form, const RecordFaults& faults, JsonReader& reader) {
  // This path reports trailing characters without reading on; other forms skip the remaining
  // elements in order to count them.
  if (form.surplus == Surplus::ByRoad && faults.has_position()) {
    faults.raise(surplus_message(form, faults, 0));
  }
  faults.raise(surplus_message(form, faults, count_rest(reader, form.members.size())));
}

void refuse_surplus(const RecordForm& form, const RecordFaults& faults, std::size_t found) {
  faults.raise(surplus_message(form, faults, found));
}

void refuse_shape(const RecordForm& form, const RecordFaults& faults, JsonReader& reader) {
  refuse_found(form, faults, describe_found_at(reader));
}

void refuse_shape(const RecordForm& form, const JsonValue& value) {
  refuse_found(form, RecordFaults::without_position(), describe_found(value));
}

// members_ holds pointers into value, so value must outlive this object.
RecordFields::RecordFields(const JsonValue& value, const RecordForm& form) : form_(form) {
  if (form.members.size() > kMaxMembers) {
    fatal("a record read by name declares at most eight members");
  }
  read_record(value, form,
              [this](std::size_t index, const JsonValue& member) { members_[index] = &member; });
}

const JsonValue* RecordFields::get(std::string_view name) const {
  for (std::size_t index = 0; index < form_.members.size(); ++index) {
    if (form_.members[index].name == name) {
      return members_[index];
    }
  }
  // A name the form does not declare ends the process rather than throwing a JsonError.
  fatal("a record member read by a name it does not declare");
}

const JsonValue& RecordFields::operator[](std::string_view name) const {
  const JsonValue* member = get(name);
  // A null entry is a member the record did not contain; get is the lookup that tolerates its
  // absence.
  if (member == nullptr) {
    fatal("an optional record member read as present");
  }
  return *member;
}

}  // namespace corvellan::core
