/*
 * Checks format_api_token and parse_api_token against each other: a token is the prefix, the id as
 * 32 lower-case hex digits, an underscore and the secret. Parsing accepts several spellings of the
 * id and trims white space at both ends. Any other shape throws a ClientError of kind NotAToken
 * carrying one fixed message.
 */
#include "client/api_token.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "client/error.hpp"
#include "core/labels.hpp"
#include "scripted_server.hpp"
#include "support/error_of.hpp"

namespace corvellan::client {
namespace {

using support::error_of;

// The same id in hyphenated and simple form; the simple form is the one a formatted token carries.
constexpr std::string_view kHyphenated = "0123abcd-4567-89ef-0123-456789abcdef";
constexpr std::string_view kSimple = "0123abcd456789ef0123456789abcdef";
// 43 characters of the URL-safe alphabet, as a token secret is made.
constexpr std::string_view kSecret = "Ab-_0123456789abcdefghijklmnopqrstuvwxyzABC";

TEST(ApiTokenTest, FormatsPrefixSimpleIdAndSecretAndReadsItBack) {
  const core::Uuid id = testing::uuid(kHyphenated);
  const std::string text = format_api_token(id, kSecret);

  EXPECT_EQ(text, std::string(core::api_token_prefix) + std::string(kSimple) + "_" +
                      std::string(kSecret));
  // With 32 hex digits, one underscore and a 43-character secret making 76, the total of 80 holds
  // only for a four-character prefix.
  EXPECT_EQ(text.size(), 80U);
  const ApiToken token = parse_api_token(text);
  EXPECT_EQ(token.id, id);
  EXPECT_EQ(token.secret, kSecret);
}

TEST(ApiTokenTest, AcceptsEveryUuidFormSurroundingSpaceAndUnderscoresInTheSecret) {
  const std::string prefix(core::api_token_prefix);
  struct Case {
    std::string text;
    std::string secret;
  };
  // Upper-case hex, hyphens, braces and a "urn:uuid:" lead all give the same id, and Unicode white
  // space at both ends is trimmed. The secret starts after the first underscore that follows the
  // id, so "_a_b__c_" keeps every later underscore, the trailing one too.
  const std::vector<Case> cases = {
      {prefix + std::string(kSimple) + "_s\n", "s"},
      {"\u3000 " + prefix + std::string(kSimple) + "_s\r\n\t", "s"},
      {prefix + "0123ABCD456789EF0123456789ABCDEF_s", "s"},
      {prefix + std::string(kHyphenated) + "_s", "s"},
      {prefix + "{" + std::string(kHyphenated) + "}_s", "s"},
      {prefix + "urn:uuid:" + std::string(kHyphenated) + "_s", "s"},
      {prefix + std::string(kSimple) + "_a_b__c_", "a_b__c_"},
      // Inner white space belongs to the secret; only the ends are trimmed.
      {prefix + std::string(kSimple) + "_a b", "a b"},
  };
  for (const Case& c : cases) {
    const ApiToken token = parse_api_token(c.text);
    EXPECT_EQ(token.id, testing::uuid(kHyphenated)) << c.text;
    EXPECT_EQ(token.secret, c.secret) << c.text;
  }
}

TEST(ApiTokenTest, RefusesEverythingElseAsNotAToken) {
  const std::string prefix(core::api_token_prefix);
  std::string upper = prefix;
  for (char& c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // The rejected shapes are: blank input; a cut or lone prefix; an upper-case or altered prefix;
  // no prefix; no underscore; an empty secret; no id; 31 or 33 hex digits; a non-hex digit; braces
  // around the simple form; an upper-case URN; and a space after the prefix.
  const std::vector<std::string> texts = {
      "",
      " \n",
      prefix.substr(0, 3),
      prefix,
      upper + std::string(kSimple) + "_s",
      "abc" + prefix.substr(3) + std::string(kSimple) + "_s",
      std::string(kSimple) + "_s",
      prefix + std::string(kSimple),
      prefix + std::string(kSimple) + "_",
      prefix + "_s",
      prefix + std::string(kSimple).substr(1) + "_s",
      prefix + std::string(kSimple) + "0_s",
      prefix + "0123abcd456789ef0123456789abcdeg_s",
      prefix + "{" + std::string(kSimple) + "}_s",
      prefix + "URN:UUID:" + std::string(kHyphenated) + "_s",
      prefix + " " + std::string(kSimple) + "_s",
      " " + prefix.substr(0, 3) + " _" + std::string(kSimple) + "_s",
  };
  for (const std::string& text : texts) {
    // The message is the same fixed text for every rejected input, so none of the given text is
    // repeated in it.
    const ClientError error = error_of<ClientError>([&] { parse_api_token(text); });
    EXPECT_EQ(error.kind(), ClientError::Kind::NotAToken) << text;
    EXPECT_STREQ(error.what(), "that is not a Corvellan API token") << text;
  }
}

}  // namespace
}  // namespace corvellan::client
