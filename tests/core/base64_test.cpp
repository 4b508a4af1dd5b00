/*
 * Checks the base64 codec in its standard and URL-safe forms, and above all that decoding accepts
 * only canonical text and reports every refusal in one of a few fixed message forms. decode_error
 * turns a decode into its error text, so tables of inputs and expected messages compare directly.
 * The exhaustive test then runs every short text over a small alphabet against those forms. The
 * last test covers the JSON member helpers built on the decoder.
 */
#include "core/base64.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/base64_member.hpp"

namespace corvellan::core {
namespace {

Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// Only Base64Error is caught, so any other exception fails the calling test. A decode that
// succeeds yields "(no error)", which no expected message equals.
std::string decode_error(std::string_view text) {
  try {
    base64_decode(text);
  } catch (const Base64Error& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(Base64, RoundTripsStandardAndUrlSafe) {
  struct Case {
    std::string raw;
    std::string standard;
    std::string url;
  };
  // The standard form pads the last group to four characters with "=". The URL-safe form drops the
  // padding and, as the last case shows, writes "-" and "_" where the standard form has "+" and
  // "/".
  const std::vector<Case> cases = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xfe", "+//+", "-__-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(bytes_of(c.raw)), c.standard);
    EXPECT_EQ(base64_decode(c.standard), bytes_of(c.raw)) << c.standard;
    EXPECT_EQ(base64_url_encode(bytes_of(c.raw)), c.url);
  }
  Bytes all(256);
  for (std::size_t i = 0; i < all.size(); ++i) {
    all[i] = static_cast<std::uint8_t>(i);
  }
  EXPECT_EQ(base64_decode(base64_encode(all)), all);
  // 32 bytes are ten three-byte groups (40 characters) plus two bytes (3 characters), so without
  // padding the text is 43 characters.
  EXPECT_EQ(base64_url_encode(Bytes(32, 0xff)).size(), 43u);
}

TEST(Base64, RefusesNonCanonicalText) {
  struct Case {
    std::string text;
    std::string error;
  };
  // A last group of two or three characters lacks padding and gives "Invalid padding", while a
  // remainder of one, as in "Zm9vY", is a length error. In "Zh==" and "Zm9=" the last real symbol
  // carries low bits that the decoded bytes cannot hold, so that symbol is named. A misplaced "="
  // is reported as a symbol even where the length is also wrong, as "=" and "Zm9v=" show.
  const std::vector<Case> cases = {
      {"Zg", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zg===", "Invalid padding"},
      {"Zm8==", "Invalid padding"},
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9v-A==", "Invalid symbol 45, offset 4."},
      {"Zm 9v", "Invalid symbol 32, offset 2."},
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"=", "Invalid symbol 61, offset 0."},
      {"Zm9v=", "Invalid symbol 61, offset 4."},
      {"Z===", "Invalid symbol 61, offset 1."},
      {"Zm9vY", "Invalid input length: 5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_error(c.text), c.error) << c.text;
  }
}

// "=" may only be reported as itself: at the first "=" that cannot stand where
// it does, or as "Invalid padding" when the padding at the end is wrong.
TEST(Base64, MisplacedPaddingNamesTheEqualsSign) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      // One group, "=" at each position.
      {"=AAA", "Invalid symbol 61, offset 0."},
      {"A=AA", "Invalid symbol 61, offset 1."},
      {"AA=A", "Invalid symbol 61, offset 2."},
      {"AB=C", "Invalid symbol 61, offset 2."},
      {"====", "Invalid symbol 61, offset 0."},
      {"A===", "Invalid symbol 61, offset 1."},
      {"A=", "Invalid symbol 61, offset 1."},
      {"AA=", "Invalid padding"},
      {"AA===", "Invalid padding"},
      {"AAA==", "Invalid padding"},
      // A middle group, "=" at each position.
      {"AAAA=AAAAAAA", "Invalid symbol 61, offset 4."},
      {"AAAAA=AAAAAA", "Invalid symbol 61, offset 5."},
      {"AAAAAA=AAAAA", "Invalid symbol 61, offset 6."},
      {"AAAAAAA=AAAA", "Invalid symbol 61, offset 7."},
      {"AAAAAA==AAAA", "Invalid symbol 61, offset 6."},
      {"AA==AA==", "Invalid symbol 61, offset 2."},
      {"AAA=AAAA", "Invalid symbol 61, offset 3."},
      {"AAAA==", "Invalid symbol 61, offset 4."},
      // The first fault wins, whichever kind it is.
      {"AA==-A==", "Invalid symbol 61, offset 2."},
      {"-A==AA==", "Invalid symbol 45, offset 0."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_error(c.text), c.error) << c.text;
  }
  // Padding at the end of the last group still decodes: one "=" gives two bytes, two give one.
  EXPECT_EQ(base64_decode("AA=="), Bytes(1, 0));
  EXPECT_EQ(base64_decode("AAA="), Bytes(2, 0));
}

// Every text of up to eight characters from a few symbols: a decoded text is
// canonical, and an invalid symbol is always one of the text's bytes that is
// not in the alphabet.
TEST(Base64, EveryShortTextFailsOnlyInTheAllowedForms) {
  // "A" and "B" are in the alphabet, "=" is padding and "*" is in neither.
  const std::string symbols = "AB=*";
  std::vector<std::string> texts = {""};
  // Each pass extends only the texts of the previous length, indices first to last. Lengths 0 to 8
  // give 1 + 4 + ... + 65536 = 87381 texts.
  for (std::size_t length = 1, first = 0; length <= 8; ++length) {
    const std::size_t last = texts.size();
    for (std::size_t i = first; i < last; ++i) {
      for (const char c : symbols) {
        texts.push_back(texts[i] + c);
      }
    }
    first = last;
  }
  for (const std::string& text : texts) {
    try {
      // A success counts only if re-encoding gives back the same text.
      EXPECT_EQ(base64_encode(base64_decode(text)), text);
      continue;
    } catch (const Base64Error& e) {
      const std::string message = e.what();
      unsigned symbol = 0;
      std::size_t offset = 0;
      char dot = 0;
      // The trailing %c must match the final "." for sscanf to return 3. A message of another form
      // returns less and falls through.
      if (std::sscanf(message.c_str(), "Invalid symbol %u, offset %zu%c", &symbol, &offset, &dot) ==
          3) {
        ASSERT_LT(offset, text.size()) << text;
        EXPECT_EQ(static_cast<unsigned char>(text[offset]), symbol) << text;
        // "A" and "B" are always valid, so an invalid-symbol report may only point at "=" or "*".
        EXPECT_TRUE(symbol == '=' || symbol == '*') << text << ": " << message;
      } else if (std::sscanf(message.c_str(), "Invalid last symbol %u, offset %zu%c", &symbol,
                             &offset, &dot) == 3) {
        ASSERT_LT(offset, text.size()) << text;
        EXPECT_EQ(static_cast<unsigned char>(text[offset]), symbol) << text;
      } else {
        EXPECT_TRUE(message == "Invalid padding" || message.starts_with("Invalid input length: "))
            << text << ": " << message;
      }
    }
  }
}

TEST(Base64Member, ReadsOnlyCanonicalStrings) {
  EXPECT_EQ(deserialize_base64(JsonValue("Zm8=")), bytes_of("fo"));
  EXPECT_EQ(deserialize_base64(JsonValue("")), Bytes{});
  EXPECT_EQ(serialize_base64(bytes_of("fo")), JsonValue("Zm8="));
  try {
    deserialize_base64(JsonValue(7));
    FAIL();
  } catch (const JsonError& e) {
    // A non-string value is reported as a JsonError naming the value found.
    EXPECT_STREQ(e.what(), "invalid type: integer `7`, expected a string");
  }
  try {
    deserialize_base64(JsonValue("Zm8"));
    FAIL();
  } catch (const JsonError& e) {
    EXPECT_STREQ(e.what(), "Invalid padding");
  }
  // The same decode failure read through a reader gains the reader's position; the input here is
  // two spaces and a seven-character quoted string.
  JsonReader reader(R"(  "Zm8")");
  try {
    deserialize_base64(reader);
    FAIL();
  } catch (const JsonError& e) {
    EXPECT_STREQ(e.what(), "Invalid padding at line 1 column 7");
  }
}

}  // namespace
}  // namespace corvellan::core
