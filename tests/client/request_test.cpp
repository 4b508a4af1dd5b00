/*
 * Tests the request layer against a loopback HTTP stub, covering status-to-error mapping, reply
 * parsing and charsets, compact request bodies and headers, redirects, unreachable servers, token
 * checks, session rules, server-address trimming and padded Base64. Each test queues canned
 * replies on an HttpStub with push, and each request consumes the next one in order. Afterwards
 * the test reads back what the stub recorded to check method, target, headers and body.
 * send_request takes an explicit server and token, while session_request takes both from the
 * Client's current session, so tests that use it call set_session first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/error.hpp"
#include "client/request.hpp"
#include "http_stub.hpp"
#include "support/error_of.hpp"

namespace corvellan::client {
namespace {

using core::JsonValue;
using support::error_of;
using testing::closed_port;
using testing::http_reply;
using testing::HttpStub;
using testing::RecordedRequest;
using Kind = ClientError::Kind;

// Proxies from the test machine's environment must not reach the stub.
Client test_client() {
  // The HttpClient is built with a lookup that yields no value for every name it is asked about.
  return Client(HttpClient([](const std::string&) { return std::optional<std::string>(); }),
                Store::open_in_memory());
}

// Only server and token are filled in; every other Session field keeps its default, including the
// derived key bytes that SessionTest overwrites.
Session session_with(std::optional<std::string> token, std::string server) {
  Session session;
  session.server = std::move(server);
  session.token = std::move(token);
  return session;
}

// Each case queues one reply, sends a GET and checks the ClientError thrown: its kind and exact
// what() text, plus its status for Server errors.
TEST(SendRequestTest, StatusTable) {
  struct Case {
    int status;
    std::string body;
    bool with_token;
    Kind kind;
    std::string message;
  };
  // The same 401 maps to BadCredentials without a token and SessionExpired with one. A string
  // "error" member supplies the detail, and the last duplicate wins. Any other body is used whole,
  // with ASCII and Unicode whitespace (U+3000, U+00A0) trimmed from both ends. An empty "error"
  // string leaves nothing after the colon.
  const std::vector<Case> cases = {
      {401, "", false, Kind::BadCredentials, "wrong email or password"},
      {401, "{\"error\":\"no\"}", true, Kind::SessionExpired,
       "your session has expired; sign in again"},
      {403, "", true, Kind::Forbidden, "you do not have permission to do that"},
      {404, "{\"error\":\"missing\"}", true, Kind::NotFound, "not found"},
      {409, "", false, Kind::Conflict,
       "this was changed elsewhere; the latest version has been loaded, try again"},
      {500, "{\"error\":\"database is down\"}", true, Kind::Server,
       "server error (500): database is down"},
      {502, "\n  <html><body>Bad Gateway</body></html>\r\n\n", true, Kind::Server,
       "server error (502): <html><body>Bad Gateway</body></html>"},
      {418, "", false, Kind::Server, "server error (418): "},
      // An "error" member that is no text gives the whole body, trimmed.
      {400, " {\"error\": 5} ", true, Kind::Server, "server error (400): {\"error\": 5}"},
      {400, "{\"error\":\"first\",\"error\":\"last\"}", true, Kind::Server,
       "server error (400): last"},
      {405, "[\"error\"]", true, Kind::Server, "server error (405): [\"error\"]"},
      // A redirect status that was not followed (no Location) is a server error.
      {302, "\u3000moved\u00A0", true, Kind::Server, "server error (302): moved"},
      {503, "{\"error\":\"\"}", true, Kind::Server, "server error (503): "},
  };
  HttpStub stub;
  Client client = test_client();
  // One stub and one client serve the whole table, so the replies must be consumed strictly one
  // per case in table order.
  for (const Case& c : cases) {
    stub.push(http_reply(c.status, c.body));
    // Only cases marked with_token send "tok"; this is what separates the two 401 rows.
    const std::optional<std::string_view> token =
        c.with_token ? std::optional<std::string_view>("tok") : std::nullopt;
    // The lambda captures the case by reference, and error_of hands back the ClientError that the
    // send throws.
    const ClientError error = error_of<ClientError>(
        [&] { send_request(client, stub.url(), Method::Get, "/v1/x", token); });
    EXPECT_EQ(error.kind(), c.kind) << c.status << " " << c.body;
    EXPECT_EQ(std::string(error.what()), c.message);
    // status() is compared only for Server errors, since those are the kinds whose message embeds
    // the code.
    if (c.kind == Kind::Server) {
      EXPECT_EQ(error.status(), c.status);
    }
  }
}

// A 2xx reply never throws. It yields the parsed value, or a null JsonValue when the body is
// empty, is not JSON, has trailing text after a value, or nests too deeply.
TEST(SendRequestTest, SuccessGivesTheValueOrNull) {
  struct Case {
    int status;
    std::string body;
    JsonValue value;
  };
  // 128 opening brackets followed by 128 closing ones form valid JSON nested 128 levels deep, and
  // the expected null shows that depth is not taken as a value.
  std::string deep(128, '[');
  deep += std::string(128, ']');
  // The object row lists "a" before "b" although the body has them the other way round, so
  // equality does not depend on source key order.
  const std::vector<Case> cases = {
      {200, "", JsonValue()},
      {200, "{\"b\":1,\"a\":[true,null]} \n",
       JsonValue::Object{{"a", JsonValue::Array{true, nullptr}}, {"b", 1}}},
      {201, "\"text\"", JsonValue("text")},
      {204, "", JsonValue()},
      {299, "not json", JsonValue()},
      {200, "{\"a\":1} trailing", JsonValue()},
      {200, deep, JsonValue()},
  };
  HttpStub stub;
  Client client = test_client();
  for (const Case& c : cases) {
    stub.push(http_reply(c.status, c.body));
    // The send is done inside EXPECT_EQ so each case consumes exactly one queued reply.
    EXPECT_EQ(send_request(client, stub.url(), Method::Get, "/v1/x", std::nullopt), c.value)
        << c.status << " " << c.body;
  }
}

// Both replies are queued before either request, because the stub hands them out in push order.
TEST(SendRequestTest, HeadersAndCompactBodiesInByteOrder) {
  HttpStub stub;
  stub.push(http_reply(200, "{}"));
  stub.push(http_reply(200, "{}"));
  Client client = test_client();

  // Keys are set in a scrambled order here so the recorded body can show they are written sorted
  // by byte order at every nesting level.
  JsonValue kdf = JsonValue::object();
  kdf.set("t_cost", 1);
  kdf.set("salt", "c2FsdA==");
  kdf.set("p_cost", 1);
  kdf.set("m_cost_kib", 8);
  JsonValue body = JsonValue::object();
  body.set("public_key", "cA==");
  body.set("name", "ci \u00E9");
  body.set("kdf", kdf);
  body.set("items", JsonValue::Array{JsonValue::Object{{"id", "x"}, {"blob", "b"}}});
  body.set("auth_key", "YQ==");
  // The POST carries both a token and a body; the DELETE has neither, so the two requests show
  // that each header is added only when needed.
  send_request(client, stub.url(), Method::Post, "/v1/service-accounts", "tok", body);
  send_request(client, stub.url(), Method::Delete, "/v1/vaults/v", std::nullopt);

  const std::vector<RecordedRequest> requests = stub.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/service-accounts");
  EXPECT_EQ(requests[0].body,
            "{\"auth_key\":\"YQ==\",\"items\":[{\"blob\":\"b\",\"id\":\"x\"}],"
            "\"kdf\":{\"m_cost_kib\":8,\"p_cost\":1,\"salt\":\"c2FsdA==\",\"t_cost\":1},"
            "\"name\":\"ci \u00E9\",\"public_key\":\"cA==\"}");
  // header() returns an optional, so the DELETE checks below assert that the header is absent
  // rather than empty.
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");

  EXPECT_EQ(requests[1].method, "DELETE");
  EXPECT_FALSE(requests[1].header("authorization"));
  EXPECT_FALSE(requests[1].header("content-type"));
  EXPECT_EQ(requests[1].body, "");
}

// Three replies show how reply bytes become text: a byte-order mark overrides the declared
// charset, a declared windows-1252 charset is honoured even in error bodies, and bad UTF-8 is
// repaired rather than rejected.
TEST(SendRequestTest, ReplyCharsets) {
  using namespace std::string_literals;
  HttpStub stub;
  Client client = test_client();

  // A UTF-16 byte-order mark beats the header's charset.
  stub.push(http_reply(200, "\xFF\xFE{\0\"\0a\0\"\0:\0\"\0\xE9\0\"\0}\0"s,
                       {{"Content-Type", "application/json; charset=windows-1252"}}));
  // The FF FE prefix marks little-endian UTF-16, so the body decodes to one object even though the
  // header declares windows-1252.
  EXPECT_EQ(send_request(client, stub.url(), Method::Get, "/v1/x", std::nullopt),
            JsonValue(JsonValue::Object{{"a", "\u00E9"}}));

  // The error detail goes through the same charset step: under windows-1252, byte E9 becomes é and
  // byte 80 becomes the euro sign, as the expected message shows.
  stub.push(http_reply(500, "{\"error\":\"caf\xE9 \x80\"}",
                       {{"Content-Type", "application/json; charset=windows-1252"}}));
  EXPECT_STREQ(error_of<ClientError>([&] {
                 send_request(client, stub.url(), Method::Get, "/v1/x", std::nullopt);
               }).what(),
               "server error (500): caf\u00E9 \u20AC");

  // Invalid UTF-8 under the default encoding is replaced, and still parses.
  stub.push(http_reply(200,
                       "\"a\xFF"
                       "b\xE2\x82\"",
                       {{"Content-Type", "application/json"}}));
  // The literal is split after \xFF because a following b would otherwise extend the hex escape.
  // Each bad sequence, the lone FF and the truncated E2 82, becomes one U+FFFD, and the string
  // still parses.
  EXPECT_EQ(send_request(client, stub.url(), Method::Get, "/v1/x", std::nullopt),
            JsonValue("a\uFFFDb\uFFFD"));
}

// trim_server_url is applied once by the caller, and send_request then appends the path with no
// separator of its own.
TEST(SendRequestTest, TrimmedServerAddressIsFollowedDirectlyByThePath) {
  HttpStub stub;
  stub.push(http_reply(200, "{}"));
  Client client = test_client();
  // Surrounding whitespace goes, and so do both trailing slashes, but the inner /base is kept.
  const std::string server = trim_server_url(" \t" + stub.url() + "/base//\n");
  EXPECT_EQ(server, stub.url() + "/base");
  send_request(client, server, Method::Post, "/v1/login", std::nullopt, JsonValue::object());
  ASSERT_EQ(stub.requests().size(), 1u);
  // The target is the base path followed straight by the request path, with no doubled slash.
  EXPECT_EQ(stub.requests()[0].target, "/base/v1/login");
}

// A 301 with a Location header is followed automatically, so the caller sees only the final 200
// value.
TEST(SendRequestTest, RedirectsAreFollowed) {
  HttpStub stub;
  stub.push(http_reply(301, "", {{"Location", "/v1/elsewhere"}}));
  stub.push(http_reply(200, "{\"here\":true}"));
  Client client = test_client();
  EXPECT_EQ(send_request(client, stub.url(), Method::Get, "/v1/x", "tok"),
            JsonValue(JsonValue::Object{{"here", true}}));
  ASSERT_EQ(stub.requests().size(), 2u);
  // The relative Location is resolved against the same server, giving a second recorded request at
  // the new path.
  EXPECT_EQ(stub.requests()[1].target, "/v1/elsewhere");
}

// Four kinds of failure all surface as Unreachable: an address without a scheme, a bare host name,
// a port with nothing listening, and a reply cut short of its Content-Length.
TEST(SendRequestTest, UnreachableServers) {
  HttpStub stub;
  // Promises more body than it sends, then closes.
  stub.push("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n{\"a\"");
  Client client = test_client();
  // Only the last entry is a full URL of the live stub, and its one queued reply is the truncated
  // one.
  const std::vector<std::string> servers = {
      "127.0.0.1:" + std::to_string(stub.port()),
      "localhost",
      "http://127.0.0.1:" + std::to_string(closed_port()),
      stub.url(),
  };
  for (const std::string& server : servers) {
    const ClientError error = error_of<ClientError>(
        [&] { send_request(client, server, Method::Get, "/v1/prelogin", std::nullopt); });
    EXPECT_EQ(error.kind(), Kind::Unreachable) << server;
    EXPECT_EQ(std::string(error.what()), "cannot reach the server: " + error.detail());
    EXPECT_FALSE(error.detail().empty());
  }
  // Across all four attempts, only one request is recorded by the stub.
  EXPECT_EQ(stub.requests().size(), 1u);
}

// Tokens containing CR, LF, NUL, DEL or ESC are refused as UnexpectedResponse before anything is
// sent, both through send_request and through a session's stored token.
TEST(SendRequestTest, ATokenThatWouldSplitItsHeaderIsNeverSent) {
  HttpStub stub;
  Client client = test_client();
  // The NUL case is built with an explicit length of 3 because a plain literal would end at the
  // NUL.
  const std::vector<std::string> tokens = {"t\r\nX-Injected: 1",   "t\n",   "t\r",
                                           std::string("t\0u", 3), "t\x7f", "t\x1b"};
  for (const std::string& token : tokens) {
    const ClientError error = error_of<ClientError>(
        [&] { send_request(client, stub.url(), Method::Get, "/v1/vaults", token); });
    EXPECT_EQ(error.kind(), Kind::UnexpectedResponse);
    // The same token is then tried through session_request, which reads it from the session
    // instead of an argument.
    client.set_session(session_with(token, stub.url()));
    try {
      session_request(client, Method::Post, "/v1/logout");
      ADD_FAILURE() << "sent";
    } catch (const ClientError& refused) {
      EXPECT_EQ(refused.kind(), Kind::UnexpectedResponse);
    }
  }
  // No reply was ever queued, and the empty record confirms that no request left the client.
  EXPECT_TRUE(stub.requests().empty());
}

// session_request refuses as Locked when there is no session and as Offline when the session has
// no token, sending nothing in either case. With a token, it uses the session's server and sends
// the token as a Bearer header.
TEST(SessionRequestTest, NeedsASessionWithAToken) {
  HttpStub stub;
  Client client = test_client();
  auto expect_refused = [&](Kind kind) {
    try {
      session_request(client, Method::Post, "/v1/logout", JsonValue::object());
      ADD_FAILURE() << "sent without an online session";
    } catch (const ClientError& error) {
      EXPECT_EQ(error.kind(), kind);
    }
  };
  // This first call happens before any set_session, so it covers the freshly built client.
  expect_refused(Kind::Locked);
  client.set_session(session_with(std::nullopt, stub.url()));
  // A session that names a server but holds no token is treated as offline rather than locked.
  expect_refused(Kind::Offline);
  client.clear_session();
  expect_refused(Kind::Locked);
  EXPECT_TRUE(stub.requests().empty());

  client.set_session(session_with("tok-1", stub.url()));
  stub.push(http_reply(200, "[1]"));
  EXPECT_EQ(session_request(client, Method::Get, "/v1/vaults"), JsonValue(JsonValue::Array{1}));
  // An empty 401 sent with a token maps to SessionExpired, just as in the status table.
  stub.push(http_reply(401, ""));
  try {
    session_request(client, Method::Put, "/v1/vaults/a/members/b", JsonValue::object());
    ADD_FAILURE() << "401 was taken as success";
  } catch (const ClientError& error) {
    EXPECT_EQ(error.kind(), Kind::SessionExpired);
  }
  const std::vector<RecordedRequest> requests = stub.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok-1");
  EXPECT_EQ(requests[1].method, "PUT");
  // An empty JSON object is written as {} and still sent as the PUT body.
  EXPECT_EQ(requests[1].body, "{}");
}

// set_session takes the Session by move, and a later set_session or clear_session replaces or
// drops it. session() returns a pointer that is null when no session is held.
TEST(SessionTest, ReplacingASessionWipesTheOldKeys) {
  Client client = test_client();
  Session first = session_with("a", "s");
  first.derived.enc_key.bytes()[0] = 7;
  client.set_session(std::move(first));
  ASSERT_NE(client.session(), nullptr);
  EXPECT_EQ(client.session()->derived.enc_key.bytes()[0], 7);
  // The moved-from session holds no key bytes any more.
  EXPECT_EQ(first.derived.enc_key.bytes()[0], 0);

  // The replacement has no token, so the check below shows the stored session is the new one
  // rather than a merge with the old.
  client.set_session(session_with(std::nullopt, "t"));
  EXPECT_EQ(client.session()->server, "t");
  EXPECT_FALSE(client.session()->token);
  client.clear_session();
  EXPECT_EQ(client.session(), nullptr);
}

// The Store is moved into the client, and rows written before the move are still readable through
// client.store().
TEST(ClientTest, KeepsTheStoreItWasHanded) {
  Store store = Store::open_in_memory();
  const core::Uuid vault = core::Uuid::random_v4();
  store.put_item(vault, core::Uuid::random_v4(), 3, core::Bytes{1, 2});
  // A client built this way starts with no session.
  Client client = build_client(std::move(store));
  EXPECT_EQ(client.session(), nullptr);
  const std::vector<ItemRow> items = client.store().list_items(vault);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].revision, 3);
}

TEST(TrimServerUrlTest, Table) {
  // Input made only of slashes or only of spaces trims to an empty string.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://vault.example.com", "https://vault.example.com"},
      {"https://vault.example.com/", "https://vault.example.com"},
      {"https://vault.example.com//", "https://vault.example.com"},
      {"https://example.com/corvellan/", "https://example.com/corvellan"},
      {"\u00A0 HTTPS://Example.COM:8443/ \n", "HTTPS://Example.COM:8443"},
      {"example.com", "example.com"},
      {"///", ""},
      {"  ", ""},
      {"http://a/ /", "http://a/ "},
  };
  for (const auto& [given, expected] : cases) {
    EXPECT_EQ(trim_server_url(given), expected) << given;
  }
}

// Output uses the standard alphabet with = padding; 0xFB 0xFF encodes to "+/8=", which uses both
// of the alphabet's last two symbols.
TEST(Base64StandardTest, PaddedStandardAlphabet) {
  EXPECT_EQ(base64_standard(core::Bytes{}), "");
  EXPECT_EQ(base64_standard(core::Bytes{0x41}), "QQ==");
  EXPECT_EQ(base64_standard(core::Bytes{0xFB, 0xFF}), "+/8=");
  const std::string key = base64_standard(core::Bytes(32, 0xAB));
  // 32 bytes fill 10 full groups plus one group of 2 bytes, giving 11 × 4 = 44 characters ending
  // in one '='.
  EXPECT_EQ(key.size(), 44u);
  EXPECT_EQ(key.back(), '=');
  const std::string wrapped = base64_standard(core::Bytes(105, 0x01));
  // 105 bytes are exactly 35 groups, giving 140 characters with no padding, and the exact size
  // also shows that no line breaks are inserted.
  EXPECT_EQ(wrapped.size(), 140u);
  EXPECT_EQ(wrapped.find('='), std::string::npos);
}

}  // namespace
}  // namespace corvellan::client
