/*
 * Checks the JSON request bodies the client builds by serializing each with to_compact_json and
 * comparing the exact text. Byte fields appear as padded standard Base64, UUIDs as lowercase
 * hyphenated text, and object keys in alphabetical order, so each expected string fixes both
 * content and layout.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "client/records.hpp"

namespace corvellan::client {
namespace {

using core::to_compact_json;

// Returns size bytes counting up from first, wrapping past 255 because the elements are uint8_t;
// counting(32, 100) holds 100 through 131.
core::Bytes counting(std::size_t size, std::uint8_t first = 0) {
  core::Bytes bytes(size);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

// One UUID is parsed from a bare uppercase form and the other from a braced lowercase one;
// Rotation shows both serialized lowercase and unbraced.
const core::Uuid kVault = *core::Uuid::parse("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
const core::Uuid kUser = *core::Uuid::parse("{00000000-0000-4000-8000-0000000000ff}");

// The expected Base64 text of counting(32), shared by the login and service-account expectations.
constexpr const char* kKey32 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

TEST(RequestBodies, SignIn) {
  EXPECT_EQ(to_compact_json(prelogin_body("ann@example.com")), R"({"email":"ann@example.com"})");
  EXPECT_EQ(to_compact_json(login_body(counting(32), "ann@example.com")),
            std::string(R"({"auth_key":")") + kKey32 + R"(","email":"ann@example.com"})");
}

TEST(RequestBodies, ItemWrite) {
  EXPECT_EQ(to_compact_json(item_write_body(0, core::Bytes{1, 2, 3}, 4)),
            R"({"base_revision":0,"blob":"AQID","key_version":4})");
  // The int64 and int32 minimums are written as minus the maximum minus one, because the positive
  // literal of their magnitude does not fit the signed type.
  EXPECT_EQ(
      to_compact_json(item_write_body(-9223372036854775807 - 1, core::Bytes{}, -2147483647 - 1)),
      R"({"base_revision":-9223372036854775808,"blob":"","key_version":-2147483648})");
}

TEST(RequestBodies, Share) {
  // 105 bytes are exactly 35 Base64 groups of three, each giving the same four characters, so
  // there is no padding.
  std::string expected_key;
  for (int i = 0; i < 35; ++i) {
    expected_key += "q6ur";
  }
  EXPECT_EQ(to_compact_json(share_body("reader", core::Bytes(105, 0xab))),
            R"({"role":"reader","wrapped_key":")" + expected_key + R"("})");
}

TEST(RequestBodies, Rotation) {
  const std::vector<RotatedItem> items{{kUser, core::Bytes{0x41}}, {kVault, core::Bytes{}}};
  const std::vector<MemberKey> members{{kVault, core::Bytes{0xfb, 0xff}}};
  EXPECT_EQ(
      to_compact_json(rotation_body(items, 7, members, core::Bytes{'m'})),
      R"({"items":[{"blob":"QQ==","id":"00000000-0000-4000-8000-0000000000ff"},)"
      R"({"blob":"","id":"3f2504e0-4f89-41d3-9a0c-0305e82c3301"}],"key_version":7,)"
      R"("members":[{"user_id":"3f2504e0-4f89-41d3-9a0c-0305e82c3301","wrapped_key":"+/8="}],)"
      R"("meta":"bQ=="})");
  // Empty lists stay in the body as [] rather than being dropped.
  EXPECT_EQ(to_compact_json(rotation_body({}, 1, {}, core::Bytes{})),
            R"({"items":[],"key_version":1,"members":[],"meta":""})");
}

TEST(RequestBodies, ServiceAccount) {
  core::NewAccountKeys keys;
  keys.kdf = core::KdfParams{64, 1, 1, counting(16)};
  const core::Bytes auth = counting(32);
  // The fixed-extent span needs exactly 32 bytes, which counting(32) supplies.
  keys.auth_key = core::SymmetricKey(std::span<const std::uint8_t, 32>(auth.data(), 32));
  const core::Bytes public_key = counting(32, 100);
  std::copy(public_key.begin(), public_key.end(), keys.public_key.begin());
  keys.encrypted_private_key = core::Bytes(73, 7);

  // 73 bytes make 24 full Base64 groups plus one leftover byte, hence the trailing == padding.
  const std::string sealed =
      "BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcH"
      "BwcHBw==";
  const std::string keys_json =
      std::string(R"({"auth_key":")") + kKey32 + R"(","encrypted_private_key":")" + sealed +
      R"(","kdf":{"m_cost_kib":64,"p_cost":1,"salt":"AAECAwQFBgcICQoLDA0ODw==","t_cost":1},)";
  const std::string public_json = R"("public_key":"ZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7fH1+f4CBgoM="})";

  EXPECT_EQ(to_compact_json(new_account_keys_json(keys)), keys_json + public_json);
  // The name field lands between kdf and public_key because keys are ordered alphabetically.
  EXPECT_EQ(to_compact_json(service_account_body(keys, "ci bot")),
            keys_json + R"("name":"ci bot",)" + public_json);
}

}  // namespace
}  // namespace corvellan::client
