/*
 * Turns JsonValue trees, or a stream of calls, into compact or pretty JSON text. JsonWriter
 * appends to out_ and keeps a stack of open containers, each with an entry count that decides
 * where commas go, plus key_written_ for an object key still waiting for its value and done_ for a
 * finished top-level value. Callers must pair each begin_* with its end_*, put a key before every
 * object value, write one top-level value and then call take; breaking that order stops the
 * program through fatal. The free helpers escape strings, format doubles and build the
 * invalid-type messages the reader throws.
 */
#include "core/json.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "core/fatal.hpp"

namespace corvellan::core {

namespace {

// Bytes that a JSON string can carry without any escape.
constexpr std::array<bool, 256> make_plain_table() {
  // Unlike the reader's table, bytes from 0x80 up count as plain, so UTF-8 text is copied
  // unchanged without being validated.
  std::array<bool, 256> table{};
  for (std::size_t c = 0x20; c < 256; ++c) {
    table[c] = c != '"' && c != '\\';
  }
  return table;
}
constexpr std::array<bool, 256> kWritePlain = make_plain_table();

void append_decimal(std::string& out, std::uint64_t value) {
  // 24 bytes hold the 20 digits of the largest uint64, and the sign plus 19 digits of the smallest
  // int64.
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
// Text helpers

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // run marks the first byte not yet copied; plain bytes are copied in one append when an escaped
  // byte or the end is reached.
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
  // Infinities and NaN keep to_chars' own spelling, such as inf or nan.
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
  // Collects the sign into out and the significant digits into digits, dropping the point:
  // -1.25e+01 gives "-" and "125".
  for (std::size_t i = 0; i < e; ++i) {
    const char c = scientific[i];
    if (c == '-') {
      out += c;
    } else if (c != '.') {
      digits += c;
    }
  }
  std::size_t exponent_start = e + 1;
  // from_chars does not accept a leading plus sign, so it is skipped before the exponent is
  // parsed.
  if (scientific[exponent_start] == '+') {
    ++exponent_start;
  }
  int exponent = 0;
  std::from_chars(scientific.data() + exponent_start, scientific.data() + scientific.size(),
                  exponent);
  // The number of digits before the decimal point.
  const std::ptrdiff_t point = exponent + 1;
  const auto count = static_cast<std::ptrdiff_t>(digits.size());
  // Three layouts follow from point: 1.5e-03 has point -2 and becomes 0.0015; 5e+00 has point 1,
  // equal to the digit count, and becomes 5.0; 1.25e+01 has point 2 and becomes 12.5.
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

std::string invalid_type_message(std::string_view found, std::string_view expected) {
  std::string out = "invalid type: ";
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

// Builds the found part of an invalid-type message, e.g. integer `5`, floating point `0.5`, or
// string followed by the text with JSON escapes.
std::string describe_found(const JsonValue& value) {
  std::string out;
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
  fatal("unknown JSON value type");
}

std::string to_compact_json(const JsonValue& value) {
  JsonWriter writer(JsonWriter::Style::Compact);
  writer.value(value);
  return writer.take();
}

// ---------------------------------------------------------------------------
// JsonWriter

JsonWriter::JsonWriter(Style style) : style_(style) {
  out_.reserve(128);
}

// Writes what goes before a value. Inside an object key already wrote the comma and indent, so
// only the pending key is consumed; inside an array the frame's count adds a comma before every
// entry but the first. Pretty style indents two spaces per open container.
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
  if (frame.count++ > 0) {
    out_ += ',';
  }
  if (style_ == Style::Pretty) {
    out_ += '\n';
    out_.append(2 * stack_.size(), ' ');
  }
}

// Rejects a key outside an object or while the previous key still waits for its value. Pretty
// style puts each key on its own line, so {"a":1} comes out as {, then two spaces and "a": 1, then
// }.
void JsonWriter::key(std::string_view name) {
  if (stack_.empty() || !stack_.back().is_object || key_written_) {
    fatal("JSON writer: a key outside an object");
  }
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

// Checks that the bracket matches the innermost frame and that no key is left without a value.
// Pretty style breaks the line before the bracket only for non-empty containers, so empty ones
// stay {} or []; the indent uses the depth after the pop.
void JsonWriter::close(bool is_object, char bracket) {
  if (stack_.empty() || stack_.back().is_object != is_object || key_written_) {
    fatal("JSON writer: unbalanced end of a container");
  }
  std::size_t count = stack_.back().count;
  stack_.pop_back();
  if (style_ == Style::Pretty && count > 0) {
    out_ += '\n';
    out_.append(2 * stack_.size(), ' ');
  }
  out_ += bracket;
  // Closing the outermost container completes the top-level value.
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
  // A scalar written outside any container is itself the finished top-level value.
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
  if (!std::isfinite(value)) {
    // Non-finite doubles have no JSON form and are written as null.
    out_ += "null";
  } else {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    out_ += text;
    // Shortest to_chars output for a whole double has no point or exponent, so 5.0 prints as 5;
    // appending .0 keeps it a floating point number when read back.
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
      // Members come out in the object's stored order, sorted by name.
      for (const auto& m : v.as_object()) {
        key(m.name);
        value(m.value);
      }
      end_object();
      return;
  }
}

// Writes one member whose value is an array of strings; it must be called inside an object with no
// key pending.
void JsonWriter::member(std::string_view name, const std::vector<std::string>& texts) {
  key(name);
  begin_array();
  for (const std::string& text : texts) {
    string(text);
  }
  end_array();
}

std::string JsonWriter::take() {
  if (!stack_.empty()) {
    fatal("JSON writer: text taken with open containers");
  }
  // Moving out leaves out_ in an unspecified state, so it is cleared; resetting done_ lets the
  // same writer produce another document.
  std::string out = std::move(out_);
  out_.clear();
  done_ = false;
  return out;
}

}  // namespace corvellan::core
