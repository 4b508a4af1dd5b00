/*
 * Drives sign-in, token sign-in, offline unlock and sign-out against a scripted HTTP stub. Each
 * test then checks the requests sent, the returned status, the session the client holds and what
 * the local store keeps. Tests push canned replies in the order the client asks for them:
 * prelogin, login, vault listing, then the item listing of a listed vault. A reply queue that does
 * not match the real exchange therefore shows up as a wrong request count. Offline tests point at
 * a closed local port so that connecting fails and the stored profile is used instead.
 */
#include "client/sign_in.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/api_token.hpp"
#include "client/error.hpp"
#include "client/request.hpp"
#include "client/store_internal.hpp"
#include "core/base64.hpp"
#include "core/kdf.hpp"
#include "core/labels.hpp"
#include "http_stub.hpp"
#include "scripted_server.hpp"
#include "support/error_of.hpp"

namespace corvellan::client {
namespace {

using core::JsonValue;
using support::error_of;
using testing::closed_port;
using testing::http_reply;
using testing::HttpStub;
using testing::json_reply;
using testing::json_text_reply;
using testing::RecordedRequest;
using testing::TestAccount;
using Kind = ClientError::Kind;

// Fixed ids, so that request targets and store lookups compare as literal text; kBobId also serves
// as the other user and as the service-account id.
constexpr std::string_view kAliceId = "a11ce000-0000-4000-8000-000000000001";
constexpr std::string_view kBobId = "b0b00000-0000-4000-8000-000000000002";
constexpr std::string_view kVaultId = "0a000000-0000-4000-8000-00000000000a";
constexpr std::string_view kItemId = "10000000-0000-4000-8000-000000000001";

// Recomputes the login auth key with the same derivation the client is expected to use, so that an
// expected login body can be built for any password, including an empty one.
std::string auth_key_text(std::string_view password, const core::KdfParams& kdf) {
  return core::base64_encode(core::derive_keys(password, kdf).auth_key.bytes());
}

// Expected login body compared byte for byte: auth_key comes before email, and email must already
// be in normalized form because requests carry the normalized form.
std::string login_body_text(std::string_view password, const core::KdfParams& kdf,
                            std::string_view email) {
  return "{\"auth_key\":\"" + auth_key_text(password, kdf) + "\",\"email\":\"" +
         std::string(email) + "\"}";
}

// A successful listing with no vaults, so the sync sends nothing after the listing and a whole
// sign-in takes three requests.
std::string empty_vaults() {
  return json_text_reply("{\"vaults\":[]}");
}

// The four replies of a whole sign-in to an account that sees no vault.
void script_sign_in(HttpStub& stub, const TestAccount& account, std::string_view token,
                    bool is_admin = false) {
  // Replies are consumed in push order: prelogin settings, then login with the given token and
  // admin flag, then the empty vault listing.
  stub.push(json_reply(testing::kdf_json(account.kdf)));
  stub.push(json_reply(testing::login_json(account, token, "Alice", is_admin)));
  stub.push(empty_vaults());
}

// Profile expected in the store after signing in as account. The name is fixed because every
// scripted login reply in these tests uses it, and the key is the one the account was created
// with.
Profile profile_of(const TestAccount& account, std::string server, std::string email) {
  return Profile{std::move(server), std::move(email),
                 "Alice",           account.user_id,
                 account.kdf,       account.created.new_keys.encrypted_private_key};
}

// Fails if the session's key pair differs from the account's, or if its auth and encryption keys
// differ from a fresh derivation with the account's password and settings.
void expect_keys_of(const Session& session, const TestAccount& account) {
  EXPECT_TRUE(session.keys.key_pair.secret_key == account.created.keys.key_pair.secret_key);
  EXPECT_EQ(session.keys.key_pair.public_key, account.created.keys.key_pair.public_key);
  const core::DerivedKeys derived = core::derive_keys(account.password, account.kdf);
  EXPECT_TRUE(session.keys.auth_key == derived.auth_key);
  EXPECT_TRUE(session.derived.auth_key == derived.auth_key);
  EXPECT_TRUE(session.derived.enc_key == derived.enc_key);
}

// The expected status is braced in the order server, email, name, signed_in, online, is_admin, as
// the calls below use it.
void expect_status(const AccountStatus& status, const AccountStatus& expected) {
  EXPECT_EQ(status.server, expected.server);
  EXPECT_EQ(status.email, expected.email);
  EXPECT_EQ(status.name, expected.name);
  EXPECT_EQ(status.signed_in, expected.signed_in);
  EXPECT_EQ(status.online, expected.online);
  EXPECT_EQ(status.is_admin, expected.is_admin);
}

// Each test gets a fresh stub and a client with no session and an empty store; alice uses the
// small test settings so that derivation stays quick.
class SignInTest : public ::testing::Test {
 protected:
  TestAccount alice = testing::make_account(kAliceId, "correct horse", testing::small_kdf());
  HttpStub stub;
  Client client = testing::stub_client();
};

TEST_F(SignInTest, SendsPreloginAndLoginSyncsAndStoresTheProfile) {
  const core::Uuid vault = testing::uuid(kVaultId);
  stub.push(json_reply(testing::kdf_json(alice.kdf)));
  stub.push(json_reply(testing::login_json(alice, "tok-1", "Alice", true)));
  stub.push(json_reply(testing::vaults_json({{vault, 1}})));
  stub.push(json_reply(testing::items_json(3, 1, {{testing::uuid(kItemId), 2, "AQID"}})));

  // The server text carries spaces, a newline and a doubled trailing slash, and the email carries
  // spaces, a tab, a Unicode space and capitals. Both are expected back trimmed, the URL without
  // slashes and the email lower-cased, as the bodies and status below show.
  const AccountStatus status =
      sign_in(client, " " + stub.url() + "//\n", " \tAlice@Example.TEST\u3000", alice.password);

  const std::vector<RecordedRequest> requests = stub.requests();
  // Four requests: prelogin, login, the vault listing, and the item listing of the single listed
  // vault.
  ASSERT_EQ(requests.size(), 4U);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/prelogin");
  // Prelogin carries only the normalized email.
  EXPECT_EQ(requests[0].body, "{\"email\":\"alice@example.test\"}");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/v1/login");
  EXPECT_EQ(requests[1].body, login_body_text(alice.password, alice.kdf, "alice@example.test"));
  // Neither step before login may carry an authorization header; the token first appears on the
  // vault listing.
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(requests[i].header_count("authorization"), 0U);
  }
  EXPECT_EQ(requests[2].method, "GET");
  EXPECT_EQ(requests[2].target, "/v1/vaults");
  EXPECT_EQ(requests[2].header("authorization"), "Bearer tok-1");
  // A vault with nothing synced yet is listed from since=0; afterwards the store holds the cursor
  // 3 taken from the items reply.
  EXPECT_EQ(requests[3].target, "/v1/vaults/" + std::string(kVaultId) + "/items?since=0");

