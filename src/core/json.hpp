#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace corvellan::core {

// The failure of every JSON reader. Errors found in JSON text carry the
// position (line from 1, column); errors found in a parsed value carry line 0.
class JsonError : public std::exception {
 public:
  explicit JsonError(std::string message, std::size_t line = 0, std::size_t column = 0);

  const std::string& message() const { return message_; }
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }
  // The message, followed by " at line L column C" unless line is 0.
  const char* what() const noexcept override { return shown_.c_str(); }

 private:
  std::string message_;
  std::size_t line_;
  std::size_t column_;
  std::string shown_;
};

struct JsonMember;

// A generic JSON value. Numbers keep their kind: a non-negative integer
// (UInt), a negative integer (Int, always below zero) or a floating-point
// number (Double). Object members are unique and sorted by name in byte order.
class JsonValue {
 public:
  enum class Type { Null, Bool, UInt, Int, Double, String, Array, Object };
  using Array = std::vector<JsonValue>;
  using Object = std::vector<JsonMember>;

  JsonValue();
  JsonValue(std::nullptr_t);
  JsonValue(bool value);
  template <std::integral T>
  requires(!std::same_as<T, bool>) JsonValue(T value)
      : JsonValue(IntegerTag{}, is_negative(value), static_cast<std::uint64_t>(value)) {}
  JsonValue(double value);
  JsonValue(std::string value);
  JsonValue(std::string_view value);
  JsonValue(const char* value);
  JsonValue(Array elements);
  // Sorts the members by name; of repeated names the last one stays.
  JsonValue(Object members);

  JsonValue(const JsonValue& other);
  JsonValue(JsonValue&& other) noexcept;
  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(JsonValue&& other) noexcept;
  ~JsonValue();

  static JsonValue array();
  static JsonValue object();

  Type type() const { return static_cast<Type>(data_.index()); }
  bool is_null() const { return type() == Type::Null; }
  bool is_bool() const { return type() == Type::Bool; }
  bool is_u64() const { return type() == Type::UInt; }
  bool is_integer() const { return is_u64() || type() == Type::Int; }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }

  // Unchecked views: asking for the wrong type is a programming error and a
  // fatal stop.
  bool as_bool() const;
  std::uint64_t as_u64() const;
  std::int64_t as_negative_int() const;
  double as_double() const;
  const std::string& as_string() const;
  std::string& as_string();
  const Array& as_array() const;
  Array& as_array();
  const Object& as_object() const;

  // Checked integer reads: a JSON integer in the range, else nothing.
  // Floating-point numbers are never integers here, even when whole.
  std::optional<std::uint64_t> to_u64() const;
  std::optional<std::uint32_t> to_u32() const;
  std::optional<std::int64_t> to_i64() const;
  std::optional<std::int32_t> to_i32() const;

  // Object access. find gives nullptr when the name is absent (or when this
  // is not an object); set inserts or replaces, keeping the order.
  const JsonValue* find(std::string_view name) const;
  JsonValue* find(std::string_view name);
  void set(std::string name, JsonValue value);
  bool erase(std::string_view name);

  // Array access.
  void push_back(JsonValue value);
  // Elements of an array, members of an object, 0 for anything else.
  std::size_t size() const;

  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  struct IntegerTag {};
  template <std::integral T>
  static constexpr bool is_negative(T value) {
    if constexpr (std::is_signed_v<T>) {
      return value < 0;
    } else {
      return false;
    }
  }
  // bits is the two's complement of the value when negative.
  JsonValue(IntegerTag, bool negative, std::uint64_t bits);

  std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array,
               Object>
      data_;
};

struct JsonMember {
  std::string name;
  JsonValue value;

  friend bool operator==(const JsonMember&, const JsonMember&) = default;
};

// Nesting deeper than this many arrays and objects fails.
inline constexpr std::size_t kJsonMaxDepth = 127;

// Reads a whole JSON text (white space allowed around the value) into a
// generic value. Throws JsonError with the position of the fault.
JsonValue parse_json(std::string_view text);

// Compact JSON text of a value: no white space, members in their (sorted) order.
std::string to_compact_json(const JsonValue& value);

