/*
 * Tests write_profile and read_profile. It checks the writer's exact compact text and round trips,
 * including a name with quotes, a backslash, non-ASCII and control bytes, and empty byte fields.
 * It also checks the other forms the reader accepts and a list of texts it refuses. Refusal shows
 * as an empty optional, not an exception.
 */
#include "client/profile.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvellan::client {
namespace {

// A profile with the largest 32-bit memory cost and a name that needs escaping. The UUID is given
// in upper case, while kSampleText holds it in lower case, so the writer is checked to normalise
// it.
Profile sample() {
  Profile profile;
  profile.server = "https://vault.example/base";
  profile.email = "ann@example.com";
  profile.name = "Ann \"A\" \\ \xc3\xa9\n\x01";
  profile.user_id = *core::Uuid::parse("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
  profile.kdf = core::KdfParams{4294967295U, 1, 2, core::Bytes{'A', 'B', 'C', 'D'}};
  profile.encrypted_private_key = core::Bytes{0x41};
  return profile;
}

// The fixed form of sample() but with a plain name.
constexpr const char* kSampleText =
    R"({"server":"https://vault.example/base","email":"ann@example.com","name":"Ann",)"
    R"("user_id":"3f2504e0-4f89-41d3-9a0c-0305e82c3301",)"
    R"("kdf":{"m_cost_kib":4294967295,"t_cost":1,"p_cost":2,"salt":"QUJDRA=="},)"
    R"("encrypted_private_key":"QQ=="})";

// The same profile with a name that needs no escapes, so its written form can be compared with
// kSampleText byte for byte.
Profile plain_sample() {
  Profile profile = sample();
  profile.name = "Ann";
  return profile;
}

TEST(Profile, WritesCompactMembersInDeclaredOrder) {
  EXPECT_EQ(write_profile(plain_sample()), kSampleText);
}

// Empty server, salt and key must survive a round trip too. An empty byte field is written as an
// empty string, not left out.
TEST(Profile, RoundTrips) {
  const Profile profile = sample();
  EXPECT_EQ(read_profile(write_profile(profile)), profile);

  Profile empty = sample();
  empty.server.clear();
  empty.kdf.salt.clear();
  empty.encrypted_private_key.clear();
  const std::string text = write_profile(empty);
  EXPECT_NE(text.find(R"("encrypted_private_key":"")"), std::string::npos) << text;
  EXPECT_EQ(read_profile(text), empty);
}

// Member names are matched by case, so "Email":7 is skipped as unknown. The kdf may be an array,
// and the UUID may have braces or no dashes. The whole profile may be a six-element array whose
// kdf object has its own member order and extras. A trailing newline is allowed.
TEST(Profile, ReadsOtherAcceptedForms) {
  const std::optional<Profile> expected = plain_sample();
  const char* const texts[] = {
      // Members in another order, unknown members of every kind skipped.
      R"({"kdf":[4294967295,1,2,"QUJDRA=="],"x":{"a":[1,{"b":null}],"c":"d"},)"
      R"("encrypted_private_key":"QQ==","name":"Ann","Email":7,"email":"ann@example.com",)"
      R"("user_id":"{3F2504E0-4F89-41D3-9A0C-0305E82C3301}","server":"https://vault.example/base"})",
      // The array form, with white space around it.
      " \t\r\n[\"https://vault.example/base\",\"ann@example.com\",\"Ann\","
      "\"3f2504e04f8941d39a0c0305e82c3301\",{\"salt\":\"QUJDRA==\",\"p_cost\":2,\"t_cost\":1,"
      "\"m_cost_kib\":4294967295,\"more\":[]},\"QQ==\"]\n",
  };
  for (const char* text : texts) {
    EXPECT_EQ(read_profile(text), expected) << text;
  }
  EXPECT_EQ(read_profile(std::string(kSampleText) + "\n"), expected);
}

// Replaces the first occurrence of `from` in the sample text.
std::string edited(std::string_view from, std::string_view to) {
  // A from text missing from the sample is reported, so a refused case never silently tests the
  // unedited, valid sample.
  std::string text = kSampleText;
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

// Refused: trailing data, a missing or duplicated member, a null or wrong-typed name, and a UUID
// one digit short or with an upper-case URN prefix. Also refused are non-canonical Base64, a
// memory cost past 32 bits or negative, a cost written as 1.0 or a string, wrongly sized arrays,
// and broken JSON inside an extra member. Unlike import, repeated members fail here.
TEST(Profile, RefusesAnythingElse) {
  const std::string refused[] = {
      "",
      "null",
      R"("text")",
      std::string(kSampleText) + " {}",
      std::string(kSampleText) + "x",
      edited(R"("kdf":{"m_cost_kib":4294967295,"t_cost":1,"p_cost":2,"salt":"QUJDRA=="},)", ""),
      edited(R"("email":"ann@example.com",)",
             R"("email":"ann@example.com","email":"ann@example.com",)"),
      edited(R"("name":"Ann")", R"("name":null)"),
      edited(R"("name":"Ann")", R"("name":1)"),
      edited("3f2504e0-4f89-41d3-9a0c-0305e82c3301", "3f2504e0-4f89-41d3-9a0c-0305e82c330"),
      edited("3f2504e0-4f89", "URN:UUID:3f2504e0-4f89"),
      edited(R"("QQ==")", R"("QQ")"),
      edited(R"("QQ==")", R"("QR==")"),
      edited(R"("QUJDRA==")", R"("QUJDRA=")"),
      edited("4294967295", "4294967296"),
      edited("4294967295", "-1"),
      edited(R"("t_cost":1)", R"("t_cost":1.0)"),
      edited(R"("t_cost":1)", R"("t_cost":"1")"),
      edited(R"("t_cost":1,)", ""),
      edited(R"("t_cost":1)", R"("t_cost":1,"t_cost":1)"),
      edited(R"({"m_cost_kib":4294967295,"t_cost":1,"p_cost":2,"salt":"QUJDRA=="})",
             R"([4294967295,1,2])"),
      edited(R"({"m_cost_kib":4294967295,"t_cost":1,"p_cost":2,"salt":"QUJDRA=="})", "null"),
      R"(["s","e","n","3f2504e0-4f89-41d3-9a0c-0305e82c3301",[8,1,1,""]])",
      R"(["s","e","n","3f2504e0-4f89-41d3-9a0c-0305e82c3301",[8,1,1,""],"","x"])",
      edited(R"("encrypted_private_key":"QQ==")", R"("encrypted_private_key":"QQ==","x":[})"),
  };
  for (const std::string& text : refused) {
    EXPECT_FALSE(read_profile(text)) << text;
  }
}

}  // namespace
}  // namespace corvellan::client
