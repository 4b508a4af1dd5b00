/*
 * Tests HttpClient against HttpStub servers on loopback: each test scripts replies, sends requests
 * through the client, and checks both the HttpResponse it returns and the raw requests the stub
 * recorded. The tests cover methods, bodies and headers, redirect following and method rewriting,
 * sizing of response bodies, unusable addresses, and proxy choice made from the lookup handed to
 * the client rather than from the process environment. Failures are caught as ClientError through
 * error_of and checked by kind and detail.
 */
#include "client/http.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "client/error.hpp"
#include "http_client_support.hpp"
#include "http_stub.hpp"
#include "support/error_of.hpp"

namespace corvellan::client {
namespace {

using support::error_of;
using testing::body_text;
using testing::closed_port;
using testing::environment_of;
using testing::http_reply;
using testing::HttpStub;
using testing::no_environment;
using testing::RecordedRequest;

// A GET with no authorization and no body must send no Content-Type, Authorization or Expect
// header and an empty body, and the query string stays on the request line.
TEST(HttpClientTest, GetSendsNoBodyNoContentTypeAndNoExpect) {
  HttpStub stub;
  stub.push(http_reply(200, "{\"ok\":true}", {{"Content-Type", "application/json"}}));
  HttpClient client(no_environment());
  const std::string url = stub.url() + "/v1/vaults?x=1";
  const HttpResponse response = client.send({"GET", url, std::nullopt, std::nullopt});

  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.content_type, "application/json");
  EXPECT_EQ(body_text(response), "{\"ok\":true}");
  const std::vector<RecordedRequest> requests = stub.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Compares the request line exactly as sent, up to the first CRLF of raw.
  EXPECT_EQ(requests[0].raw.substr(0, requests[0].raw.find("\r\n")), "GET /v1/vaults?x=1 HTTP/1.1");
  EXPECT_FALSE(requests[0].header("content-type"));
  EXPECT_FALSE(requests[0].header("authorization"));
  EXPECT_FALSE(requests[0].header("expect"));
  EXPECT_EQ(requests[0].body, "");
}

TEST(HttpClientTest, MethodsBodiesAndHeaders) {
  HttpStub stub;
  // One scripted reply per send; a missing one would make the stub answer 500.
  for (int i = 0; i < 4; ++i) {
    stub.push(http_reply(200, ""));
  }
  HttpClient client(no_environment());
  // Large enough (over 1 MiB) that curl would otherwise ask for a 100 Continue.
  const std::string big = "{\"blob\":\"" + std::string(1200000, 'A') + "\"}";
  const std::string url = stub.url() + "/v1/x";
  // Each request gives a method, a URL, an authorization value and a body; nullopt means the part
  // is absent.
  client.send({"POST", url, "Bearer tok", "{\"a\":1}"});
  client.send({"PUT", url, std::nullopt, big});
  client.send({"DELETE", url, "Bearer tok", std::nullopt});
  client.send({"POST", url, "Bearer tok", std::nullopt});

  const std::vector<RecordedRequest> requests = stub.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, "{\"a\":1}");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  // header_count catches a Content-Type that was sent twice.
  EXPECT_EQ(requests[0].header_count("content-type"), 1u);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok");

  EXPECT_EQ(requests[1].method, "PUT");
  EXPECT_EQ(requests[1].body, big);
  EXPECT_FALSE(requests[1].header("expect"));
  EXPECT_FALSE(requests[1].header("authorization"));

  EXPECT_EQ(requests[2].method, "DELETE");
  EXPECT_EQ(requests[2].body, "");
  EXPECT_FALSE(requests[2].header("content-type"));

  // A bare POST carries no content and no content type.
  EXPECT_EQ(requests[3].method, "POST");
  EXPECT_EQ(requests[3].body, "");
  EXPECT_FALSE(requests[3].header("content-type"));
  // Passes when there is no Content-Length or when it is 0, via value_or.
  EXPECT_EQ(requests[3].header("content-length").value_or("0"), "0");
}