// Appends a JSON string literal (with quotes) to out.
void append_json_string(std::string& out, std::string_view text);

// How reader messages name a value met: "null", "boolean `true`",
// "integer `-3`", "floating point `3389.0`", "string \"x\"", "sequence", "map".
std::string describe_found(const JsonValue& value);
// The same for a floating-point number alone: shortest decimal form that reads
// back as the same double, a whole value with ".0".
std::string format_found_double(double value);
// The readers' one form of a wrong type: "invalid type: {found}, expected {expected}".
std::string invalid_type_message(std::string_view found, std::string_view expected);

// Writes JSON text token by token, members in the order they are given.
// Compact writes no white space; pretty uses two spaces per level, "key": value,
// and "[]" / "{}" for empty containers. Misuse (a value where a key is due,
// unbalanced ends) is a programming error and a fatal stop.
class JsonWriter {
 public:
  enum class Style { Compact, Pretty };

  explicit JsonWriter(Style style = Style::Compact);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void null();
  void boolean(bool value);
  void number(std::uint64_t value);
  void number(std::int64_t value);
  void number(double value);
  void string(std::string_view text);
  void value(const JsonValue& value);

  // key followed by a value, for the common cases.
  void member(std::string_view name, std::string_view text) {
    key(name);
    string(text);
  }
  void member(std::string_view name, const std::string& text) {
    key(name);
    string(text);
  }
  void member(std::string_view name, const char* text) {
    key(name);
    string(text);
  }
  void member(std::string_view name, const JsonValue& v) {
    key(name);
    value(v);
  }
  // An array of strings, [] when the list is empty.
  void member(std::string_view name, const std::vector<std::string>& texts);

  // The text written so far; complete once every container is closed.
  const std::string& text() const { return out_; }
  std::string take();
  std::size_t depth() const { return stack_.size(); }

 private:
  struct Frame {
    bool is_object;
    std::size_t count;
  };
  void before_value();
  void close(bool is_object, char bracket);

  Style style_;
  std::string out_;
  std::vector<Frame> stack_;
  bool key_written_ = false;
  bool done_ = false;
};

// What the next value in a JsonReader is.
enum class JsonToken { Null, Bool, Number, String, Array, Object };

// A pull reader over JSON text in document order. Values are read one token at
// a time; containers are entered with begin_object / begin_array and walked
// with next_member / next_element, which return false after the closing
// bracket. Every fault throws JsonError at the reader's position.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text);

  // Skips white space and tells which kind of value starts here.
  JsonToken peek();

  void read_null();
  bool read_bool();
  // A UInt, Int or Double value.
  JsonValue read_number();
  std::string read_string();
  // Any value, containers included, as a generic value (members sorted, the
  // last of repeats kept).
  JsonValue read_value();
  // Checks and steps over one value of any kind.
  void skip_value();

  void begin_object();
  // Reads the next member name and its colon into name; false once the object
  // has ended (its "}" is consumed).
  bool next_member(std::string& name);
  void begin_array();
  // True when another element follows; false once the array has ended.
  bool next_element();

  // After the value: only white space may follow, else "trailing characters".
  void finish();

  // Fails with "invalid type: {found}, expected {expected}" for the value at
  // hand; arrays and objects are described without being read.
  [[noreturn]] void fail_invalid_type(std::string_view expected);

  // An error carrying the current position.
  JsonError error(std::string message) const;
  std::size_t line() const;
  std::size_t column() const;
  std::size_t offset() const { return pos_; }
  std::size_t depth() const { return depth_; }

 private:
  void skip_space();
  [[noreturn]] void fail(std::string message) const;
  [[noreturn]] void fail_here(std::string message);
  void enter();
  void expect_literal(std::string_view rest);
  void read_string_into(std::string& out);
  // Reads a string, appending its text to out unless out is null.
  void scan_string(std::string* out);
  void append_escape(std::string& out);
  unsigned read_hex4();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  bool first_ = false;
};

// How messages name the value at the reader: a scalar is read to be described,
// an array ("sequence") or object ("map") is not.
std::string describe_found_at(JsonReader& reader);

}  // namespace corvellan::core
