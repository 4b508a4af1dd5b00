/*
 * Implements JsonValue, a variant over null, bool, uint64, int64, double, string, array and
 * object, with typed accessors, checked integer conversions and keyed access to object members.
 * Objects are kept sorted by name with unique names: the Object constructor normalizes its input
 * once, and find, set and erase rely on that order for binary search and preserve it when they
 * change members. Accessors that meet the wrong alternative stop the program through fatal instead
 * of throwing.
 */
#include "core/json.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/fatal.hpp"

namespace corvellan::core {

namespace {

// Sorts members by name and keeps only the latest of each duplicated name. Example: b=1, a=2, b=3
// sorts stably to a=2, b=1, b=3 and ends as a=2, b=3.
void normalize_members(JsonValue::Object& members) {
  auto less = [](const JsonMember& a, const JsonMember& b) { return a.name < b.name; };
  // Server replies come sorted already; the sort below is only for the rest.
  bool ordered = true;
  // The check needs strictly ascending names, so input with a duplicate always takes the sort
  // path.
  for (std::size_t i = 1; i < members.size(); ++i) {
    if (!(members[i - 1].name < members[i].name)) {
      ordered = false;
      break;
    }
  }
  if (ordered) {
    return;
  }
  std::stable_sort(members.begin(), members.end(), less);
  // Of a run of equal names the last one (the latest in the input) stays.
  std::size_t out = 0;
  // Compacts in place: a member survives only when the next one has a different name, and out
  // trails i as the write position.
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].name == members[i].name) {
      continue;
    }
    if (out != i) {
      members[out] = std::move(members[i]);
    }
    ++out;
  }
  members.erase(members.begin() + static_cast<std::ptrdiff_t>(out), members.end());
}

template <class Members>
auto member_position(Members& members, std::string_view name) {
  // Returns the first member whose name is not less than name; callers still compare names to tell
  // a hit from an insertion point. The template serves const and non-const member lists alike.
  return std::lower_bound(
      members.begin(), members.end(), name,
      [](const JsonMember& m, std::string_view n) { return std::string_view(m.name) < n; });
}

}  // namespace

// ---------------------------------------------------------------------------
// JsonValue

JsonValue::JsonValue() : data_(nullptr) {}
JsonValue::JsonValue(std::nullptr_t) : data_(nullptr) {}
JsonValue::JsonValue(bool value) : data_(value) {}
JsonValue::JsonValue(double value) : data_(value) {}
// A negative integer's bits are stored as int64 and a non-negative one as uint64, the same split
// the reader makes.
JsonValue::JsonValue(IntegerTag, bool negative, std::uint64_t bits) {
  if (negative) {
    data_ = static_cast<std::int64_t>(bits);
  } else {
    data_ = bits;
  }
}
JsonValue::JsonValue(std::string value) : data_(std::move(value)) {}
JsonValue::JsonValue(std::string_view value) : data_(std::string(value)) {}
JsonValue::JsonValue(const char* value) : data_(std::string(value)) {}
JsonValue::JsonValue(Array elements) : data_(std::move(elements)) {}
JsonValue::JsonValue(Object members) {
  // Normalizing here establishes the sorted, duplicate-free order that find, set and erase assume.
  normalize_members(members);
  data_ = std::move(members);
}

JsonValue::JsonValue(const JsonValue& other) = default;
JsonValue::JsonValue(JsonValue&& other) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue& other) = default;
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept = default;
JsonValue::~JsonValue() = default;

JsonValue JsonValue::array() {
  return JsonValue(Array{});
}
JsonValue JsonValue::object() {
  return JsonValue(Object{});
}

namespace {
[[noreturn]] void wrong_type() {
  fatal("JSON value used as the wrong type");
}
}  // namespace