TEST(HttpClientTest, RedirectsAreFollowedWithTheRightMethod) {
  HttpStub stub;
  // The Locations chain: 302 to a relative path, 307 to an absolute URL on the same stub, then 303
  // to the bare name "other", resolved against /v1/kept to give /v1/other.
  stub.push(http_reply(302, "", {{"Location", "/v1/moved"}}));
  stub.push(http_reply(307, "", {{"Location", stub.url() + "/v1/kept"}}));
  stub.push(http_reply(303, "", {{"Location", "other"}}));
  stub.push(http_reply(200, "done"));
  HttpClient client(no_environment());
  const HttpResponse response =
      client.send({"POST", stub.url() + "/v1/start", "Bearer tok", "{\"a\":1}"});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(body_text(response), "done");

  const std::vector<RecordedRequest> requests = stub.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method + " " + requests[0].target, "POST /v1/start");
  // 302 and 303 turn a POST into a bodiless GET; 307 keeps method and body.
  EXPECT_EQ(requests[1].method + " " + requests[1].target, "GET /v1/moved");
  EXPECT_EQ(requests[1].body, "");
  EXPECT_FALSE(requests[1].header("content-type"));
  EXPECT_EQ(requests[2].method + " " + requests[2].target, "GET /v1/kept");
  EXPECT_EQ(requests[3].method + " " + requests[3].target, "GET /v1/other");
  // Same origin throughout, so the credentials travel on.
  EXPECT_EQ(requests[3].header("authorization"), "Bearer tok");

  // A second stub checks that 308 keeps a PUT together with its body and Content-Type.
  HttpStub put_stub;
  put_stub.push(http_reply(308, "", {{"Location", "/v1/b"}}));
  put_stub.push(http_reply(204, ""));
  EXPECT_EQ(client.send({"PUT", put_stub.url() + "/v1/a", std::nullopt, "{}"}).status, 204);
  const std::vector<RecordedRequest> puts = put_stub.requests();
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[1].method + " " + puts[1].target, "PUT /v1/b");
  EXPECT_EQ(puts[1].body, "{}");
  EXPECT_EQ(puts[1].header("content-type"), "application/json");
}

// The Fetch standard's rule: 301 and 302 turn only POST into a bodiless GET,
// 303 turns every method but GET and HEAD into one, 307 and 308 keep both.
TEST(HttpClientTest, RedirectRewritesTheMethodAsFetchDoes) {
  struct Case {
    std::string method;
    int status;
    bool becomes_get;
  };
  std::vector<Case> cases;
  for (const std::string method : {"GET", "POST", "PUT", "DELETE"}) {
    for (const int status : {301, 302, 303, 307, 308}) {
      // For example, POST after 301 and PUT after 303 become GET, while PUT after 301, DELETE
      // after 302 and anything after 307 or 308 keep their method; GET never changes.
      const bool becomes_get =
          method != "GET" &&
          (status == 303 || ((status == 301 || status == 302) && method == "POST"));
      cases.push_back({method, status, becomes_get});
    }
  }
  HttpStub stub;
  HttpClient client(no_environment());
  for (const Case& c : cases) {
    // Each case uses one redirect and one 200 on the shared stub, so requests().back() is always
    // the followed request.
    stub.push(http_reply(c.status, "", {{"Location", "/v1/moved"}}));
    stub.push(http_reply(200, "{}"));
    const std::optional<std::string_view> body =
        c.method == "GET" ? std::nullopt : std::optional<std::string_view>("{\"a\":1}");
    EXPECT_EQ(client.send({c.method, stub.url() + "/v1/start", std::nullopt, body}).status, 200);
    const RecordedRequest followed = stub.requests().back();
    const std::string label = c.method + " " + std::to_string(c.status);
    EXPECT_EQ(followed.method, c.becomes_get ? "GET" : c.method) << label;
    EXPECT_EQ(followed.body, c.becomes_get ? "" : std::string(body.value_or(""))) << label;
    EXPECT_EQ(followed.header("content-type").has_value(), !c.becomes_get && body.has_value())
        << label;
  }
  // Four methods times five statuses make 20 cases, with two recorded requests each.
  EXPECT_EQ(stub.requests().size(), 2 * cases.size());
}

TEST(HttpClientTest, RedirectToAnotherOriginDropsTheAuthorization) {
  HttpStub first;
  HttpStub second;
  // Two stubs listen on different ports, so the redirect crosses to another origin.
  first.push(http_reply(301, "", {{"Location", second.url() + "/v1/there"}}));
  second.push(http_reply(200, "{}"));
  HttpClient client(no_environment());
  EXPECT_EQ(client.send({"GET", first.url() + "/v1/here", "Bearer tok", std::nullopt}).status, 200);
  ASSERT_EQ(second.requests().size(), 1u);
  EXPECT_FALSE(second.requests()[0].header("authorization"));
}