  // online is true because every request succeeded, and is_admin is true because the login reply
  // set it.
  expect_status(status, {stub.url(), "alice@example.test", "Alice", true, true, true});

  const Session* session = client.session();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->server, stub.url());
  EXPECT_EQ(session->token, "tok-1");
  EXPECT_TRUE(session->is_admin);
  expect_keys_of(*session, alice);

  // The stored profile holds the trimmed server and the normalized email.
  EXPECT_EQ(client.store().load_profile(), profile_of(alice, stub.url(), "alice@example.test"));
  const std::optional<ItemRow> item = client.store().get_item(vault, testing::uuid(kItemId));
  ASSERT_TRUE(item);
  // The reply's base64 blob is stored decoded, as the bytes 1, 2, 3.
  EXPECT_EQ(item->blob, (core::Bytes{1, 2, 3}));
  EXPECT_EQ(client.store().get_vault(vault)->cursor, 3);
}

// Whitespace is trimmed at both ends, non-ASCII spaces included, while inner spaces are kept;
// letters are lower-cased beyond ASCII, and an empty input stays empty.
TEST(NormalizeEmailTest, TrimsUnicodeSpaceAndLowerCasesFully) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" Alice@Example.TEST\r\n", "alice@example.test"},
      {"\u00A0\u2003\u00C9MILE@X.TEST\u3000", "\u00E9mile@x.test"},
      // One-to-many mapping and final sigma, as the Unicode mapping has them.
      {"\u0130\u03A3\u0391\u03A3@X", "i\u0307\u03C3\u03B1\u03C2@x"},
      {"a B@x", "a b@x"},
      {"", ""},
  };
  for (const auto& [given, expected] : cases) {
    // Streaming the input names the failing case in the message.
    EXPECT_EQ(normalize_email(given), expected) << given;
  }
}

