/*
 * Tests the vault-sharing helpers: wrapping a vault key for a member's public key, the role check
 * for rotation, rekeying a vault's members, items and meta under a new key, and share_vault and
 * vault_members against a scripted stub. The rekey tests seal items with item_row and check that
 * the output reopens only under the new key, in input order. The rekey tests also check that the
 * first bad item or member fails the whole call. ShareVaultTest puts one vault sealed for the
 * caller's own key pair into the store before each test. share_vault looks the recipient up by
 * email and then PUTs the vault key wrapped for them.
 */
#include "client/sharing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account_support.hpp"
#include "client/error.hpp"
#include "core/base64.hpp"
#include "core/crypto.hpp"
#include "core/json.hpp"
#include "http_stub.hpp"
#include "support/error_of.hpp"

namespace corvellan::client {
namespace {

using support::error_of;
using Kind = ClientError::Kind;
using testing::http_reply;
using testing::new_key_pair;
using testing::note;

const core::Uuid kVault = *core::Uuid::parse("0a000000-0000-4000-8000-00000000000a");
const core::Uuid kUser = *core::Uuid::parse("0b000000-0000-4000-8000-00000000000b");
const core::Uuid kItem1 = *core::Uuid::parse("10000000-0000-4000-8000-000000000001");
const core::Uuid kItem2 = *core::Uuid::parse("20000000-0000-4000-8000-000000000002");

// Each call uses a fresh ephemeral key, so wrapping the same key twice gives different bytes that
// both unwrap to the key.
TEST(WrapVaultKey, OnlyA32ByteKeyOfAPointThatIsNotLowOrder) {
  const core::SymmetricKey key = core::random_key();
  const core::KeyPair recipient = new_key_pair();

  const core::Bytes wrapped = wrap_vault_key(recipient.public_key, key);
  EXPECT_EQ(wrapped.size(), core::kWrappedKeySize);
  EXPECT_TRUE(core::unwrap_key(wrapped, recipient) == key);
  // A fresh ephemeral key every time.
  EXPECT_NE(wrap_vault_key(recipient.public_key, key), wrapped);

  // Lengths of 31, 33 and 0 bytes are refused as UnexpectedResponse, while the 32-byte case at the
  // end is expected as Crypto instead.
  const core::Bytes short_key(recipient.public_key.begin(), recipient.public_key.end() - 1);
  core::Bytes long_key(recipient.public_key.begin(), recipient.public_key.end());
  long_key.push_back(0);
  EXPECT_EQ(error_of<ClientError>([&] { wrap_vault_key(short_key, key); }).kind(),
            Kind::UnexpectedResponse);
  EXPECT_EQ(error_of<ClientError>([&] { wrap_vault_key(long_key, key); }).kind(),
            Kind::UnexpectedResponse);
  EXPECT_EQ(error_of<ClientError>([&] { wrap_vault_key(core::Bytes{}, key); }).kind(),
            Kind::UnexpectedResponse);
  EXPECT_EQ(error_of<ClientError>([&] { wrap_vault_key(core::Bytes(32, 0), key); }).kind(),
            Kind::Crypto);
}

TEST(MayRotate, OwnerAndAdminExactly) {
  for (const char* role : {"owner", "admin"}) {
    EXPECT_TRUE(may_rotate(role)) << role;
  }
  // The match is exact and case-sensitive, and no trimming is done, so surrounding spaces also
  // fail.
  for (const char* role : {"Admin", "OWNER", "reader", "editor", "", "admin ", " owner"}) {
    EXPECT_FALSE(may_rotate(role)) << role;
  }
}

ApiMember member_of(const core::Uuid& id, const core::KeyPair& keys) {
  return ApiMember{id, "m@example.test", "M", "reader",
                   core::Bytes(keys.public_key.begin(), keys.public_key.end())};
}

// sealed_as can differ from id, which gives a row that does not open under its own item id. Every
// row gets revision 7.
ItemRow item_row(const core::Uuid& id, const core::SymmetricKey& key, const core::Item& item,
                 const core::Uuid& sealed_as) {
  return ItemRow{kVault, id, 7, core::seal_item(key, kVault, sealed_as, item)};
}

TEST(RekeyVault, EverythingSealedAgainUnderTheNewKeyInOrder) {
  const core::SymmetricKey old_key = core::random_key();
  const core::SymmetricKey new_key = core::random_key();
  const core::KeyPair first = new_key_pair();
  const core::KeyPair second = new_key_pair();
  // The second member uses the vault id as its user id; only the order and values are checked, so
  // any id will do.
  const std::vector<ApiMember> members = {member_of(kUser, first), member_of(kVault, second)};
  // kItem2 comes before kItem1, so the output order below shows the input order is kept rather
  // than sorted.
  const std::vector<ItemRow> items = {item_row(kItem2, old_key, note("two"), kItem2),
                                      item_row(kItem1, old_key, note("one"), kItem1)};

  const Rekeyed out =
      rekey_vault(kVault, core::VaultMeta{"Work"}, members, items, old_key, new_key);

  ASSERT_EQ(out.members.size(), 2U);
  EXPECT_EQ(out.members[0].user_id, kUser);
  EXPECT_EQ(out.members[1].user_id, kVault);
  EXPECT_TRUE(core::unwrap_key(out.members[0].wrapped_key, first) == new_key);
  EXPECT_TRUE(core::unwrap_key(out.members[1].wrapped_key, second) == new_key);
  ASSERT_EQ(out.items.size(), 2U);
  EXPECT_EQ(out.items[0].id, kItem2);
  EXPECT_EQ(out.items[1].id, kItem1);
  EXPECT_EQ(core::open_item(new_key, kVault, kItem2, out.items[0].blob), note("two"));
  EXPECT_EQ(core::open_item(new_key, kVault, kItem1, out.items[1].blob), note("one"));
  EXPECT_EQ(core::open_vault_meta(new_key, kVault, out.meta), core::VaultMeta{"Work"});
  // After rekeying, the old key no longer opens the items.
  EXPECT_THROW(core::open_item(old_key, kVault, kItem1, out.items[1].blob), core::CoreError);
}

TEST(RekeyVault, EmptyVaultAndNoMembers) {
  const core::SymmetricKey old_key = core::random_key();
  const core::SymmetricKey new_key = core::random_key();
  // With no members and no items, the meta is still sealed, even with an empty name.
  const Rekeyed out = rekey_vault(kVault, core::VaultMeta{""}, {}, {}, old_key, new_key);
  EXPECT_TRUE(out.members.empty());
  EXPECT_TRUE(out.items.empty());
  EXPECT_EQ(core::open_vault_meta(new_key, kVault, out.meta), core::VaultMeta{""});
}

TEST(RekeyVault, FirstFailureEndsIt) {
  const core::SymmetricKey old_key = core::random_key();
  const core::SymmetricKey new_key = core::random_key();
  const core::KeyPair keys = new_key_pair();
  // The second item was sealed for another item id, so it does not open as kItem2.
  const std::vector<ItemRow> items = {item_row(kItem1, old_key, note("one"), kItem1),
                                      item_row(kItem2, old_key, note("two"), kItem1)};
  // The second item does not open under its own id, so the whole call fails with Crypto and
  // returns nothing.
  EXPECT_EQ(error_of<ClientError>([&] {
              rekey_vault(kVault, core::VaultMeta{"W"}, {}, items, old_key, new_key);
            }).kind(),
            Kind::Crypto);

  ApiMember short_member = member_of(kUser, keys);
  short_member.public_key.pop_back();
  // The valid member comes first, yet the short key of the second still fails the whole call with
  // UnexpectedResponse.
  const std::vector<ApiMember> members = {member_of(kVault, keys), short_member};
  EXPECT_EQ(error_of<ClientError>([&] {
              rekey_vault(kVault, core::VaultMeta{"W"}, members, {}, old_key, new_key);
            }).kind(),
            Kind::UnexpectedResponse);
}

// share_vault against a scripted server: the lookup, then the wrapped key.
class ShareVaultTest : public ::testing::Test {
 protected:
  // stub is declared first, and own before client, so both are built by the time signed_in_client
  // reads them.
  ShareVaultTest()
      : own(new_key_pair()),
        member(new_key_pair()),
        key(core::random_key()),
        client(testing::signed_in_client(stub.url(), own)) {
    // The vault row is sealed for the caller's own key pair, so share_vault can recover the key
    // that later gets wrapped for the member.
    const VaultRow row = testing::sealed_vault(kVault, key, own, "Work");
    client.store().replace_vaults(std::span<const VaultRow>(&row, 1));
  }

