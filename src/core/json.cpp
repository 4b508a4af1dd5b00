#include "core/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include "core/fatal.hpp"

namespace corvellan::core {

namespace {

// Brings members into the order that find, set and erase rely on: strictly ascending by name, with
// no repeats. A strictly ascending input already has no duplicates, so the early return leaves
// nothing undone.
void normalize_members(JsonValue::Object& members) {
  auto less = [](const JsonMember& a, const JsonMember& b) { return a.name < b.name; };
  // Server replies come sorted already; the sort below is only for the rest.
  bool ordered = true;
  for (std::size_t i = 1; i < members.size(); ++i) {
    if (!(members[i - 1].name < members[i].name)) {
      ordered = false;
      break;
    }
  }
  if (ordered) {
    return;
  }
  // A stable sort keeps repeated names in their input order, so the last one in each run is the
  // latest in the input. For example, b:1, a:2, b:3 sorts to a:2, b:1, b:3, and compaction keeps
  // a:2 and b:3.
  std::stable_sort(members.begin(), members.end(), less);
  // Of a run of equal names the last one (the latest in the input) stays.
  std::size_t out = 0;
  // Compacts in place. out counts the members kept so far, and a member is skipped while the next
  // one has the same name.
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

// A binary search on the sorted members that returns the first member whose name is not less than
// name. The template yields a const or mutable iterator to match the container. Names are compared
// as string_view, so no std::string is built for the key.
template <class Members>
auto member_position(Members& members, std::string_view name) {
  return std::lower_bound(
      members.begin(), members.end(), name,
      [](const JsonMember& m, std::string_view n) { return std::string_view(m.name) < n; });
}

// Bytes that a JSON string can carry without any escape.
constexpr std::array<bool, 256> make_plain_table() {
  std::array<bool, 256> table{};
  // Bytes from 0x20 upward are plain except quote and backslash, so UTF-8 bytes of 0x80 and above
  // are written through unchanged. Only control bytes below 0x20 need escapes.
  for (std::size_t c = 0x20; c < 256; ++c) {
    table[c] = c != '"' && c != '\\';
  }
  return table;
}
constexpr std::array<bool, 256> kWritePlain = make_plain_table();

constexpr std::array<bool, 256> make_read_plain_table() {
  std::array<bool, 256> table{};
  // Unlike the writing table, this stops at 0x7F. Every byte of 0x80 and above leaves the plain
  // run, so the reader can check it as UTF-8.
  for (std::size_t c = 0x20; c < 0x80; ++c) {
    table[c] = c != '"' && c != '\\';
  }
  return table;
}
constexpr std::array<bool, 256> kReadPlain = make_read_plain_table();

// The end of the run of bytes from pos that a string holds without any check
// (printable ASCII but quote and backslash), eight bytes at a time.
std::size_t plain_run_end(std::string_view text, std::size_t pos) {
  // kOnes times a byte spreads that byte into all eight lanes, and kHigh masks the top bit of each
  // lane.
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  while (pos + 8 <= text.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + pos, 8);
    // XOR with the spread quote zeroes exactly the lanes that hold a quote. The backslash line
    // does the same for backslashes.
    const std::uint64_t quote = word ^ (kOnes * '"');
    const std::uint64_t backslash = word ^ (kOnes * '\\');
    // Per lane, (x - 1) & ~x sets the top bit when x is zero, and (word - 0x20) & ~word sets it
    // when the byte is below 0x20. OR-ing in word itself flags bytes of 0x80 and above. Borrows
    // can also flag lanes above a real hit, which only ends the fast run there anyway.
    const std::uint64_t special = ((word - kOnes * 0x20) & ~word) | ((quote - kOnes) & ~quote) |
                                  ((backslash - kOnes) & ~backslash) | word;
    // Any flag stops the word-wise scan at the start of this word. The caller then walks byte by
    // byte from that point, so the exact offending byte is still found.
    if ((special & kHigh) != 0) {
      break;
    }
    pos += 8;
  }
  return pos;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Encodes a code point as one to four UTF-8 bytes. For example, 0xE9 gives 0xC0|3 = 0xC3 and
// 0x80|0x29 = 0xA9. The reader passes only values up to 0x10FFFF that are not surrogates.
void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Length of the well-formed UTF-8 sequence starting at text[pos], or 0.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
  // Reading past the end yields 0x100, which is outside every continuation range, so a truncated
  // sequence returns 0 without an extra bounds check.
  auto byte = [&](std::size_t i) -> unsigned {
    return pos + i < text.size() ? static_cast<unsigned char>(text[pos + i]) : 0x100;
  };
  auto cont = [&](std::size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
    unsigned b = byte(i);
    return b >= lo && b <= hi;
  };
  unsigned lead = byte(0);
  // Leads 0xC0 and 0xC1 are left out because they could only encode overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    return cont(1) ? 2 : 0;
  }
  // After 0xE0 the second byte must be at least 0xA0, which rules out overlong forms. After 0xED
  // it must be at most 0x9F, which rules out UTF-16 surrogates.
  if (lead >= 0xE0 && lead <= 0xEF) {
    unsigned lo = lead == 0xE0 ? 0xA0 : 0x80;
    unsigned hi = lead == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2) ? 3 : 0;
  }
  // After 0xF0 the floor of 0x90 rules out overlong forms. After 0xF4 the ceiling of 0x8F keeps
  // the value at or below 0x10FFFF. Leads above 0xF4 fall through to 0.
  if (lead >= 0xF0 && lead <= 0xF4) {
    unsigned lo = lead == 0xF0 ? 0x90 : 0x80;
    unsigned hi = lead == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

void append_decimal(std::string& out, std::uint64_t value) {
  // 24 bytes hold the 20 digits of the largest uint64_t, or a minus sign and 19 digits for
  // int64_t, so to_chars cannot run short here.
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_decimal(std::string& out, std::int64_t value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// JsonError

JsonError::JsonError(std::string message, std::size_t line, std::size_t column)
    : message_(std::move(message)), line_(line), column_(column), shown_(message_) {
  if (line_ != 0) {
    shown_ += " at line " + std::to_string(line_) + " column " + std::to_string(column_);
  }
}

// ---------------------------------------------------------------------------
// JsonValue

JsonValue::JsonValue() : data_(nullptr) {}
JsonValue::JsonValue(std::nullptr_t) : data_(nullptr) {}
JsonValue::JsonValue(bool value) : data_(value) {}
JsonValue::JsonValue(double value) : data_(value) {}
// bits holds the value converted to uint64_t, so a negative value round-trips: -3 becomes 2^64 -
// 3, and the cast back to int64_t gives -3. Non-negative values of any signed type land in the
// UInt alternative, so Int only ever holds values below zero from this path.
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
// Normalizes before storing, so every Object held by a JsonValue is sorted and free of repeats. An
// Array is stored as given.
JsonValue::JsonValue(Object members) {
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
// Every as_* accessor ends here on a type mismatch. Because this never returns, those functions
// need no return after the call.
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

std::optional<std::uint64_t> JsonValue::to_u64() const {
  if (const auto* v = std::get_if<std::uint64_t>(&data_)) {
    return *v;
  }
  return std::nullopt;
}
// Only a UInt qualifies, and it must fit in 32 bits: 4294967295 passes, 4294967296 gives nothing.
std::optional<std::uint32_t> JsonValue::to_u32() const {
  auto v = to_u64();
  if (v && *v <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(*v);
  }
  return std::nullopt;
}
// An Int is always negative and fits directly. A UInt converts only up to 2^63 - 1, so
// 9223372036854775808 gives nothing.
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

// Relies on the sorted-members invariant. The only mutable access to members is through set and
// erase, which keep that order.
const JsonValue* JsonValue::find(std::string_view name) const {
  const auto* members = std::get_if<Object>(&data_);
  if (members == nullptr) {
    return nullptr;
  }
  auto it = member_position(*members, name);
  return it != members->end() && it->name == name ? &it->value : nullptr;
}

JsonValue* JsonValue::find(std::string_view name) {
  // Reuses the const lookup. Casting away const is sound here because this overload is called on a
  // non-const object.
  return const_cast<JsonValue*>(std::as_const(*this).find(name));
}

// Inserting at the lower_bound position keeps the members sorted without a re-sort. An existing
// name keeps its place and only its value is replaced. A non-object stops fatally.
void JsonValue::set(std::string name, JsonValue value) {
  auto* members = std::get_if<Object>(&data_);
  if (members == nullptr) {
    wrong_type();
  }
  auto it = member_position(*members, name);
  if (it != members->end() && it->name == name) {
    it->value = std::move(value);
    return;
  }
  members->insert(it, JsonMember{std::move(name), std::move(value)});
}

// Returns false when the name is absent, and stops fatally on a non-object.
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

std::size_t JsonValue::size() const {
  if (const auto* a = std::get_if<Array>(&data_)) {
    return a->size();
  }
  if (const auto* o = std::get_if<Object>(&data_)) {
    return o->size();
  }
  return 0;
}

// Compares the variants, so the kinds must match: UInt 1 differs from Double 1.0, and NaN differs
// from itself. Objects are compared in their sorted order, so the input order of members does not
// matter.
bool operator==(const JsonValue& a, const JsonValue& b) {
  return a.data_ == b.data_;
}

// ---------------------------------------------------------------------------
// Text helpers

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // run marks the start of the pending stretch of plain bytes. That stretch is copied in one
  // append just before each escape and once more after the loop.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (kWritePlain[c]) {
      continue;
    }
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        break;
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

std::string format_found_double(double value) {
  char buffer[32];
  // inf and nan have no digits to lay out, so they are printed as to_chars gives them.
  if (!std::isfinite(value)) {
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
  }
  // The shortest digits that read back as the same double, laid out in plain
  // decimal notation. The fixed format of to_chars would print the double's
  // exact expansion instead (1e23 as 99999999999999991611392).
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = scientific.find('e');
  std::string out;
  std::string digits;
  // Splits the mantissa: a sign goes straight to out, and the point is dropped so that digits
  // holds only the significant digits.
  for (std::size_t i = 0; i < e; ++i) {
    const char c = scientific[i];
    if (c == '-') {
      out += c;
    } else if (c != '.') {
      digits += c;
    }
  }
  std::size_t exponent_start = e + 1;
  // from_chars does not accept a leading '+', so it is stepped over before the exponent is parsed.
  if (scientific[exponent_start] == '+') {
    ++exponent_start;
  }
  int exponent = 0;
  std::from_chars(scientific.data() + exponent_start, scientific.data() + scientific.size(),
                  exponent);
  // The number of digits before the decimal point.
  const std::ptrdiff_t point = exponent + 1;
  const auto count = static_cast<std::ptrdiff_t>(digits.size());
  // A value below 1 gets zeros after "0.": 0.00125 is 1.25e-03, so point is -2 and the text is
  // "0." + "00" + "125".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
    out += ".0";
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

std::string describe_found(const JsonValue& value) {
  std::string out;
  // type() follows the order of the variant alternatives. Strings are quoted and escaped through
  // append_json_string, so "x" shows as string "x".
  switch (value.type()) {
    case JsonValue::Type::Null:
      return "null";
    case JsonValue::Type::Bool:
      return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case JsonValue::Type::UInt:
      out = "integer `";
      append_decimal(out, value.as_u64());
      return out + "`";
    case JsonValue::Type::Int:
      out = "integer `";
      append_decimal(out, value.as_negative_int());
      return out + "`";
    case JsonValue::Type::Double:
      return "floating point `" + format_found_double(value.as_double()) + "`";
    case JsonValue::Type::String:
      out = "string ";
      append_json_string(out, value.as_string());
      return out;
    case JsonValue::Type::Array:
      return "sequence";
    case JsonValue::Type::Object:
      return "map";
  }
  // Reached only if type() yields a value outside the enum.
  fatal("unknown JSON value type");
}

std::string to_compact_json(const JsonValue& value) {
  JsonWriter writer(JsonWriter::Style::Compact);
  writer.value(value);
  return writer.take();
}

std::string to_pretty_json(const JsonValue& value) {
  JsonWriter writer(JsonWriter::Style::Pretty);
  writer.value(value);
  return writer.take();
}

// ---------------------------------------------------------------------------
// JsonWriter

JsonWriter::JsonWriter(Style style) : style_(style) {
  out_.reserve(128);
}

// Places the separator for a new value. At top level only one value is allowed: done_ is set once
// it is complete. Inside an object, key() has already written the comma and indent, so this only
// consumes the pending key.
void JsonWriter::before_value() {
  if (stack_.empty()) {
    if (done_) {
      fatal("JSON writer: a second top-level value");
    }
    return;
  }
  Frame& frame = stack_.back();
  if (frame.is_object) {
    if (!key_written_) {
      fatal("JSON writer: an object member without a key");
    }
    key_written_ = false;
    return;
  }
  // count counts values written into this array, so only the second and later values get a comma.
  // The indent is two spaces per open container, the current one included.
  if (frame.count++ > 0) {
    out_ += ',';
  }
  if (style_ == Style::Pretty) {
    out_ += '\n';
    out_.append(2 * stack_.size(), ' ');
  }
}

void JsonWriter::key(std::string_view name) {
  if (stack_.empty() || !stack_.back().is_object || key_written_) {
    fatal("JSON writer: a key outside an object");
  }
  // Members are counted by their keys, so the comma and the pretty newline come before the key,
  // not before the value.
  if (stack_.back().count++ > 0) {
    out_ += ',';
  }
  if (style_ == Style::Pretty) {
    out_ += '\n';
    out_.append(2 * stack_.size(), ' ');
  }
  append_json_string(out_, name);
  out_ += style_ == Style::Pretty ? ": " : ":";
  key_written_ = true;
}

void JsonWriter::begin_object() {
  before_value();
  out_ += '{';
  stack_.push_back({true, 0});
}

void JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  stack_.push_back({false, 0});
}

// Closing fails if no container is open, if the kinds differ (for example end_array inside an
// object) or if a key is still waiting for its value.
void JsonWriter::close(bool is_object, char bracket) {
  if (stack_.empty() || stack_.back().is_object != is_object || key_written_) {
    fatal("JSON writer: unbalanced end of a container");
  }
  std::size_t count = stack_.back().count;
  stack_.pop_back();
  // The indent is taken after the pop, so the closing bracket lines up with its opening line. An
  // empty container gets no newline and stays "[]" or "{}".
  if (style_ == Style::Pretty && count > 0) {
    out_ += '\n';
    out_.append(2 * stack_.size(), ' ');
  }
  out_ += bracket;
  // The top-level value is complete only when the outermost container closes. The scalar writers
  // below set done_ the same way.
  done_ = stack_.empty();
}

void JsonWriter::end_object() {
  close(true, '}');
}
void JsonWriter::end_array() {
  close(false, ']');
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
  done_ = stack_.empty();
}

void JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
  done_ = stack_.empty();
}

void JsonWriter::number(std::uint64_t value) {
  before_value();
  append_decimal(out_, value);
  done_ = stack_.empty();
}

void JsonWriter::number(std::int64_t value) {
  before_value();
  append_decimal(out_, value);
  done_ = stack_.empty();
}

void JsonWriter::number(double value) {
  before_value();
  // JSON has no token for infinity or NaN, so they are written as null.
  if (!std::isfinite(value)) {
    out_ += "null";
  } else {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    out_ += text;
    // to_chars gives the shortest form that reads back, and a whole double prints as an integer:
    // 3.0 gives "3". Appending ".0" makes the text read back as a Double and not a UInt. "1e+23"
    // already holds 'e' and is left alone.
    if (text.find_first_of(".e") == std::string_view::npos) {
      out_ += ".0";
    }
  }
  done_ = stack_.empty();
}

void JsonWriter::string(std::string_view text) {
  before_value();
  append_json_string(out_, text);
  done_ = stack_.empty();
}

// Walks the tree depth-first, writing object members in their stored (sorted) order. Each value
// goes through the same checks as hand-written calls.
void JsonWriter::value(const JsonValue& v) {
  switch (v.type()) {
    case JsonValue::Type::Null:
      null();
      return;
    case JsonValue::Type::Bool:
      boolean(v.as_bool());
      return;
    case JsonValue::Type::UInt:
      number(v.as_u64());
      return;
    case JsonValue::Type::Int:
      number(v.as_negative_int());
      return;
    case JsonValue::Type::Double:
      number(v.as_double());
      return;
    case JsonValue::Type::String:
      string(v.as_string());
      return;
    case JsonValue::Type::Array:
      begin_array();
      for (const auto& element : v.as_array()) {
        value(element);
      }
      end_array();
      return;
    case JsonValue::Type::Object:
      begin_object();
      for (const auto& m : v.as_object()) {
        key(m.name);
        value(m.value);
      }
      end_object();
      return;
  }
}

// Hands over the text and resets the writer for a new top-level value. clear() is needed because a
// moved-from string is valid but its contents are unspecified.
std::string JsonWriter::take() {
  if (!stack_.empty()) {
    fatal("JSON writer: text taken with open containers");
  }
  std::string out = std::move(out_);
  out_.clear();
  done_ = false;
  return out;
}

// ---------------------------------------------------------------------------
// JsonReader

JsonReader::JsonReader(std::string_view text) : text_(text) {}

// Counts newlines before pos_, so it is linear in the offset. It is only used when building an
// error.
std::size_t JsonReader::line() const {
  std::size_t line = 1;
  for (std::size_t i = 0; i < pos_; ++i) {
    line += text_[i] == '\n' ? 1 : 0;
  }
  return line;
}

// Searches back from the character before pos_ for the last newline. With none, the column is pos_
// itself. Since fail_here first steps past the bad character, the column is 1-based: in "[1,x]" x
// sits at offset 3, pos_ becomes 4 and the column is 4. On a later line, "{\n  x" gives 5 - 1 - 1
// = 3.
std::size_t JsonReader::column() const {
  std::size_t start = text_.rfind('\n', pos_ == 0 ? 0 : pos_ - 1);
  if (start == std::string_view::npos || start >= pos_) {
    return pos_;
  }
  return pos_ - start - 1;
}

JsonError JsonReader::error(std::string message) const {
  return JsonError(std::move(message), line(), column());
}

void JsonReader::fail(std::string message) const {
  throw error(std::move(message));
}

void JsonReader::fail_here(std::string message) {
  // The column names the offending character itself.
  if (pos_ < text_.size()) {
    // At the end of the text there is no character to step past, so the position stays at the end.
    ++pos_;
  }
  fail(std::move(message));
}

void JsonReader::skip_space() {
  while (pos_ < text_.size() && is_space(text_[pos_])) {
    ++pos_;
  }
}

// Only the first character is looked at. A 't' that begins "tx" is still reported as Bool, and the
// bad literal is caught later by expect_literal.
JsonToken JsonReader::peek() {
  skip_space();
  if (pos_ >= text_.size()) {
    fail("EOF while parsing a value");
  }
  switch (text_[pos_]) {
    case 'n':
      return JsonToken::Null;
    case 't':
    case 'f':
      return JsonToken::Bool;
    case '"':
      return JsonToken::String;
    case '[':
      return JsonToken::Array;
    case '{':
      return JsonToken::Object;
    default:
      if (text_[pos_] == '-' || is_digit(text_[pos_])) {
        return JsonToken::Number;
      }
      // fail_here never returns, so the switch needs no return after it.
      fail_here("expected value");
  }
}

// Consumes the scalar at hand in order to describe it. A malformed scalar therefore throws its own
// syntax error first, such as "expected ident" for "tru", and the message position is just after
// the scalar.
void JsonReader::fail_invalid_type(std::string_view expected) {
  std::string found;
  switch (peek()) {
    case JsonToken::Array:
      found = "sequence";
      break;
    case JsonToken::Object:
      found = "map";
      break;
    default:
      found = describe_found(read_value());
      break;
  }
  fail("invalid type: " + found + ", expected " + std::string(expected));
}

// peek has checked only the first character. Each character is matched here, so "nul" at the end
// fails with EOF and "nulx" fails at x.
void JsonReader::expect_literal(std::string_view word) {
  for (char c : word) {
    if (pos_ >= text_.size()) {
      fail("EOF while parsing a value");
    }
    if (text_[pos_] != c) {
      fail_here("expected ident");
    }
    ++pos_;
  }
}

void JsonReader::read_null() {
  if (peek() != JsonToken::Null) {
    fail_invalid_type("unit");
  }
  expect_literal("null");
}

bool JsonReader::read_bool() {
  if (peek() != JsonToken::Bool) {
    fail_invalid_type("a boolean");
  }
  if (text_[pos_] == 't') {
    expect_literal("true");
    return true;
  }
  expect_literal("false");
  return false;
}

// Scans the number with the JSON grammar while collecting what the integer fast path and the range
// check need. from_chars later parses the same span for floating values.
JsonValue JsonReader::read_number() {
  if (peek() != JsonToken::Number) {
    fail_invalid_type("a number");
  }
  const std::size_t start = pos_;
  const bool negative = text_[pos_] == '-';
  if (negative) {
    ++pos_;
  }
  auto need_digit = [&] {
    if (pos_ >= text_.size()) {
      fail("EOF while parsing a value");
    }
    if (!is_digit(text_[pos_])) {
      fail_here("invalid number");
    }
  };
  need_digit();
  std::uint64_t mantissa = 0;
  bool overflow = false;
  std::size_t int_digits = 0;
  // A leading zero must stand alone: "0" and "0.5" pass, "01" fails at the 1.
  if (text_[pos_] == '0') {
    ++pos_;
    if (pos_ < text_.size() && is_digit(text_[pos_])) {
      fail_here("invalid number");
    }
  } else {
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      // Checks before multiplying so the mantissa never wraps. 18446744073709551615 still fits.
      // One digit more sets overflow, and the number is parsed as a double instead.
      if (mantissa > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        overflow = true;
      } else {
        mantissa = mantissa * 10 + digit;
      }
      ++int_digits;
      ++pos_;
    }
  }
  bool is_float = false;
  // Counts zeros after the point before the first nonzero digit, such as 3 in "0.0001". This gives
  // the decimal magnitude when the integer part is 0.
  std::size_t leading_fraction_zeros = 0;
  bool nonzero_fraction = false;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    need_digit();
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      if (text_[pos_] != '0') {
        nonzero_fraction = true;
      } else if (!nonzero_fraction) {
        ++leading_fraction_zeros;
      }
      ++pos_;
    }
  }
  std::int64_t exponent = 0;
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    bool negative_exponent = false;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
      negative_exponent = text_[pos_] == '-';
      ++pos_;
    }
    need_digit();
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      // Once the exponent reaches 100000 it stops growing. Far beyond the double range, the value
      // stays correct for the range decision and cannot overflow.
      if (exponent < 100000) {
        exponent = exponent * 10 + (text_[pos_] - '0');
      }
      ++pos_;
    }
    if (negative_exponent) {
      exponent = -exponent;
    }
  }
  if (!is_float && !overflow) {
    if (!negative) {
      return JsonValue(mantissa);
    }
    // "-0" becomes Double -0.0 because Int holds only values below zero.
    if (mantissa == 0) {
      return JsonValue(-0.0);
    }
    // The bound is 2^63, so "-9223372036854775808" still becomes an Int. Negating through
    // ~mantissa + 1 works in unsigned arithmetic: for 3 it gives 2^64 - 3, which converts to -3.
    if (mantissa <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      return JsonValue(static_cast<std::int64_t>(~mantissa + 1));
    }
  }
  double value = 0;
  // Reached for fractions, exponents and integers too large for the integer alternatives. For
  // example, "-9223372036854775809" becomes a Double.
  auto result = std::from_chars(text_.data() + start, text_.data() + pos_, value);
  if (result.ec == std::errc::result_out_of_range) {
    // Tell a too large magnitude from one that rounds to zero.
    std::int64_t magnitude = exponent + (int_digits > 0 && mantissa != 0
                                             ? static_cast<std::int64_t>(int_digits)
                                             : -static_cast<std::int64_t>(leading_fraction_zeros));
    // The magnitude is roughly the decimal exponent of the leading digit plus one. "1e400" gives 1
    // + 400 = 401 and fails, "1e-400" gives 1 - 400 and "0.0001e-400" gives -400 - 3, and both of
    // those become a zero keeping the sign.
    if (magnitude > 0) {
      fail("number out of range");
    }
    return JsonValue(negative ? -0.0 : 0.0);
  }
  // Any other parse failure, or a result that is not finite, is reported as out of range as well.
  if (result.ec != std::errc() || !std::isfinite(value)) {
    fail("number out of range");
  }
  return JsonValue(value);
}