// An empty password is not refused locally. It is derived and sent like any other password, so the
// server's 401 decides the outcome and its error text becomes the message.
TEST_F(SignInTest, EmptyPasswordIsDerivedAndSentLikeAnyOther) {
  stub.push(json_reply(testing::kdf_json(alice.kdf)));
  stub.push(http_reply(401, "{\"error\":\"wrong email or password\"}"));

  const ClientError error =
      error_of<ClientError>([&] { sign_in(client, stub.url(), "alice@example.test", ""); });

  EXPECT_EQ(error.kind(), Kind::BadCredentials);
  EXPECT_STREQ(error.what(), "wrong email or password");
  const std::vector<RecordedRequest> requests = stub.requests();
  ASSERT_EQ(requests.size(), 2U);
  // The login body carries the key derived from the empty string.
  EXPECT_EQ(requests[1].body, login_body_text("", alice.kdf, "alice@example.test"));
}

// A token that would split the authorization header line is never sent:
// the login reply that carries it is unexpected, and the sign-in stops there.
TEST_F(SignInTest, ALoginTokenWithAControlCharacterIsAnUnexpectedResponse) {
  // Each token is a new attempt on the same client and stub, which consumes one prelogin and one
  // login reply.
  for (const std::string token : {"tok\r\nX-Injected: 1", "tok\n", "t\x7F"}) {
    stub.push(json_reply(testing::kdf_json(alice.kdf)));
    stub.push(json_reply(testing::login_json(alice, token, "Alice", false)));
    const ClientError error = error_of<ClientError>(
        [&] { sign_in(client, stub.url(), "alice@example.test", alice.password); });
    EXPECT_EQ(error.kind(), Kind::UnexpectedResponse);
    // The client had no session beforehand, and a rejected login reply must not create one.
    EXPECT_EQ(client.session(), nullptr);
  }
  for (const RecordedRequest& request : stub.requests()) {
    EXPECT_NE(request.target, "/v1/vaults");
    EXPECT_EQ(request.header_count("authorization"), 0U);
  }
  // Three attempts of two requests each; the checks above show none went on to the vault listing.
  EXPECT_EQ(stub.requests().size(), 6U);
}