TEST(HttpClientTest, TenRedirectsAreFollowedButNotEleven) {
  HttpStub stub;
  for (int i = 0; i < 10; ++i) {
    // The first send follows ten redirects and gets the 200: 11 requests in all.
    stub.push(http_reply(302, "", {{"Location", "/v1/r" + std::to_string(i)}}));
  }
  stub.push(http_reply(200, "end"));
  HttpClient client(no_environment());
  EXPECT_EQ(body_text(client.send({"GET", stub.url() + "/v1/start", std::nullopt, std::nullopt})),
            "end");

  // Eleven redirects: the start and ten follow-ups each get a 302, and the eleventh Location is
  // not followed.
  for (int i = 0; i < 11; ++i) {
    stub.push(http_reply(302, "", {{"Location", "/v1/r" + std::to_string(i)}}));
  }
  const ClientError error = error_of<ClientError>([&] {
    client.send({"GET", stub.url() + "/v1/start", std::nullopt, std::nullopt});
  });
  EXPECT_EQ(error.kind(), ClientError::Kind::Unreachable);
  EXPECT_EQ(error.detail(), "too many redirects");
  // Eleven requests from each send.
  EXPECT_EQ(stub.requests().size(), 11u + 11u);
}

TEST(HttpClientTest, RedirectStatusWithoutLocationIsTheReply) {
  HttpStub stub;
  // A 3xx with no Location is handed back as the reply, body included.
  stub.push(http_reply(302, "stay"));
  HttpClient client(no_environment());
  const HttpResponse response =
      client.send({"GET", stub.url() + "/v1/x", std::nullopt, std::nullopt});
  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(body_text(response), "stay");
}

TEST(HttpClientTest, RedirectWhoseLocationIsNoUrlIsTheReply) {
  HttpStub stub;
  // An unclosed IPv6 bracket and a host containing a space are not parsable URLs, so each 3xx is
  // returned instead of followed; only two requests are recorded, so no follow-up was tried.
  stub.push(http_reply(302, "elsewhere", {{"Location", "http://[::1"}}));
  stub.push(http_reply(301, "", {{"Location", "http://exa mple.com/"}}));
  HttpClient client(no_environment());
  for (const int status : {302, 301}) {
    const HttpResponse response =
        client.send({"GET", stub.url() + "/v1/x", std::nullopt, std::nullopt});
    EXPECT_EQ(response.status, status);
  }
  EXPECT_EQ(stub.requests().size(), 2u);
}

TEST(HttpClientTest, BodiesOfEveryAnnouncedLengthAreReadWhole) {
  HttpStub stub;
  const std::string big(300000, 'x');
  stub.push(http_reply(200, big));
  stub.push(http_reply(200, ""));
  // No length at all: the body runs to the end of the connection.
  stub.push("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end");
  HttpClient client(no_environment());
  // Three sends in script order: 300000 announced bytes, an announced empty body, and a body ended
  // by the connection closing.
  for (const std::string_view expected :
       {std::string_view(big), std::string_view(""), std::string_view("until the end")}) {
    const HttpResponse response =
        client.send({"GET", stub.url() + "/v1/x", std::nullopt, std::nullopt});
    EXPECT_EQ(body_text(response), expected);
  }
}

// The announced length is the room made: no doubling past the body, also
// for bodies of tens of MiB and past the most made ahead of the bytes.
TEST(HttpClientTest, AnAnnouncedBodyGetsExactlyItsRoom) {
  // Sizes run from 100 bytes to 65 MiB plus 7. Requiring capacity to equal size means no spare
  // room is left beyond the body.
  const std::vector<std::size_t> sizes = {100, 70000, std::size_t{40} << 20,
                                          (std::size_t{65} << 20) + 7};
  HttpStub stub;
  for (const std::size_t size : sizes) {
    stub.push(http_reply(200, std::string(size, 'x')));
  }
  HttpClient client(no_environment());
  for (const std::size_t size : sizes) {
    const HttpResponse response =
        client.send({"GET", stub.url() + "/v1/x", std::nullopt, std::nullopt});
    EXPECT_EQ(response.body.size(), size);
    EXPECT_EQ(response.body.capacity(), size);
  }
}

TEST(HttpClientTest, AFalseHugeContentLengthIsAShortReplyNotAHugeAllocation) {
  HttpStub stub;
  // Near the largest length curl reads: room for it would fail the allocation.
  stub.push(
      "HTTP/1.1 200 OK\r\nContent-Length: 9000000000000000000\r\n"
      "Connection: close\r\n\r\nshort");
  HttpClient client(no_environment());
  const ClientError error = error_of<ClientError>([&] {
    client.send({"GET", stub.url() + "/v1/x", std::nullopt, std::nullopt});
  });
  EXPECT_EQ(error.kind(), ClientError::Kind::Unreachable);
}