// Reads exactly four hex digits of either case. For example, "00e9" gives 0xE9. A missing digit
// fails as EOF, and a non-hex one fails at that character.
unsigned JsonReader::read_hex4() {
  unsigned value = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ >= text_.size()) {
      fail("EOF while parsing a string");
    }
    char c = text_[pos_];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      fail_here("invalid escape");
    }
    value = value * 16 + digit;
    ++pos_;
  }
  return value;
}

void JsonReader::append_escape(std::string& out) {
  if (pos_ >= text_.size()) {
    fail("EOF while parsing a string");
  }
  char c = text_[pos_];
  ++pos_;
  switch (c) {
    case '"':
      out += '"';
      return;
    case '\\':
      out += '\\';
      return;
    case '/':
      out += '/';
      return;
    case 'b':
      out += '\b';
      return;
    case 'f':
      out += '\f';
      return;
    case 'n':
      out += '\n';
      return;
    case 'r':
      out += '\r';
      return;
    case 't':
      out += '\t';
      return;
    case 'u':
      break;
    default:
      fail("invalid escape");
  }
  // The backslash and 'u' have been consumed by now, so read_hex4 starts at the first hex digit.
  unsigned cp = read_hex4();
  if (cp >= 0xDC00 && cp <= 0xDFFF) {
    fail("lone trailing surrogate in hex escape");
  }
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    // An end of text right after the high half, or a final lone backslash, is reported as EOF
    // rather than as a lone surrogate.
    if (pos_ >= text_.size() || (text_[pos_] == '\\' && pos_ + 1 >= text_.size())) {
      fail("EOF while parsing a string");
    }
    if (text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
      fail("lone leading surrogate in hex escape");
    }
    pos_ += 2;
    unsigned low = read_hex4();
    if (low < 0xDC00 || low > 0xDFFF) {
      fail("lone leading surrogate in hex escape");
    }
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(out, cp);
}

