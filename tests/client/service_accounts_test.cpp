/*
 * Tests creating and listing service accounts against a stub server, using a client that is
 * already signed in. Creating an account must produce an 80-character token holding the account id
 * and a fresh URL-safe secret. The request body must carry an auth_key and sealed private key
 * derived from that secret with the token KDF settings. Replies that do not describe an account,
 * or do not wrap the list in service_accounts, must be refused as UnexpectedResponse.
 */
#include "client/service_accounts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account_support.hpp"
#include "client/api_token.hpp"
#include "client/error.hpp"
#include "core/account.hpp"
#include "core/base64.hpp"
#include "core/json.hpp"
#include "core/kdf.hpp"
#include "http_stub.hpp"

namespace corvellan::client {
namespace {

using Kind = ClientError::Kind;
using testing::http_reply;

const core::Uuid kAccount = *core::Uuid::parse("5A0B0C0D-0000-4000-8000-00000000ABCD");

// created_at is pasted in as raw JSON, so callers pass either a quoted string or null.
std::string account_reply(std::string_view created_at) {
  return R"({"id":")" + kAccount.to_string() + R"(","name":"ci bot","email":"sa@example.test",)" +
         R"("created_at":)" + std::string(created_at) + "}";
}

class ServiceAccountsTest : public ::testing::Test {
 protected:
  // stub is declared before client, so it is already built when its url() is read here; members
  // are initialised in declaration order.
  ServiceAccountsTest() : client(testing::signed_in_client(stub.url(), testing::new_key_pair())) {}

