#include "client/unicode_space.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

namespace corvellan::client {
namespace {

TEST(TrimUnicodeSpaceTest, TrimsBothEnds) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"", ""},
      {"abc", "abc"},
      {" \t\r\n\v\fabc def \n", "abc def"},
      {"\u00A0\u3000abc\u2028\u0085\u200A", "abc"},
      {"\u1680\u202F\u205F\u2029", ""},
      // Zero-width space and the BOM are not white space.
      {"\u200Babc\uFEFF", "\u200Babc\uFEFF"},
      // Bytes that are not UTF-8 stay, and so does a broken space.
      {"\xFF"
       "a\xFF",
       "\xFF"
       "a\xFF"},
      {"\xE3\x80"
       "a",
       "\xE3\x80"
       "a"},
      {"a\x80", "a\x80"},
      // Overlong forms are no UTF-8 and so no white space, at either end.
      {"\xC0\xA0"
       "a\xC0\xA0",
       "\xC0\xA0"
       "a\xC0\xA0"},
      {"\xE0\x80\x8B"
       "a\xE0\x80\xA0",
       "\xE0\x80\x8B"
       "a\xE0\x80\xA0"},
      {"\xE0\x80\xA0 a \xE0\x82\x85", "\xE0\x80\xA0 a \xE0\x82\x85"},
      {" \xE0\x80\x89", "\xE0\x80\x89"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(trim_unicode_space(text), expected);
  }
}

}  // namespace
}  // namespace corvellan::client