TEST(HttpClientTest, UnusableAddressesAreUnreachable) {
  HttpStub stub;
  stub.push(http_reply(302, "", {{"Location", "ftp://127.0.0.1/file"}}));
  HttpClient client(no_environment());
  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1/x";
  // Cases in order: no scheme, a bare host name, an unsupported scheme, a file URL, an empty
  // string, a closed port, and a stub redirect to ftp.
  const std::vector<std::string> urls = {
      "127.0.0.1:" + std::to_string(stub.port()) + "/v1/x",
      "localhost/v1/x",
      "ftp://127.0.0.1/v1/x",
      "file:///etc/passwd",
      "",
      closed,
      stub.url() + "/v1/redirected",
  };
  for (const std::string& url : urls) {
    const ClientError error = error_of<ClientError>([&] {
      client.send({"GET", url, std::nullopt, std::nullopt});
    });
    EXPECT_EQ(error.kind(), ClientError::Kind::Unreachable) << url;
    EXPECT_FALSE(error.detail().empty()) << url;
  }
  // Only the redirect reached the stub: nothing guessed a scheme for the bare address.
  EXPECT_EQ(stub.requests().size(), 1u);
}

TEST(HttpClientTest, ARequestGoesThroughTheProxy) {
  HttpStub proxy;
  proxy.push(http_reply(200, "{\"via\":\"proxy\"}"));
  // With HTTP_PROXY set, the proxy receives the absolute origin URL as its target, along with the
  // Authorization header.
  HttpClient client(environment_of({{"HTTP_PROXY", proxy.url()}}));
  // Nothing listens at the origin itself: only the proxy can answer.
  const std::string origin = "http://127.0.0.1:" + std::to_string(closed_port());
  const HttpResponse response =
      client.send({"GET", origin + "/v1/vaults", "Bearer tok", std::nullopt});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(body_text(response), "{\"via\":\"proxy\"}");
  const std::vector<RecordedRequest> requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, origin + "/v1/vaults");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok");

  // The same host listed in NO_PROXY goes direct, and so fails.
  HttpClient direct(environment_of({{"HTTP_PROXY", proxy.url()}, {"NO_PROXY", "127.0.0.1"}}));
  EXPECT_EQ(error_of<ClientError>([&] {
              direct.send({"GET", origin + "/v1/vaults", std::nullopt, std::nullopt});
            }).kind(),
            ClientError::Kind::Unreachable);
  // The direct attempt added no request at the proxy.
  EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST(HttpClientTest, CurlsOwnEnvironmentRulesDoNotApply) {
  HttpStub proxy;
  HttpStub server;
  server.push(http_reply(200, "direct"));
  ::setenv("http_proxy", proxy.url().c_str(), 1);
  ::setenv("ALL_PROXY", proxy.url().c_str(), 1);
  HttpClient client(no_environment());
  const HttpResponse response =
      client.send({"GET", server.url() + "/v1/x", std::nullopt, std::nullopt});
  ::unsetenv("http_proxy");
  ::unsetenv("ALL_PROXY");
  EXPECT_EQ(body_text(response), "direct");
  EXPECT_TRUE(proxy.requests().empty());

  // With our proxy chosen, curl's reading of no_proxy must not send it direct.
  HttpStub via;
  via.push(http_reply(200, "proxied"));
  ::setenv("no_proxy", "*", 1);
  HttpClient proxied(environment_of({{"HTTP_PROXY", via.url()}}));
  const HttpResponse through =
      proxied.send({"GET", server.url() + "/v1/y", std::nullopt, std::nullopt});
  ::unsetenv("no_proxy");
  EXPECT_EQ(body_text(through), "proxied");
  EXPECT_EQ(via.requests().size(), 1u);
}

TEST(HttpClientTest, ContentTypeIsTakenRawFromTheFinalReply) {
  HttpStub stub;
  // The 301's text/html is discarded, and the final reply's value is kept byte for byte, tab
  // included, although its header name is lower case.
  stub.push(http_reply(301, "", {{"Location", "/v1/b"}, {"Content-Type", "text/html"}}));
  stub.push(http_reply(200, "x", {{"content-type", "application/json;\tcharset=utf-16"}}));
  HttpClient client(no_environment());
  const HttpResponse response =
      client.send({"GET", stub.url() + "/v1/a", std::nullopt, std::nullopt});
  EXPECT_EQ(response.content_type, "application/json;\tcharset=utf-16");

  stub.push(http_reply(200, "x"));
  // A final reply with no Content-Type gives an empty optional.
  EXPECT_FALSE(client.send({"GET", stub.url() + "/v1/a", std::nullopt, std::nullopt}).content_type);
}

}  // namespace
}  // namespace corvellan::client