void JsonReader::read_string_into(std::string& out) {
  scan_string(&out);
}

// pos_ must be on the opening quote, which the callers check through peek or next_member. Each
// loop pass copies one plain run and then handles the single byte that ended it.
void JsonReader::scan_string(std::string* out) {
  ++pos_;  // the opening quote
  for (;;) {
    const std::size_t run = pos_;
    // The word-wise scan skips most plain text. The byte loop then finishes the run up to the
    // exact stopping byte.
    pos_ = plain_run_end(text_, pos_);
    while (pos_ < text_.size() && kReadPlain[static_cast<unsigned char>(text_[pos_])]) {
      ++pos_;
    }
    if (out != nullptr) {
      out->append(text_.data() + run, pos_ - run);
    }
    if (pos_ >= text_.size()) {
      fail("EOF while parsing a string");
    }
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return;
    }
    if (c == '\\') {
      ++pos_;
      // When skipping, escapes are still decoded into a throwaway string, so bad escapes and
      // surrogates fail the same way as when reading.
      std::string escaped;
      append_escape(out != nullptr ? *out : escaped);
    } else if (c < 0x20) {
      fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    } else {
      // Non-ASCII bytes must form a complete, well-formed UTF-8 sequence. Valid sequences are
      // copied through raw.
      std::size_t length = utf8_sequence_length(text_, pos_);
      if (length == 0) {
        fail_here("invalid unicode code point");
      }
      if (out != nullptr) {
        out->append(text_.data() + pos_, length);
      }
      pos_ += length;
    }
  }
}