// Every failure of the online part is the result; the session and profile of
// an earlier sign-in stay as they were and nothing further is sent.
TEST_F(SignInTest, OnlineFailuresKeepTheEarlierSessionAndProfile) {
  // Same user id and settings but another password, so its private key cannot be opened with keys
  // derived from alice's password.
  const TestAccount other = testing::make_account(kAliceId, "another password", alice.kdf);
  core::KdfParams weak = alice.kdf;
  // A memory cost that derivation refuses as too small, as the expected message of that case
  // shows.
  weak.m_cost_kib = 7;
  JsonValue short_key = testing::login_json(alice, "tok-2", "Alice", false);
  // Replaces the private key with 40 bytes, which is too short to be a sealed blob.
  short_key.set("encrypted_private_key", JsonValue(core::base64_encode(core::Bytes(40, 1))));
  JsonValue admin_as_number = testing::login_json(alice, "tok-2", "Alice", false);
  // is_admin arrives as the number 1 instead of a boolean, and the reply must be rejected rather
  // than coerced.
  admin_as_number.set("is_admin", JsonValue(1));
  // A valid prelogin reply, reused by the cases that fail at login.
  const std::string prelogin = json_reply(testing::kdf_json(alice.kdf));

  struct Case {
    std::string name;
    std::vector<std::string> replies;
    Kind kind;
    std::string message;
  };
  // Each case lists only the replies the failing attempt consumes. Statuses 401, 403, 404 and 409
  // map to fixed kinds and messages. A 5xx reply keeps the server's error field or, as with the
  // 500 case, the raw body without its trailing newline. Replies of the wrong shape are
  // UnexpectedResponse.
  const std::vector<Case> cases = {
      {"prelogin 401", {http_reply(401, "")}, Kind::BadCredentials, "wrong email or password"},
      {"prelogin 403",
       {http_reply(403, "")},
       Kind::Forbidden,
       "you do not have permission to do that"},
      {"prelogin 404", {http_reply(404, "")}, Kind::NotFound, "not found"},
      {"prelogin 409",
       {http_reply(409, "")},
       Kind::Conflict,
       "this was changed elsewhere; the latest version has been loaded, try again"},
      {"prelogin 503",
       {http_reply(503, "{\"error\":\"maintenance\"}")},
       Kind::Server,
       "server error (503): maintenance"},
      {"prelogin empty 200",
       {http_reply(200, "")},
       Kind::UnexpectedResponse,
       "unexpected response from the server"},
      {"prelogin not settings",
       {json_text_reply("{\"m_cost_kib\":8,\"t_cost\":1,\"p_cost\":1}")},
       Kind::UnexpectedResponse,
       "unexpected response from the server"},
      {"settings refused",
       {json_reply(testing::kdf_json(weak))},
       Kind::Crypto,
       core::CoreError::key_derivation("memory cost is too small").what()},
      {"login 401",
       {prelogin, http_reply(401, "")},
       Kind::BadCredentials,
       "wrong email or password"},
      {"login 500",
       {prelogin, http_reply(500, "<h1>oops</h1>\n")},
       Kind::Server,
       "server error (500): <h1>oops</h1>"},
      {"login null",
       {prelogin, json_text_reply("null")},
       Kind::UnexpectedResponse,
       "unexpected response from the server"},
      {"login is_admin 1",
       {prelogin, json_reply(admin_as_number)},
       Kind::UnexpectedResponse,
       "unexpected response from the server"},
      {"private key of another password",
       {prelogin, json_reply(testing::login_json(other, "tok-2", "Alice", false))},
       Kind::Crypto,
       core::CoreError::decryption().what()},
      {"private key too short",
       {prelogin, json_reply(short_key)},
       Kind::Crypto,
       core::CoreError::malformed(core::malformed::kSealedBlobTooShort).what()},
  };
  // Each case uses its own server and client and first completes a good sign-in with tok-1, so
  // that there is an earlier session and profile to preserve.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpStub server;
    Client signed_in = testing::stub_client();
    script_sign_in(server, alice, "tok-1");
    sign_in(signed_in, server.url(), "alice@example.test", alice.password);
    // The failing attempt must add exactly one request per scripted reply, which proves nothing is
    // sent after the failure.
    const std::size_t before = server.requests().size();
    for (const std::string& reply : c.replies) {
      server.push(reply);
    }

    const ClientError error = error_of<ClientError>(
        [&] { sign_in(signed_in, server.url(), "alice@example.test", alice.password); });

    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_EQ(error.what(), c.message);
    EXPECT_EQ(server.requests().size(), before + c.replies.size());
    // The session and stored profile from before the failed attempt are left as they were.
    ASSERT_NE(signed_in.session(), nullptr);
    EXPECT_EQ(signed_in.session()->token, "tok-1");
    EXPECT_EQ(signed_in.store().load_profile(),
              profile_of(alice, server.url(), "alice@example.test"));
  }
}

// With no earlier sign-in, the undecryptable private key leaves neither a session nor a stored
// profile, and the client error still exposes the core error's kind.
TEST_F(SignInTest, CryptoFailureCarriesTheCoreError) {
  const TestAccount other = testing::make_account(kAliceId, "another password", alice.kdf);
  stub.push(json_reply(testing::kdf_json(alice.kdf)));
  stub.push(json_reply(testing::login_json(other, "tok", "Alice", false)));

  const ClientError error = error_of<ClientError>(
      [&] { sign_in(client, stub.url(), "alice@example.test", alice.password); });

  ASSERT_EQ(error.kind(), Kind::Crypto);
  ASSERT_NE(error.core_error(), nullptr);
  EXPECT_EQ(error.core_error()->kind(), core::CoreError::Kind::Decryption);
  EXPECT_EQ(client.session(), nullptr);
  EXPECT_FALSE(client.store().load_profile());
}

