/*
 * Parses JSON text in one pass over a string_view, either into whole JsonValue trees (read_value,
 * parse_json) or step by step. peek classifies the next value without consuming it, the read_*
 * methods consume scalars, and begin_object or begin_array followed by a next_member or
 * next_element loop walks a container. All methods share pos_ (the byte offset into text_), depth_
 * (for the nesting limit) and first_ (whether the next container entry may not be preceded by a
 * comma). Syntax and type errors are thrown as JsonError with a line and column derived from pos_,
 * and finish rejects anything but whitespace after the value.
 */
#include "core/json.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include "core/fatal.hpp"
#include "core/utf8.hpp"

namespace corvellan::core {

namespace {

// Marks the bytes a string can hold as they are: 0x20 to 0x7F except the quote and backslash.
// Control bytes and bytes from 0x80 up stay false so scan_string checks them one by one.
constexpr std::array<bool, 256> make_read_plain_table() {
  std::array<bool, 256> table{};
  for (std::size_t c = 0x20; c < 0x80; ++c) {
    table[c] = c != '"' && c != '\\';
  }
  return table;
}
constexpr std::array<bool, 256> kReadPlain = make_read_plain_table();

// The end of the run of bytes from pos that a string holds without any check
// (printable ASCII but quote and backslash), eight bytes at a time.
std::size_t plain_run_end(std::string_view text, std::size_t pos) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  while (pos + 8 <= text.size()) {
    std::uint64_t word = 0;
    // memcpy loads the eight bytes with no alignment requirement; byte order does not matter
    // because the whole word is accepted or rejected at once.
    std::memcpy(&word, text.data() + pos, 8);
    // A byte equal to the quote becomes zero here, and likewise for the backslash below; the (x -
    // ones) & ~x form then sets the high bit of each zero byte.
    const std::uint64_t quote = word ^ (kOnes * '"');
    const std::uint64_t backslash = word ^ (kOnes * '\\');
    // A byte gets its high bit set when it is below 0x20, a quote or backslash, or 0x80 and above
    // (the trailing | word). Borrows between bytes can also flag a byte that needs no check, which
    // only ends the loop early; scan_string carries on byte by byte from there.
    const std::uint64_t special = ((word - kOnes * 0x20) & ~word) | ((quote - kOnes) & ~quote) |
                                  ((backslash - kOnes) & ~backslash) | word;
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

}  // namespace

// ---------------------------------------------------------------------------
// JsonError

JsonError::JsonError(std::string message, std::size_t line, std::size_t column)
    : message_(std::move(message)), line_(line), column_(column), shown_(message_) {
  // A line of 0 leaves the shown text as the bare message, with no position suffix.
  if (line_ != 0) {
    shown_ += " at line " + std::to_string(line_) + " column " + std::to_string(column_);
  }
}

// ---------------------------------------------------------------------------
// JsonReader

JsonReader::JsonReader(std::string_view text) : text_(text) {}

std::size_t JsonReader::line() const {
  std::size_t line = 1;
  // Counts the newlines before pos_ to get a 1-based line, so the cost grows with the offset.
  for (std::size_t i = 0; i < pos_; ++i) {
    line += text_[i] == '\n' ? 1 : 0;
  }
  return line;
}

std::size_t JsonReader::column() const {
  // Searches back from the byte before pos_. Since fail_here steps past the offending byte first,
  // pos_ - start - 1 is that byte's 1-based column: with a newline at offset 3 and pos_ at 5, the
  // byte at offset 4 is column 1.
  std::size_t start = text_.rfind('\n', pos_ == 0 ? 0 : pos_ - 1);
  // With no newline before pos_ the position is on the first line and pos_ itself is the column;
  // start >= pos_ happens only when pos_ is 0 and the text starts with a newline.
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
    ++pos_;
  }
  fail(std::move(message));
}

void JsonReader::skip_space() {
  while (pos_ < text_.size() && is_space(text_[pos_])) {
    ++pos_;
  }
}

// Leaves pos_ on the first byte of the next value and classifies it by that byte alone; the
// spelling of literals and the number syntax are checked later by whichever reader consumes it.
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
      fail_here("expected value");
  }
}

void JsonReader::fail_invalid_type(std::string_view expected) {
  // describe_found_at consumes a scalar to describe it, so the reported position lies after the
  // found value, and a malformed value there throws its own syntax error instead.
  fail(invalid_type_message(describe_found_at(*this), expected));
}

// Compares byte by byte from pos_, consuming the matched prefix; a mismatch reports the first
// differing byte.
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
  // peek has already established that the current byte is t or f.
  if (text_[pos_] == 't') {
    expect_literal("true");
    return true;
  }
  expect_literal("false");
  return false;
}

