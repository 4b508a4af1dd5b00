#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// JSON as the server and the sealer write it, Base64 and lower-casing, each
// trusting its input to be well formed and checking nothing that finding the
// next token does not need.

namespace corvellan::bench::floor {

class JsonScan {
 public:
  explicit JsonScan(std::string_view text) : text_(text) {}

  // Calls member(name, scan) for each member of the object at the cursor;
  // `member` reads the value or skips it. Names are taken with escapes left in.
  template <typename Member>
  void object(Member&& member) {
    enter('{');
    while (!leave('}')) {
      const std::string_view name = raw_string();
      next_after(':');
      member(name, *this);
      if (peek() == ',') {
        ++at_;
      }
    }
  }

  // Calls element(scan) for each element of the array at the cursor.
  template <typename Element>
  void array(Element&& element) {
    enter('[');
    while (!leave(']')) {
      element(*this);
      if (peek() == ',') {
        ++at_;
      }
    }
  }

  // Calls element(scan) for each element of the array that is the member
  // `wanted` of the object at the cursor; the other members are skipped.
  template <typename Element>
  void array_member(std::string_view wanted, Element&& element) {
    object([&](std::string_view name, JsonScan& scan) {
      if (name == wanted) {
        scan.array(element);
      } else {
        scan.skip();
      }
    });
  }

  // The text between the quotes of the string at the cursor, escapes left in.
  std::string_view raw_string();
  // The string at the cursor with its escapes decoded.
  std::string string();
  std::int64_t integer();
  bool is_null();
  void skip();

 private:
  char peek();
  void enter(char open);
  bool leave(char close);
  void next_after(char c);

  std::string_view text_;
  std::size_t at_ = 0;
};

// The JSON escapes of a raw string decoded; the text itself when it has none.
std::string unescape(std::string_view raw);

// `text` appended to `out` as a JSON string, quotes included.
void append_json_string(std::string& out, std::string_view text);

// Standard Base64 with padding decoded into `out`, which is resized to fit.
void base64_decode_into(std::string_view text, std::vector<std::uint8_t>& out);

// The full Unicode lower-case mapping, with a short way for ASCII texts.
std::string lowercase(std::string_view text);

}  // namespace corvellan::bench::floor