bool JsonValue::as_bool() const {
  if (const auto* v = std::get_if<bool>(&data_)) {
    return *v;
  }
  wrong_type();
}
std::uint64_t JsonValue::as_u64() const {
  if (const auto* v = std::get_if<std::uint64_t>(&data_)) {
    return *v;
  }
  wrong_type();
}
std::int64_t JsonValue::as_negative_int() const {
  if (const auto* v = std::get_if<std::int64_t>(&data_)) {
    return *v;
  }
  wrong_type();
}
double JsonValue::as_double() const {
  if (const auto* v = std::get_if<double>(&data_)) {
    return *v;
  }
  wrong_type();
}
const std::string& JsonValue::as_string() const {
  if (const auto* v = std::get_if<std::string>(&data_)) {
    return *v;
  }
  wrong_type();
}
std::string& JsonValue::as_string() {
  if (auto* v = std::get_if<std::string>(&data_)) {
    return *v;
  }
  wrong_type();
}
const JsonValue::Array& JsonValue::as_array() const {
  if (const auto* v = std::get_if<Array>(&data_)) {
    return *v;
  }
  wrong_type();
}
JsonValue::Array& JsonValue::as_array() {
  if (auto* v = std::get_if<Array>(&data_)) {
    return *v;
  }
  wrong_type();
}
const JsonValue::Object& JsonValue::as_object() const {
  if (const auto* v = std::get_if<Object>(&data_)) {
    return *v;
  }
  wrong_type();
}

// Only the uint64 alternative converts; doubles and negative integers give nullopt even when
// whole.
std::optional<std::uint64_t> JsonValue::to_u64() const {
  if (const auto* v = std::get_if<std::uint64_t>(&data_)) {
    return *v;
  }
  return std::nullopt;
}
std::optional<std::uint32_t> JsonValue::to_u32() const {
  auto v = to_u64();
  if (v && *v <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(*v);
  }
  return std::nullopt;
}
// Accepts an int64 as it is, and a uint64 up to the int64 maximum; 2^63 and above give nullopt.
std::optional<std::int64_t> JsonValue::to_i64() const {
  if (const auto* v = std::get_if<std::int64_t>(&data_)) {
    return *v;
  }
  if (const auto* v = std::get_if<std::uint64_t>(&data_)) {
    if (*v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(*v);
    }
  }
  return std::nullopt;
}
std::optional<std::int32_t> JsonValue::to_i32() const {
  auto v = to_i64();
  if (v && *v >= std::numeric_limits<std::int32_t>::min() &&
      *v <= std::numeric_limits<std::int32_t>::max()) {
    return static_cast<std::int32_t>(*v);
  }
  return std::nullopt;
}

const JsonValue* JsonValue::find(std::string_view name) const {
  const auto* members = std::get_if<Object>(&data_);
  if (members == nullptr) {
    return nullptr;
  }
  auto it = member_position(*members, name);
  return it != members->end() && it->name == name ? &it->value : nullptr;
}

JsonValue* JsonValue::find(std::string_view name) {
  // Reuses the const lookup; casting away const is allowed because *this is not const here.
  return const_cast<JsonValue*>(std::as_const(*this).find(name));
}

void JsonValue::set(std::string name, JsonValue value) {
  auto* members = std::get_if<Object>(&data_);
  if (members == nullptr) {
    wrong_type();
  }
  auto it = member_position(*members, name);
  // An existing name is overwritten in place; otherwise the member is inserted at its sorted
  // position, keeping the order invariant.
  if (it != members->end() && it->name == name) {
    it->value = std::move(value);
    return;
  }
  members->insert(it, JsonMember{std::move(name), std::move(value)});
}

bool JsonValue::erase(std::string_view name) {
  auto* members = std::get_if<Object>(&data_);
  if (members == nullptr) {
    wrong_type();
  }
  auto it = member_position(*members, name);
  if (it == members->end() || it->name != name) {
    return false;
  }
  members->erase(it);
  return true;
}

void JsonValue::push_back(JsonValue value) {
  as_array().push_back(std::move(value));
}

// Null and scalars report 0.
std::size_t JsonValue::size() const {
  if (const auto* a = std::get_if<Array>(&data_)) {
    return a->size();
  }
  if (const auto* o = std::get_if<Object>(&data_)) {
    return o->size();
  }
  return 0;
}

// Compares the variants, so the alternatives must match: uint64 1 and double 1.0 differ. Objects
// compare member by member in sorted order, regardless of their input order.
bool operator==(const JsonValue& a, const JsonValue& b) {
  return a.data_ == b.data_;
}

}  // namespace corvellan::core