// The stored vault is listed again at the same key version and its item
// listing answers 404, so whatever sign-in left of its items stays visible.
TEST_F(SignInTest, SameUserOnSameServerKeepsTheStoreOtherwiseItIsCleared) {
  const TestAccount bob = testing::make_account(kBobId, "bob's password", alice.kdf);
  const core::Uuid vault = testing::uuid(kVaultId);
  const core::Uuid item = testing::uuid(kItemId);
  struct Case {
    std::string name;
    std::string stored_server;
    const TestAccount* signing_in;
    bool kept;
  };
  // Only the stored server text and the user id decide whether the store is kept; the email
  // differs in every case and does not matter.
  const std::vector<Case> cases = {
      {"same user, new e-mail", stub.url(), &alice, true},
      {"another user", stub.url(), &bob, false},
      {"another server", stub.url() + "/other", &alice, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client fresh = testing::stub_client();
    Store& store = fresh.store();
    // Seeds a profile for alice on the case's server, one vault, and one item with the vault
    // cursor at 4.
    store.save_profile(profile_of(alice, c.stored_server, "old@example.test"));
    store.replace_vaults(std::vector<VaultRow>{
        {vault, testing::vault_meta(1), testing::vault_wrapped_key(1), "owner", 1, 0}});
    store.apply_item_changes(vault, std::vector<ItemChange>{{item, 1, core::Bytes{9}}}, 4);
    stub.push(json_reply(testing::kdf_json(c.signing_in->kdf)));
    stub.push(json_reply(testing::login_json(*c.signing_in, "tok", "Alice", false)));
    stub.push(json_reply(testing::vaults_json({{vault, 1}})));
    // A 404 on the item listing does not make sign_in throw, so the item survives only if the
    // store was not cleared.
    stub.push(http_reply(404, ""));

    sign_in(fresh, stub.url(), "new@example.test", c.signing_in->password);

    EXPECT_EQ(store.get_item(vault, item).has_value(), c.kept);
    // When the store is cleared, the vault is listed again fresh with cursor 0.
    EXPECT_EQ(store.get_vault(vault)->cursor, c.kept ? 4 : 0);
    EXPECT_EQ(store.load_profile(), profile_of(*c.signing_in, stub.url(), "new@example.test"));
  }
}

// The server text must match exactly, so a difference in case or a trailing slash counts as
// another server; with no stored profile there is never a match.
TEST(IsSameAccountTest, ComparesServerBytesAndUserIdOnly) {
  const TestAccount alice = testing::make_account(kAliceId, "pw", testing::small_kdf());
  const std::optional<Profile> stored =
      Profile{"https://vault.example", "alice@example.test", "Alice", alice.user_id, alice.kdf, {}};
  EXPECT_TRUE(is_same_account(stored, "https://vault.example", alice.user_id));
  EXPECT_FALSE(is_same_account(std::nullopt, "https://vault.example", alice.user_id));
  EXPECT_FALSE(is_same_account(stored, "https://Vault.example", alice.user_id));
  EXPECT_FALSE(is_same_account(stored, "https://vault.example/", alice.user_id));
  EXPECT_FALSE(is_same_account(stored, "https://vault.example", testing::uuid(kBobId)));
}

// The sync runs after the session is set, so its 500 is the thrown result while the client stays
// signed in and the stored profile reads online.
TEST_F(SignInTest, SyncFailureIsTheResultAndTheNewSessionStays) {
  stub.push(json_reply(testing::kdf_json(alice.kdf)));
  stub.push(json_reply(testing::login_json(alice, "tok-1", "Alice", false)));
  stub.push(http_reply(500, "{\"error\":\"boom\"}"));

  const ClientError error = error_of<ClientError>(
      [&] { sign_in(client, stub.url(), "alice@example.test", alice.password); });

  EXPECT_EQ(error.kind(), Kind::Server);
  EXPECT_STREQ(error.what(), "server error (500): boom");
  ASSERT_NE(client.session(), nullptr);
  EXPECT_EQ(client.session()->token, "tok-1");
  EXPECT_TRUE(stored_profile(client).online);
}

TEST_F(SignInTest, StoreFailureIsALocalStorageErrorAndSetsNoSession) {
  stub.push(json_reply(testing::kdf_json(alice.kdf)));
  stub.push(json_reply(testing::login_json(alice, "tok-1", "Alice", false)));
  // Dropping the profile table makes saving the profile fail after a successful login. The result
  // is a Storage error with SQLite's message, no session, and no vault listing sent.
  StoreAccess::connection(client.store()).execute("DROP TABLE profile");

  const ClientError error = error_of<ClientError>(
      [&] { sign_in(client, stub.url(), "alice@example.test", alice.password); });

  EXPECT_EQ(error.kind(), Kind::Storage);
  EXPECT_STREQ(error.what(), "local storage error: no such table: profile");
  EXPECT_EQ(client.session(), nullptr);
  EXPECT_EQ(stub.requests().size(), 2U);
}

// unreachable_server is a local port with nothing listening, so connecting fails; store_profile
// seeds the profile that the offline fallback matches against.
class OfflineTest : public SignInTest {
 protected:
  std::string unreachable_server = "http://127.0.0.1:" + std::to_string(closed_port());

  void store_profile(std::string server, std::string email) {
    client.store().save_profile(profile_of(alice, std::move(server), std::move(email)));
  }
};

TEST_F(OfflineTest, UnreachableServerUnlocksTheStoredProfileWithoutToken) {
  store_profile(unreachable_server, "alice@example.test");

  // The trailing slash and the email's spacing and case are normalized before matching, so the
  // fallback still finds the stored profile.
  const AccountStatus status =
      sign_in(client, unreachable_server + "/", " ALICE@example.test ", alice.password);

  expect_status(status, {unreachable_server, "alice@example.test", "Alice", true, false, false});
  const Session* session = client.session();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->server, unreachable_server);
  // The offline session has no token, so an authenticated request fails with Offline.
  EXPECT_FALSE(session->token);
  expect_keys_of(*session, alice);
  EXPECT_EQ(
      error_of<ClientError>([&] { session_request(client, Method::Get, "/v1/vaults"); }).kind(),
      Kind::Offline);
}

