/*
 * Extracts the charset parameter from an HTTP Content-Type value. The value is rejected unless
 * every byte is printable ASCII or a tab. A cursor then reads type "/" subtype, followed by
 * ";"-separated name=value parameters, where a value is a token or a quoted string with backslash
 * escapes. Any syntax error empties the whole result, never a partial one.
 */
#include "client/content_type.hpp"

#include <utility>

#include "core/ascii.hpp"

namespace corvellan::client {
namespace {

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    return true;
  }
  // Together with letters and digits, these are HTTP's token characters.
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A cursor over a content-type value, following the media-type grammar of HTTP.
class MediaTypeParser {
 public:
  explicit MediaTypeParser(std::string_view text) : text_(text) {}

  // The first charset parameter; none when there is none or the text does not parse.
  std::optional<std::string> charset() {
    // Both type and subtype must be non-empty tokens, so "text/" and "/plain" give no charset.
    if (token().empty() || !take('/') || token().empty()) {
      return std::nullopt;
    }
    std::optional<std::string> charset;
    for (;;) {
      skip_blanks();
      if (at_end()) {
        return charset;
      }
      if (!take(';')) {
        return std::nullopt;
      }
      skip_blanks();
      // Skips empty parameters, so "text/plain;;charset=x" still finds x.
      if (at_end() || peek() == ';') {
        continue;
      }
      const std::string_view name = token();
      if (name.empty() || !take('=')) {
        return std::nullopt;
      }
      std::optional<std::string> value = parameter_value();
      if (!value) {
        return std::nullopt;
      }
      // The first charset wins, and later parameters are still parsed, so a malformed one after it
      // voids the result. "Charset" matches because case is ignored.
      if (!charset && core::equals_ignoring_ascii_case(name, "charset")) {
        charset = std::move(value);
      }
    }
  }

 private:
  bool at_end() const { return pos_ == text_.size(); }
  // Callers check at_end first, since reading at the end would be out of range.
  char peek() const { return text_[pos_]; }

  bool take(char c) {
    if (at_end() || peek() != c) {
      return false;
    }
    ++pos_;
    return true;
  }

  void skip_blanks() {
    while (!at_end() && (peek() == ' ' || peek() == '\t')) {
      ++pos_;
    }
  }

  std::string_view token() {
    const std::size_t start = pos_;
    while (!at_end() && is_token_char(peek())) {
      ++pos_;
    }
    return text_.substr(start, pos_ - start);
  }

  std::optional<std::string> parameter_value() {
    if (!take('"')) {
      const std::string_view value = token();
      if (value.empty()) {
        return std::nullopt;
      }
      return std::string(value);
    }
    std::string value;
    while (!at_end()) {
      const char c = text_[pos_++];
      if (c == '"') {
        return value;
      }
      if (c == '\\') {
        if (at_end()) {
          return std::nullopt;
        }
        // A backslash takes the next character literally: the quoted value a\"b yields a"b.
        value.push_back(text_[pos_++]);
      } else {
        value.push_back(c);
      }
    }
    // The closing quote never came, so the value does not parse.
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

bool is_printable_header(std::string_view value) {
  for (const char c : value) {
    // Tab is the only control allowed. Bytes 0x80 and up fail either way: as signed char they fall
    // below ' ', and as unsigned they lie above '~'.
    if (c != '\t' && (c < ' ' || c > '~')) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> charset_parameter(std::string_view content_type) {
  if (!is_printable_header(content_type)) {
    return std::nullopt;
  }
  return MediaTypeParser(content_type).charset();
}

}  // namespace corvellan::client