  testing::HttpStub stub;
  Client client;
};

bool url_safe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// URL-safe Base64 of only URL-safe symbols, read as the standard alphabet
// with its padding put back: a text that is not canonical is refused.
core::Bytes url_safe_decoded(std::string text) {
  // Swapping - and _ back to + and / turns URL-safe text into the standard alphabet.
  for (char& c : text) {
    c = c == '-' ? '+' : c == '_' ? '/' : c;
  }
  // For the 43-character secret, 43 % 4 = 3 and (4 − 3) % 4 = 1, so one '=' is appended to reach
  // 44.
  text.append((4 - text.size() % 4) % 4, '=');
  return core::base64_decode(text);
}

TEST_F(ServiceAccountsTest, CreateSendsKeysOfTheSecretInTheToken) {
  stub.push(http_reply(201, account_reply("\"2024-05-01T10:00:00Z\"")));
  // A 201 status is accepted as success.
  const NewServiceAccount created = create_service_account(client, "ci bot");

  EXPECT_EQ(created.account,
            (ServiceAccount{kAccount, "ci bot", "sa@example.test", "2024-05-01T10:00:00Z"}));
  const std::string token(created.token.view());
  // 4 characters of prefix plus 33 for the 32-character simple id and its '_' put the secret at
  // offset 37, leaving 43 characters, which is the unpadded Base64 length of 32 bytes.
  ASSERT_EQ(token.size(), 80U);
  EXPECT_TRUE(token[0] >= 'a' && token[0] <= 'z' && token[1] >= 'a' && token[1] <= 'z' &&
              token[2] >= 'a' && token[2] <= 'z' && token[3] == '_')
      << token;
  EXPECT_EQ(token.substr(4, 33), kAccount.to_simple_string() + "_");
  const std::string secret = token.substr(37);
  for (const char c : secret) {
    EXPECT_TRUE(url_safe(c)) << token;
  }
  EXPECT_EQ(url_safe_decoded(secret).size(), 32U);
  const ApiToken parsed = parse_api_token(token);
  EXPECT_EQ(parsed.id, kAccount);
  EXPECT_EQ(parsed.secret, secret);

  const std::vector<testing::RecordedRequest> requests = stub.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/service-accounts");
  // Sorted key order puts auth_key first in the serialised body.
  EXPECT_EQ(requests[0].body.rfind(R"({"auth_key":")", 0), 0U);
  const core::JsonValue body = core::parse_json(requests[0].body);
  // The five members are auth_key, encrypted_private_key, kdf, name and public_key.
  ASSERT_EQ(body.size(), 5U);
  EXPECT_EQ(body.find("name")->as_string(), "ci bot");
  const core::KdfParams kdf = core::read_kdf_params(*body.find("kdf"));
  const core::KdfParams expected = core::token_kdf_params();
  EXPECT_EQ(kdf.m_cost_kib, expected.m_cost_kib);
  EXPECT_EQ(kdf.t_cost, expected.t_cost);
  EXPECT_EQ(kdf.p_cost, expected.p_cost);
  EXPECT_EQ(kdf.salt.size(), 16U);

  // The account signs in with the secret as its password: the same auth_key,
  // and the sealed private key opens to the public key that was sent.
  core::DerivedKeys derived = core::derive_keys(secret, kdf);
  EXPECT_EQ(body.find("auth_key")->as_string(), core::base64_encode(derived.auth_key.bytes()));
  const core::AccountKeys opened = core::open_private_key(
      std::move(derived), core::base64_decode(body.find("encrypted_private_key")->as_string()));
  EXPECT_EQ(body.find("public_key")->as_string(), core::base64_encode(opened.key_pair.public_key));
}

TEST_F(ServiceAccountsTest, EverySecretAndSaltIsNew) {
  // A 200 reply is accepted too, and a null created_at becomes nullopt.
  stub.push(http_reply(200, account_reply("null")));
  stub.push(http_reply(200, account_reply("null")));
  const NewServiceAccount first = create_service_account(client, "a");
  const NewServiceAccount second = create_service_account(client, "a");
  EXPECT_EQ(first.account.created_at, std::nullopt);
  EXPECT_NE(first.token, second.token);
  const std::vector<testing::RecordedRequest> requests = stub.requests();
  ASSERT_EQ(requests.size(), 2U);
  // The salts of the two requests are compared as their Base64 text.
  EXPECT_NE(core::parse_json(requests[0].body).find("kdf")->find("salt")->as_string(),
            core::parse_json(requests[1].body).find("kdf")->find("salt")->as_string());
}

TEST_F(ServiceAccountsTest, CreateRefusesAReplyThatIsNoAccount) {
  // An empty body, an empty object, an entry whose id is not a UUID, and a top-level array are all
  // refused.
  for (const char* reply : {"", "{}", R"({"id":"x","name":"n","email":"e"})", "[1,2]"}) {
    stub.push(http_reply(200, reply));
    try {
      create_service_account(client, "n");
      ADD_FAILURE() << reply;
    } catch (const ClientError& error) {
      EXPECT_EQ(error.kind(), Kind::UnexpectedResponse) << reply;
    }
  }
  // A 403 passes through with the kind that send_request gives it, rather than being reported as a
  // bad reply.
  stub.push(http_reply(403, ""));
  try {
    create_service_account(client, "n");
    ADD_FAILURE() << "403 accepted";
  } catch (const ClientError& error) {
    EXPECT_EQ(error.kind(), Kind::Forbidden);
  }
}

TEST_F(ServiceAccountsTest, ListReadsTheWrapperMember) {
  // The second entry is a JSON array of id, name and email, and it is read by position, with
  // created_at left unset.
  stub.push(http_reply(200, R"({"service_accounts":[)" + account_reply("null") + R"(,[")" +
                                kAccount.to_string() + R"(","b","e"]]})"));
  const std::vector<ServiceAccount> accounts = list_service_accounts(client);
  ASSERT_EQ(accounts.size(), 2U);
  EXPECT_EQ(accounts[0].name, "ci bot");
  EXPECT_EQ(accounts[1], (ServiceAccount{kAccount, "b", "e", std::nullopt}));
  EXPECT_EQ(stub.requests()[0].method, "GET");
  EXPECT_EQ(stub.requests()[0].target, "/v1/service-accounts");

  // The list must sit under a service_accounts member holding an array; a bare array, a missing
  // member or null are all refused.
  for (const char* reply : {"[]", "{}", R"({"service_accounts":null})"}) {
    stub.push(http_reply(200, reply));
    try {
      list_service_accounts(client);
      ADD_FAILURE() << reply;
    } catch (const ClientError& error) {
      EXPECT_EQ(error.kind(), Kind::UnexpectedResponse) << reply;
    }
  }
}

}  // namespace
}  // namespace corvellan::client