TEST_F(OfflineTest, UnreachableLoginAlsoFallsBack) {
  store_profile(stub.url(), "alice@example.test");
  stub.push(json_reply(testing::kdf_json(alice.kdf)));
  // A reply that is not HTTP counts as unreachable too, so the client falls back even though
  // prelogin had succeeded.
  stub.push("this is no HTTP reply\r\n\r\n");

  const AccountStatus status = sign_in(client, stub.url(), "alice@example.test", alice.password);

  EXPECT_TRUE(status.signed_in);
  EXPECT_FALSE(status.online);
  EXPECT_EQ(stub.requests().size(), 2U);
}

// The fallback needs a stored profile with the same server and email; without one, the Unreachable
// error stands. With a match, a wrong password is BadCredentials, and bad stored settings or a bad
// key blob are Crypto errors.
TEST_F(OfflineTest, FallbackFailures) {
  core::KdfParams weak = alice.kdf;
  weak.m_cost_kib = 7;
  core::Bytes wrong_version = alice.created.new_keys.encrypted_private_key;
  // The expected error treats the first byte as the blob's version, so changing it makes the blob
  // unreadable.
  wrong_version[0] = 2;
  struct Case {
    std::string name;
    std::optional<Profile> stored;
    std::string password;
    Kind kind;
    std::string message;
  };
  const Profile good = profile_of(alice, unreachable_server, "alice@example.test");
  Profile other_email = good;
  other_email.email = "bob@example.test";
  Profile other_server = good;
  other_server.server = unreachable_server + "/vault";
  Profile weak_settings = good;
  weak_settings.kdf = weak;
  Profile bad_blob = good;
  bad_blob.encrypted_private_key = wrong_version;
  const std::vector<Case> cases = {
      {"wrong password", good, "wrong", Kind::BadCredentials, "wrong email or password"},
      {"no profile", std::nullopt, alice.password, Kind::Unreachable, ""},
      {"another e-mail", other_email, alice.password, Kind::Unreachable, ""},
      {"another server", other_server, alice.password, Kind::Unreachable, ""},
      {"settings refused", weak_settings, alice.password, Kind::Crypto,
       core::CoreError::key_derivation("memory cost is too small").what()},
      {"key not a sealed blob", bad_blob, alice.password, Kind::Crypto,
       core::CoreError::malformed(core::malformed::kUnknownSealedBlobVersion).what()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client fresh = testing::stub_client();
    if (c.stored) {
      fresh.store().save_profile(*c.stored);
    }
    const ClientError error = error_of<ClientError>(
        [&] { sign_in(fresh, unreachable_server, "alice@example.test", c.password); });
    EXPECT_EQ(error.kind(), c.kind);
    // Only the prefix of the unreachable message is fixed, because the detail after it comes from
    // the transport.
    if (c.kind == Kind::Unreachable) {
      EXPECT_TRUE(std::string_view(error.what()).starts_with("cannot reach the server: "))
          << error.what();
    } else {
      EXPECT_EQ(error.what(), c.message);
    }
    EXPECT_EQ(fresh.session(), nullptr);
  }
}

// A storage failure while reading the profile is reported instead of the network error.
TEST_F(OfflineTest, StoreFailureReplacesTheUnreachable) {
  StoreAccess::connection(client.store()).execute("DROP TABLE profile");
  const ClientError error = error_of<ClientError>(
      [&] { sign_in(client, unreachable_server, "alice@example.test", alice.password); });
  EXPECT_EQ(error.kind(), Kind::Storage);
}

TEST_F(OfflineTest, UnlockWithoutProfileIsNotFound) {
  EXPECT_EQ(error_of<ClientError>([&] { unlock_offline(client, alice.password); }).kind(),
            Kind::NotFound);
}

// A wrong password on a second unlock leaves the first unlock's session and keys in place.
TEST_F(OfflineTest, FailedUnlockKeepsTheEarlierSession) {
  store_profile(unreachable_server, "alice@example.test");
  unlock_offline(client, alice.password);
  EXPECT_EQ(error_of<ClientError>([&] { unlock_offline(client, "wrong"); }).kind(),
            Kind::BadCredentials);
  ASSERT_NE(client.session(), nullptr);
  expect_keys_of(*client.session(), alice);
}

// The id in the token gives the service account's email, and the secret is used as the password
// for the same prelogin and login exchange.
TEST_F(SignInTest, TokenSignsInAsItsServiceAccount) {
  const core::Uuid id = testing::uuid(kBobId);
  const std::string secret = "s3cr_et-with_underscores";
  const TestAccount service = testing::make_account(kBobId, secret, testing::small_kdf(9));
  script_sign_in(stub, service, "tok-sa");
  const std::string email = core::service_account_email(id);

  const AccountStatus status =
      sign_in_with_token(client, stub.url(), "  " + format_api_token(id, secret) + "\n");

  const std::vector<RecordedRequest> requests = stub.requests();
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_EQ(requests[0].body, "{\"email\":\"" + email + "\"}");
  EXPECT_EQ(requests[1].body, login_body_text(secret, service.kdf, email));
  EXPECT_EQ(status.email, email);
  EXPECT_TRUE(status.online);
  ASSERT_NE(client.session(), nullptr);
  expect_keys_of(*client.session(), service);
}

// A token that fails to parse is refused before any request is sent.
TEST_F(SignInTest, TokenThatDoesNotParseSendsNothing) {
  const ClientError error = error_of<ClientError>(
      [&] { sign_in_with_token(client, stub.url(), "CVL_" + std::string(32, 'a') + "_secret"); });
  EXPECT_EQ(error.kind(), Kind::NotAToken);
  EXPECT_TRUE(stub.requests().empty());
}

// Logout is posted with the bearer token and has neither a body nor a content-type. Whatever the
// status, the session ends and the stored profile no longer reads as signed in.
TEST_F(SignInTest, SignOutTellsTheServerAndEndsTheSessionWhateverItAnswers) {
  for (const int status : {200, 401, 500}) {
    SCOPED_TRACE(status);
    HttpStub server;
    Client signed_in = testing::stub_client();
    script_sign_in(server, alice, "tok-1");
    sign_in(signed_in, server.url(), "alice@example.test", alice.password);
    server.push(http_reply(status, "{}"));

    sign_out(signed_in);

    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 4U);
    EXPECT_EQ(requests[3].method, "POST");
    EXPECT_EQ(requests[3].target, "/v1/logout");
    EXPECT_EQ(requests[3].header("authorization"), "Bearer tok-1");
    EXPECT_EQ(requests[3].body, "");
    EXPECT_EQ(requests[3].header_count("content-type"), 0U);
    EXPECT_EQ(signed_in.session(), nullptr);
    EXPECT_FALSE(stored_profile(signed_in).signed_in);
  }
}

// sign_out does not throw with no session, with a tokenless offline session, or with an
// unreachable server; in each case the session ends, and nothing is sent without a token.
TEST_F(SignInTest, SignOutWithoutSessionOfflineOrUnreachableSendsNothingAndEnds) {
  sign_out(client);
  EXPECT_EQ(client.session(), nullptr);

  client.set_session(Session{stub.url(), std::nullopt, {}, {}, false});
  sign_out(client);
  EXPECT_EQ(client.session(), nullptr);
  EXPECT_TRUE(stub.requests().empty());

  client.set_session(
      Session{"http://127.0.0.1:" + std::to_string(closed_port()), "tok", {}, {}, false});
  sign_out(client);
  EXPECT_EQ(client.session(), nullptr);
}

// With an empty store, the status equals a value-initialized one.
TEST_F(SignInTest, StoredProfileOfAnEmptyStoreHasNoTexts) {
  expect_status(stored_profile(client), AccountStatus{});
}

}  // namespace
}  // namespace corvellan::client