JsonValue JsonReader::read_number() {
  if (peek() != JsonToken::Number) {
    fail_invalid_type("a number");
  }
  // start keeps the minus sign so from_chars below sees the whole lexeme.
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
  // mantissa holds the integer part while it fits in 64 bits; once a digit would overflow,
  // overflow is set, later digits are only counted, and the number is parsed as a double instead.
  std::uint64_t mantissa = 0;
  bool overflow = false;
  std::size_t int_digits = 0;
  // A zero must stand alone in the integer part: 0 and 0.5 pass, 01 fails. int_digits stays 0 in
  // this case.
  if (text_[pos_] == '0') {
    ++pos_;
    if (pos_ < text_.size() && is_digit(text_[pos_])) {
      fail_here("invalid number");
    }
  } else {
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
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
  // Counts the zeros after the point before the first nonzero digit, e.g. 3 for 0.0007; only the
  // out-of-range estimate below uses it.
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
      // Digits past an exponent of 100000 are still consumed but no longer accumulated, so a long
      // exponent cannot overflow the int64.
      if (exponent < 100000) {
        exponent = exponent * 10 + (text_[pos_] - '0');
      }
      ++pos_;
    }
    if (negative_exponent) {
      exponent = -exponent;
    }
  }
  // Numbers with no fraction or exponent keep an exact integer type: non-negative ones become
  // uint64, negative ones int64, and -0 becomes a negative-zero double.
  if (!is_float && !overflow) {
    if (!negative) {
      return JsonValue(mantissa);
    }
    if (mantissa == 0) {
      return JsonValue(-0.0);
    }
    // Magnitudes up to 2^63 fit int64. ~mantissa + 1 negates in unsigned arithmetic: 5 becomes
    // 2^64 - 5, which converts to -5, and 2^63 becomes the int64 minimum. Larger negatives fall
    // through to the double path.
    if (mantissa <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      return JsonValue(static_cast<std::int64_t>(~mantissa + 1));
    }
  }
  double value = 0;
  // Parses the lexeme from start to pos_, sign included; the grammar checks above decide what is
  // accepted, and from_chars only converts and rounds.
  auto result = std::from_chars(text_.data() + start, text_.data() + pos_, value);
  if (result.ec == std::errc::result_out_of_range) {
    // Tell a too large magnitude from one that rounds to zero.
    std::int64_t magnitude = exponent + (int_digits > 0 && mantissa != 0
                                             ? static_cast<std::int64_t>(int_digits)
                                             : -static_cast<std::int64_t>(leading_fraction_zeros));
    // magnitude estimates the decimal exponent of the leading digit: 1e400 gives 1 + 400 = 401 and
    // fails, while 0.001e-400 gives -400 - 2 = -402 and reads as zero with the input's sign.
    if (magnitude > 0) {
      fail("number out of range");
    }
    return JsonValue(negative ? -0.0 : 0.0);
  }
  // Any other conversion failure, or a result that is not finite, is reported as out of range.
  if (result.ec != std::errc() || !std::isfinite(value)) {
    fail("number out of range");
  }
  return JsonValue(value);
}

// Reads exactly four hex digits of either case, most significant first, e.g. 00e9 gives 0xE9.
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

// Called with pos_ just past a backslash; appends the decoded byte or code point to out.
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
  unsigned cp = read_hex4();
  // A trailing surrogate is accepted only right after a leading one, in the branch below.
  if (cp >= 0xDC00 && cp <= 0xDFFF) {
    fail("lone trailing surrogate in hex escape");
  }
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    // Text ending right after the first escape, or right after a following backslash, is reported
    // as EOF rather than as a lone surrogate.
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

// Expects pos_ on the opening quote and leaves it just past the closing one. With a null out the
// string is only validated and skipped, and escapes are decoded into a scratch string that is
// discarded.
void JsonReader::scan_string(std::string* out) {
  ++pos_;  // the opening quote
  for (;;) {
    const std::size_t run = pos_;
    // Each pass jumps over plain bytes a word at a time, finishes the run with the table, and
    // copies the run in one append before handling the byte that stopped it.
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
      std::string escaped;
      append_escape(out != nullptr ? *out : escaped);
    } else if (c < 0x20) {
      fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    } else {
      // A byte from 0x80 up must start a valid UTF-8 sequence, which is copied whole;
      // utf8_sequence_length returns 0 otherwise.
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

// Consumes the opening bracket and counts one more nesting level, which next_member or
// next_element undo at the closing bracket. first_ tells those loops that no comma may precede the
// first entry.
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

// Returns false after consuming the closing brace; otherwise reads one key and its colon, leaving
// pos_ before the member's value for the caller to read or skip. Setting first_ to false on close
// also suits the enclosing container, since the closed object was one of its entries.
bool JsonReader::next_member(std::string& name) {
  skip_space();
  if (pos_ >= text_.size()) {
    fail("EOF while parsing an object");
  }
  char c = text_[pos_];
  if (c == '}') {
    ++pos_;
    --depth_;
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
    if (c == '}') {
      fail_here("trailing comma");
    }
  }
  first_ = false;
  if (c != '"') {
    fail_here("key must be a string");
  }
  // Clearing here lets callers reuse one buffer across members.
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
    // If the text ends after the comma this check passes, and the caller's next read fails on EOF.
    if (pos_ < text_.size() && text_[pos_] == ']') {
      fail_here("trailing comma");
    }
  }
  first_ = false;
  return true;
}

// Recurses through arrays and objects; enter bounds the nesting at kJsonMaxDepth.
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
      while (next_member(name)) {
        JsonValue value = read_value();
        // Members keep their input order here; JsonValue's Object constructor then sorts them and
        // drops earlier duplicates.
        members.push_back(JsonMember{std::move(name), std::move(value)});
      }
      return JsonValue(std::move(members));
    }
  }
  fatal("unknown JSON token");
}

// Walks the same grammar as read_value without building a value. Numbers are still fully
// converted, so an out-of-range number fails even when skipped.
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

void JsonReader::finish() {
  skip_space();
  if (pos_ < text_.size()) {
    fail_here("trailing characters");
  }
}

JsonValue parse_json(std::string_view text) {
  JsonReader reader(text);
  JsonValue value = reader.read_value();
  reader.finish();
  return value;
}

// Arrays and objects are named from the opening bracket without moving pos_; any other value is
// read, and so consumed, to describe it.
std::string describe_found_at(JsonReader& reader) {
  switch (reader.peek()) {
    case JsonToken::Array:
      return "sequence";
    case JsonToken::Object:
      return "map";
    default:
      return describe_found(reader.read_value());
  }
}

}  // namespace corvellan::core