  // The email in the reply contains a space, and the public key is Base64 text of whatever bytes
  // are passed in.
  std::string lookup_reply(core::ByteView public_key) const {
    return R"({"user_id":")" + kUser.to_string() +
           R"(","email":"ann lee@example.test","name":"Ann","public_key":")" +
           core::base64_encode(public_key) + R"("})";
  }

  testing::HttpStub stub;
  core::KeyPair own;
  core::KeyPair member;
  core::SymmetricKey key;
  Client client;
};

TEST_F(ShareVaultTest, LooksUpTheTrimmedEmailAndPutsTheWrappedKey) {
  stub.push(http_reply(200, lookup_reply(member.public_key)));
  stub.push(http_reply(200, "{}"));

  // Leading spaces, tabs, U+3000 and a trailing newline are trimmed, but the case of the letters
  // is kept.
  share_vault(client, kVault, " \t Ann Lee@Example.test\u3000\n", "editor");

  const std::vector<testing::RecordedRequest> requests = stub.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].method, "GET");
  // The query value is form-encoded, with the space written as + and @ as %40.
  EXPECT_EQ(requests[0].target, "/v1/users?email=Ann+Lee%40Example.test");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[1].method, "PUT");
  EXPECT_EQ(requests[1].target,
            "/v1/vaults/" + kVault.to_string() + "/members/" + kUser.to_string());
  const core::JsonValue body = core::parse_json(requests[1].body);
  ASSERT_EQ(body.size(), 2U);
  EXPECT_EQ(body.find("role")->as_string(), "editor");
  const core::Bytes wrapped = core::base64_decode(body.find("wrapped_key")->as_string());
  EXPECT_TRUE(core::unwrap_key(wrapped, member) == key);
  // The body keys are in byte order: role, then wrapped_key.
  EXPECT_EQ(requests[1].body.rfind(R"({"role":"editor","wrapped_key":")", 0), 0U);
}

