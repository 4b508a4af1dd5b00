// The request layer over TLS: which certificates it trusts, which it refuses,
// and that it never leaves TLS on a redirect.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "client/error.hpp"
#include "client/http.hpp"
#include "http_client_support.hpp"
#include "http_stub.hpp"
#include "support/error_of.hpp"
#include "test_pki.hpp"

namespace corvellan::client {
namespace {

using support::error_of;
using testing::body_text;
using testing::closed_port;
using testing::environment_of;
using testing::http_reply;
using testing::HttpStub;
using testing::loopback_names;
using testing::RecordedRequest;
using testing::self_signed;
using testing::TempFolder;
using testing::TestCa;
using testing::TlsIdentity;
using testing::Validity;

// A test CA, written as a file and as a hashed folder as OpenSSL reads them.
struct TrustedCa {
  // Members initialize in declaration order: file and dir read ca and folder, so both must stay
  // declared after them.
  TestCa ca{"corvellan test CA"};
  TempFolder folder;
  std::string file = folder.write("ca.pem", ca.certificate_pem()).string();
  std::string dir = make_hashed_folder();

  // OpenSSL finds a CA in a folder by a file named <subject hash>.0; the subfolder is created
  // first because write does not create folders.
  std::string make_hashed_folder() const {
    const std::filesystem::path hashed = folder.path() / "hashed";
    std::filesystem::create_directory(hashed);
    folder.write("hashed/" + ca.subject_hash() + ".0", ca.certificate_pem());
    return hashed.string();
  }
};

// Tests check this body arrives only once the server is trusted, and never reaches an untrusted
// one.
constexpr std::string_view kLoginBody = R"({"auth_key":"c2VjcmV0","email":"a@example.test"})";

// A request carrying a secret; `url` must outlive it.
HttpRequest login_at(const std::string& url) {
  return {"POST", url, std::nullopt, kLoginBody};
}

// Every way of naming the CA must let requests through, to both host forms the certificate lists.
TEST(TlsTest, TheCaNamedBySslCertFileOrSslCertDirIsTrusted) {
  const TrustedCa trusted;
  const TlsIdentity identity = trusted.ca.issue(loopback_names());
  const std::vector<std::map<std::string, std::string>> environments = {
      {{"SSL_CERT_FILE", trusted.file}},
      {{"SSL_CERT_DIR", trusted.dir}},
      // A list of folders, as OpenSSL reads it, the first one missing.
      {{"SSL_CERT_DIR", trusted.folder.path().string() + "/missing:" + trusted.dir}},
      // An empty value names no source; the other one still counts.
      {{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", trusted.dir}},
      {{"SSL_CERT_FILE", trusted.file}, {"SSL_CERT_DIR", ""}},
  };
  // A fresh stub and client per environment, so requests() holds exactly the two sends of that
  // round.
  for (const auto& variables : environments) {
    HttpStub stub(identity);
    HttpClient client(environment_of(variables));
    for (const std::string_view host : {"127.0.0.1", "localhost"}) {
      stub.push(http_reply(200, "{\"over\":\"tls\"}"));
      const std::string url = stub.url(host) + "/v1/login";
      const HttpResponse response = client.send(login_at(url));
      EXPECT_EQ(response.status, 200) << host;
      EXPECT_EQ(body_text(response), "{\"over\":\"tls\"}") << host;
    }
    const std::vector<RecordedRequest> requests = stub.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].body, kLoginBody);
    // No refusals means both handshakes completed.
    EXPECT_TRUE(stub.refusals().empty());
  }
}

// The system store lacks the test CA, so verification fails before any HTTP request reaches the
// stub.
TEST(TlsTest, WithoutTheVariablesOnlyTheSystemStoreIsTrusted) {
  const TrustedCa trusted;
  HttpStub stub(trusted.ca.issue(loopback_names()));
  stub.push(http_reply(200, "{}"));
  HttpClient client(environment_of({}));
  const std::string url = stub.url() + "/v1/login";
  const ClientError error = error_of<ClientError>([&] { client.send(login_at(url)); });
  EXPECT_EQ(error.kind(), ClientError::Kind::Unreachable);
  EXPECT_NE(error.detail().find("unable to get local issuer certificate"), std::string::npos)
      << error.detail();
  EXPECT_TRUE(stub.requests().empty());
  EXPECT_EQ(stub.await_refusals(1).size(), 1u);
}

// Every case must fail with Unreachable while the stub records no request, proving the login body
// never left the client.
TEST(TlsTest, CertificatesThatDoNotProveTheServerAreRefusedBeforeAnythingIsSent) {
  const TrustedCa trusted;
  const TestCa unknown("corvellan unknown CA");
  struct Case {
    std::string name;
    TlsIdentity identity;
    std::string host;
    std::map<std::string, std::string> environment;
    std::string detail;  // a part of curl's description
  };
  const std::map<std::string, std::string> by_file = {{"SSL_CERT_FILE", trusted.file}};
  const std::map<std::string, std::string> by_dir = {{"SSL_CERT_DIR", trusted.dir}};
  const std::vector<Case> cases = {
      {"self-signed", self_signed(loopback_names()), "127.0.0.1", by_file, "self-signed"},
      {"another host name", trusted.ca.issue({"DNS:other.example.test"}), "localhost", by_file,
       "subject name"},
      {"a name for the address", trusted.ca.issue({"DNS:localhost"}), "127.0.0.1", by_dir,
       "subject name"},
      {"expired",
       trusted.ca.issue(loopback_names(), {-std::chrono::hours(48), -std::chrono::hours(24)}),
       "localhost", by_file, "expired"},
      {"not yet valid",
       trusted.ca.issue(loopback_names(), {std::chrono::hours(24), std::chrono::hours(48)}),
       "localhost", by_dir, "not yet valid"},
      {"an unknown CA", unknown.issue(loopback_names()), "localhost", by_file,
       "unable to get local issuer certificate"},
      {"an unknown CA, folder", unknown.issue(loopback_names()), "127.0.0.1", by_dir,
       "unable to get local issuer certificate"},
      {"a CA file that is missing",
       trusted.ca.issue(loopback_names()),
       "localhost",
       {{"SSL_CERT_FILE", trusted.folder.path().string() + "/missing.pem"}},
       "missing.pem"},
  };
  // A new stub and client per case, so a queued reply or a recorded request never leaks into the
  // next case.
  for (const Case& c : cases) {
    HttpStub stub(c.identity);
    stub.push(http_reply(200, "{}"));
    HttpClient client(environment_of(c.environment));
    const std::string url = stub.url(c.host) + "/v1/login";
    const ClientError error = error_of<ClientError>([&] { client.send(login_at(url)); });
    EXPECT_EQ(error.kind(), ClientError::Kind::Unreachable) << c.name;
    EXPECT_NE(error.detail().find(c.detail), std::string::npos) << c.name << ": " << error.detail();
    EXPECT_TRUE(stub.requests().empty()) << c.name;
  }
}

// The client speaks TLS to a plain HTTP server; the pushed 400 reply is never sent, and the stub
// records the handshake as a refusal.
TEST(TlsTest, APlainHttpServerOnAnHttpsAddressIsRefused) {
  const TrustedCa trusted;
  HttpStub plain;
  plain.push(http_reply(400, "plain HTTP here"));
  HttpClient client(environment_of({{"SSL_CERT_FILE", trusted.file}}));
  // Built by hand because plain.url() would give an http URL.
  const std::string url = "https://127.0.0.1:" + std::to_string(plain.port()) + "/v1/login";
  const ClientError error = error_of<ClientError>([&] { client.send(login_at(url)); });
  EXPECT_EQ(error.kind(), ClientError::Kind::Unreachable);
  EXPECT_NE(error.detail().find("wrong version number"), std::string::npos) << error.detail();
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_EQ(plain.refusals(), std::vector<std::string>{"TLS handshake on plain HTTP"});
}

TEST(TlsTest, ARedirectFromHttpsToHttpIsNeverFollowed) {
  const TrustedCa trusted;
  HttpStub secure(trusted.ca.issue(loopback_names()));
  HttpStub plain;
  HttpClient client(environment_of({{"SSL_CERT_FILE", trusted.file}}));
  // Each status sends one request to secure and none to plain, and the Authorization header shows
  // that credentials stay on TLS.
  for (const int status : {301, 302, 303, 307, 308}) {
    secure.push(http_reply(status, "", {{"Location", plain.url() + "/v1/login"}}));
    const std::string url = secure.url() + "/v1/login";
    HttpRequest request = login_at(url);
    request.authorization = "Bearer tok";
    const ClientError error = error_of<ClientError>([&] { client.send(request); });
    EXPECT_EQ(error.kind(), ClientError::Kind::Unreachable) << status;
    EXPECT_EQ(error.detail(), "refused to follow a redirect from https to http") << status;
  }
  // A scheme-relative Location keeps https, so it is followed.
  const std::string host_and_port = secure.url().substr(std::string_view("https:").size());
  secure.push(http_reply(307, "", {{"Location", host_and_port + "/v1/again"}}));
  secure.push(http_reply(200, "{}"));
  const std::string url = secure.url() + "/v1/login";
  EXPECT_EQ(client.send(login_at(url)).status, 200);

  EXPECT_TRUE(plain.requests().empty());
  EXPECT_TRUE(plain.refusals().empty());
  const std::vector<RecordedRequest> requests = secure.requests();
  // Seven = five refused redirects, the 307, and the followed /v1/again; the 307 kept the POST
  // body.
  ASSERT_EQ(requests.size(), 7u);
  EXPECT_EQ(requests[6].target, "/v1/again");
  EXPECT_EQ(requests[6].body, kLoginBody);
}

// plain → first (over localhost, via 308) → second (via 307); both codes keep method and body, so
// the login body reaches the end.
TEST(TlsTest, RedirectsBetweenHttpsServersAndFromHttpToHttpsAreFollowed) {
  const TrustedCa trusted;
  const TlsIdentity identity = trusted.ca.issue(loopback_names());
  HttpStub first(identity);
  HttpStub second(identity);
  HttpStub plain;
  plain.push(http_reply(308, "", {{"Location", first.url("localhost") + "/v1/a"}}));
  first.push(http_reply(307, "", {{"Location", second.url() + "/v1/b"}}));
  second.push(http_reply(200, "{\"at\":\"second\"}"));
  HttpClient client(environment_of({{"SSL_CERT_DIR", trusted.dir}}));
  const std::string url = plain.url() + "/v1/login";
  const HttpResponse response = client.send(login_at(url));
  EXPECT_EQ(body_text(response), "{\"at\":\"second\"}");
  ASSERT_EQ(second.requests().size(), 1u);
  EXPECT_EQ(second.requests()[0].body, kLoginBody);
}

// The proxy's certificate is checked against the same CA settings as an origin server: trusted
// with SSL_CERT_FILE, refused without.
TEST(TlsTest, AnHttpsProxyIsCheckedWithTheSameCertificates) {
  const TrustedCa trusted;
  HttpStub proxy(trusted.ca.issue(loopback_names()));
  proxy.push(http_reply(200, "{\"via\":\"proxy\"}"));
  // Nothing listens at the origin: only the proxy can answer.
  const std::string origin = "http://127.0.0.1:" + std::to_string(closed_port());
  HttpClient trusting(
      environment_of({{"HTTP_PROXY", proxy.url("localhost")}, {"SSL_CERT_FILE", trusted.file}}));
  const std::string url = origin + "/v1/login";
  EXPECT_EQ(body_text(trusting.send(login_at(url))), "{\"via\":\"proxy\"}");
  ASSERT_EQ(proxy.requests().size(), 1u);
  // A proxy receives the absolute origin URL as its target.
  EXPECT_EQ(proxy.requests()[0].target, origin + "/v1/login");

  HttpClient distrusting(environment_of({{"HTTP_PROXY", proxy.url("localhost")}}));
  EXPECT_EQ(error_of<ClientError>([&] { distrusting.send(login_at(url)); }).kind(),
            ClientError::Kind::Unreachable);
  // Still one: the distrusting client failed the handshake and sent no request.
  EXPECT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.await_refusals(1).size(), 1u);
}

}  // namespace
}  // namespace corvellan::client