std::string JsonReader::read_string() {
  if (peek() != JsonToken::String) {
    fail_invalid_type("a string");
  }
  std::string out;
  read_string_into(out);
  return out;
}

// Steps over the opening bracket. The limit counts open containers, so with kJsonMaxDepth 127 the
// 128th nested container fails. first_ tells the next next_member or next_element that no comma is
// due.
void JsonReader::enter() {
  ++pos_;
  if (++depth_ > kJsonMaxDepth) {
    fail("recursion limit exceeded");
  }
  first_ = true;
}

void JsonReader::begin_object() {
  if (peek() != JsonToken::Object) {
    fail_invalid_type("a map");
  }
  enter();
}

void JsonReader::begin_array() {
  if (peek() != JsonToken::Array) {
    fail_invalid_type("a sequence");
  }
  enter();
}

bool JsonReader::next_member(std::string& name) {
  skip_space();
  if (pos_ >= text_.size()) {
    fail("EOF while parsing an object");
  }
  char c = text_[pos_];
  if (c == '}') {
    ++pos_;
    --depth_;
    // first_ is a single flag, not one per level. Clearing it here makes the enclosing level
    // expect a comma before its next member or element once a nested container closes.
    first_ = false;
    return false;
  }
  if (!first_) {
    if (c != ',') {
      fail_here("expected `,` or `}`");
    }
    ++pos_;
    skip_space();
    if (pos_ >= text_.size()) {
      fail("EOF while parsing a value");
    }
    c = text_[pos_];
    // After a comma another member must follow, so "{\"a\":1,}" fails at the brace.
    if (c == '}') {
      fail_here("trailing comma");
    }
  }
  first_ = false;
  if (c != '"') {
    fail_here("key must be a string");
  }
  // name may have been moved from by the caller, as read_value does, so it is reset to a known
  // empty state before the key is appended.
  name.clear();
  read_string_into(name);
  skip_space();
  if (pos_ >= text_.size()) {
    fail("EOF while parsing an object");
  }
  if (text_[pos_] != ':') {
    fail_here("expected `:`");
  }
  ++pos_;
  return true;
}