TEST_F(ShareVaultTest, RefusesWhatIsNoMemberBeforeSharing) {
  const core::Bytes short_key(member.public_key.begin(), member.public_key.end() - 1);
  // Three lookups fail in turn: a 31-byte public key, a user_id that is not a UUID, and a 404.
  stub.push(http_reply(200, lookup_reply(short_key)));
  stub.push(http_reply(200, R"({"user_id":"nope"})"));
  stub.push(http_reply(404, R"({"error":"no such user"})"));

  EXPECT_EQ(error_of<ClientError>([&] { share_vault(client, kVault, "a@b", "reader"); }).kind(),
            Kind::UnexpectedResponse);
  EXPECT_EQ(error_of<ClientError>([&] { share_vault(client, kVault, "a@b", "reader"); }).kind(),
            Kind::UnexpectedResponse);
  EXPECT_EQ(error_of<ClientError>([&] { share_vault(client, kVault, "a@b", "reader"); }).kind(),
            Kind::NotFound);
  // Only the three lookups went out.
  EXPECT_EQ(stub.requests().size(), 3U);
  // A vault the store does not hold is not looked up at all.
  EXPECT_EQ(error_of<ClientError>([&] { share_vault(client, kUser, "a@b", "reader"); }).kind(),
            Kind::NotFound);
  // Neither a PUT nor a lookup for the missing vault was sent, so the count is still 3.
  EXPECT_EQ(stub.requests().size(), 3U);
}

TEST_F(ShareVaultTest, VaultMembersReadsTheMembersList) {
  // Members other than "members" are ignored, and an entry without a role reads as an empty role.
  stub.push(http_reply(200, R"({"other":1,"members":[)" + lookup_reply(member.public_key) + "]}"));
  stub.push(http_reply(200, "[]"));
  // The third reply's entry has only a user_id and is refused; the second reply is refused because
  // it is a bare array.
  stub.push(http_reply(200, R"({"members":[{"user_id":")" + kUser.to_string() + R"("}]})"));

  const std::vector<ApiMember> members = vault_members(client, kVault);
  ASSERT_EQ(members.size(), 1U);
  EXPECT_EQ(members[0].user_id, kUser);
  EXPECT_EQ(members[0].role, "");
  EXPECT_EQ(stub.requests()[0].target, "/v1/vaults/" + kVault.to_string() + "/members");
  EXPECT_EQ(error_of<ClientError>([&] { vault_members(client, kVault); }).kind(),
            Kind::UnexpectedResponse);
  EXPECT_EQ(error_of<ClientError>([&] { vault_members(client, kVault); }).kind(),
            Kind::UnexpectedResponse);
}

}  // namespace
}  // namespace corvellan::client