bool JsonReader::next_element() {
  skip_space();
  if (pos_ >= text_.size()) {
    fail("EOF while parsing a list");
  }
  char c = text_[pos_];
  if (c == ']') {
    ++pos_;
    --depth_;
    first_ = false;
    return false;
  }
  if (!first_) {
    if (c != ',') {
      fail_here("expected `,` or `]`");
    }
    ++pos_;
    skip_space();
    // If the text ends after the comma this returns true, and the following value read fails with
    // EOF in peek.
    if (pos_ < text_.size() && text_[pos_] == ']') {
      fail_here("trailing comma");
    }
  }
  first_ = false;
  return true;
}

JsonValue JsonReader::read_value() {
  switch (peek()) {
    case JsonToken::Null:
      expect_literal("null");
      return JsonValue();
    case JsonToken::Bool:
      return JsonValue(read_bool());
    case JsonToken::Number:
      return read_number();
    case JsonToken::String: {
      std::string text;
      read_string_into(text);
      return JsonValue(std::move(text));
    }
    case JsonToken::Array: {
      enter();
      JsonValue::Array elements;
      while (next_element()) {
        elements.push_back(read_value());
      }
      return JsonValue(std::move(elements));
    }
    case JsonToken::Object: {
      enter();
      JsonValue::Object members;
      std::string name;
      // Members are collected in input order. The Object constructor then sorts them and keeps the
      // last of repeated names: {"b":1,"a":2,"b":3} yields a:2 and b:3.
      while (next_member(name)) {
        JsonValue value = read_value();
        members.push_back(JsonMember{std::move(name), std::move(value)});
      }
      return JsonValue(std::move(members));
    }
  }
  fatal("unknown JSON token");
}

// Runs the same checks as read_value, but strings are scanned without storing, and containers are
// walked without building values. One name buffer is reused for every member key.
void JsonReader::skip_value() {
  std::string name;
  switch (peek()) {
    case JsonToken::Null:
      expect_literal("null");
      return;
    case JsonToken::Bool:
      read_bool();
      return;
    case JsonToken::Number:
      // Numbers are still fully parsed, so an out-of-range number fails here just as it does when
      // read.
      read_number();
      return;
    case JsonToken::String:
      scan_string(nullptr);
      return;
    case JsonToken::Array:
      enter();
      while (next_element()) {
        skip_value();
      }
      return;
    case JsonToken::Object:
      enter();
      while (next_member(name)) {
        skip_value();
      }
      return;
  }
}

// Fails at the first character that is not white space after the value. For example, "1 2" fails
// at the 2.
void JsonReader::finish() {
  skip_space();
  if (pos_ < text_.size()) {
    fail_here("trailing characters");
  }
}

// Reads one value, then requires that only white space remains.
JsonValue parse_json(std::string_view text) {
  JsonReader reader(text);
  JsonValue value = reader.read_value();
  reader.finish();
  return value;
}

}  // namespace corvellan::core
