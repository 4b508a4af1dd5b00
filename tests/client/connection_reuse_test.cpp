// Kept-alive connections: a request is written at most once, and the one
// resend is for a pooled connection that could not carry it (its peer had
// closed it, or had sent something out of turn) before anything was written.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/error.hpp"
#include "client/http.hpp"
#include "client/http_internal.hpp"
#include "client/open_sockets.hpp"
#include "client/socket_state.hpp"
#include "http_client_support.hpp"
#include "http_stub.hpp"
#include "support/error_of.hpp"
#include "support/fd.hpp"
#include "test_pki.hpp"

namespace corvellan::client {
namespace {

using support::error_of;
using support::Fd;
using testing::body_text;
using testing::environment_of;
using testing::http_kept_reply;
using testing::http_reply;
using testing::HttpStub;
using testing::loopback_names;
using testing::RecordedRequest;
using testing::TempFolder;
using testing::TestCa;

// Both ends of a TCP connection on the loopback address.
class LoopbackPair {
 public:
  LoopbackPair() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    EXPECT_EQ(::bind(listener_.get(), raw, sizeof address), 0);
    EXPECT_EQ(::listen(listener_.get(), 1), 0);
    EXPECT_EQ(::getsockname(listener_.get(), raw, &length), 0);
    EXPECT_EQ(::connect(client_.get(), raw, sizeof address), 0);
    server_.adopt(::accept(listener_.get(), nullptr, nullptr));
  }

  int client() const { return client_.get(); }
  Fd& server() { return server_; }

 private:
  Fd listener_{::socket(AF_INET, SOCK_STREAM, 0)};
  Fd client_{::socket(AF_INET, SOCK_STREAM, 0)};
  Fd server_;
};

// Waits, up to five seconds, until `events` show on `socket`: what the peer
// did has arrived.
void await(int socket, short events) {
  pollfd state{socket, events, 0};
  ASSERT_EQ(::poll(&state, 1, 5000), 1);
}

void send_text(Fd& to, std::string_view text) {
  ASSERT_EQ(::send(to.get(), text.data(), text.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(text.size()));
}

TEST(CanCarryNextRequest, OnlyAConnectionWithNothingWaitingIsUsableAndTheLookTakesNothing) {
  struct Case {
    std::string name;
    std::function<void(Fd&)> peer;  // what the server's end does
    short arrived;                  // what the peer's doing shows as, once it has arrived
    bool usable;
    std::string left_to_read;
  };
  const std::vector<Case> cases = {
      {"open, silent", [](Fd&) {}, 0, true, ""},
      // A TLS close_notify, an unsolicited 408: the server has spoken out of turn.
      {"open, sent bytes", [](Fd& peer) { send_text(peer, "HTTP/1.1 408"); }, POLLIN, false,
       "HTTP/1.1 408"},
      {"closed", [](Fd& peer) { peer.reset(); }, POLLRDHUP, false, ""},
      {"sent bytes, then closed",
       [](Fd& peer) {
         send_text(peer, "late");
         peer.reset();
       },
       POLLRDHUP, false, "late"},
      {"shut its side down", [](Fd& peer) { ::shutdown(peer.get(), SHUT_WR); }, POLLRDHUP, false,
       ""},
      {"reset",
       [](Fd& peer) {
         const linger abort_on_close{1, 0};
         ::setsockopt(peer.get(), SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
         peer.reset();
       },
       POLLRDHUP, false, ""},
  };
  for (const Case& c : cases) {
    LoopbackPair pair;
    c.peer(pair.server());
    if (c.arrived != 0) {
      await(pair.client(), c.arrived);
    }
    EXPECT_EQ(can_carry_next_request(pair.client()), c.usable) << c.name;
    // Asked twice, the same answer: the look takes nothing off the socket.
    EXPECT_EQ(can_carry_next_request(pair.client()), c.usable) << c.name;
    std::string left(64, '\0');
    const ssize_t read = ::recv(pair.client(), left.data(), left.size(), MSG_DONTWAIT);
    left.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
    EXPECT_EQ(left, c.left_to_read) << c.name;
  }
}

Endpoint ipv4(const char* address, int port) {
  const std::optional<Endpoint> end = endpoint_of(address, port);
  EXPECT_TRUE(end.has_value()) << address;
  return end.value_or(Endpoint{});
}

TEST(SocketEnds, AreTheAddressesAndPortsOfBothEnds) {
  LoopbackPair pair;
  sockaddr_in local{};
  sockaddr_in remote{};
  socklen_t length = sizeof local;
  ASSERT_EQ(::getsockname(pair.client(), reinterpret_cast<sockaddr*>(&local), &length), 0);
  length = sizeof remote;
  ASSERT_EQ(::getpeername(pair.client(), reinterpret_cast<sockaddr*>(&remote), &length), 0);
  EXPECT_EQ(ends_of(pair.client()), (SocketEnds{ipv4("127.0.0.1", ntohs(local.sin_port)),
                                                ipv4("127.0.0.1", ntohs(remote.sin_port))}));
  EXPECT_EQ(ends_of(-1), std::nullopt);
  const Fd unconnected(::socket(AF_INET, SOCK_STREAM, 0));
  EXPECT_EQ(ends_of(unconnected.get()), std::nullopt);

  EXPECT_NE(ipv4("127.0.0.1", 80), ipv4("127.0.0.2", 80));
  EXPECT_NE(ipv4("127.0.0.1", 80), ipv4("127.0.0.1", 81));
  EXPECT_EQ(endpoint_of("::1", 80), endpoint_of("0:0:0:0:0:0:0:1", 80));
  EXPECT_NE(endpoint_of("::1", 80), std::nullopt);
  EXPECT_EQ(endpoint_of("localhost", 80), std::nullopt);
  EXPECT_EQ(endpoint_of("", 80), std::nullopt);
}

// Makes `listener` listen on `address` at `port` (0: any free one).
void listen_on(const Fd& listener, const char* address, std::uint16_t port) {
  const int on = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_port = htons(port);
  EXPECT_EQ(::inet_pton(AF_INET, address, &bound.sin_addr), 1);
  EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0)
      << address << ":" << port;
  EXPECT_EQ(::listen(listener.get(), 1), 0);
}

std::uint16_t port_of(int socket) {
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  EXPECT_EQ(::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length), 0);
  return ntohs(bound.sin_port);
}

// Two connections to different addresses on one remote port that got the
// same local port, as a narrow local port range or a proxy beside direct
// hosts can give: only both addresses tell them apart.
TEST(OpenSockets, FindsAConnectionByBothAddressesAndBothPorts) {
  const Fd first_server(::socket(AF_INET, SOCK_STREAM, 0));
  listen_on(first_server, "127.0.0.1", 0);
  const std::uint16_t remote_port = port_of(first_server.get());
  const Fd second_server(::socket(AF_INET, SOCK_STREAM, 0));
  listen_on(second_server, "127.0.0.2", remote_port);
  OpenSockets sockets;
  std::uint16_t local_port = 0;
  std::vector<int> opened;
  for (const char* remote : {"127.0.0.1", "127.0.0.2"}) {
    const int socket = sockets.open(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(socket, 0);
    opened.push_back(socket);
    const int on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(local_port);
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    local_port = port_of(socket);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(remote_port);
    ASSERT_EQ(::inet_pton(AF_INET, remote, &server.sin_addr), 1);
    ASSERT_EQ(::connect(socket, reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
  }
  const Endpoint local = ipv4("127.0.0.1", local_port);
  EXPECT_EQ(sockets.find({local, ipv4("127.0.0.1", remote_port)}), opened[0]);
  EXPECT_EQ(sockets.find({local, ipv4("127.0.0.2", remote_port)}), opened[1]);
  EXPECT_EQ(sockets.find({local, ipv4("127.0.0.3", remote_port)}), std::nullopt);
  // Closed through the list, a socket is no longer found.
  EXPECT_EQ(sockets.close(opened[1]), 0);
  EXPECT_EQ(sockets.find({local, ipv4("127.0.0.2", remote_port)}), std::nullopt);
  EXPECT_EQ(sockets.close(opened[0]), 0);
}

// The same over plain HTTP and over TLS.
class ConnectionReuse : public ::testing::TestWithParam<bool> {
 protected:
  bool tls() const { return GetParam(); }

  HttpStub& stub() { return stub_; }
  HttpClient& client() { return client_; }

  HttpResponse get(std::string_view path) {
    const std::string url = stub_.url() + std::string(path);
    return client_.send({"GET", url, std::nullopt, std::nullopt});
  }

 private:
  TestCa ca_{"corvellan test CA"};
  TempFolder folder_;
  std::string ca_file_ = folder_.write("ca.pem", ca_.certificate_pem()).string();
  HttpStub stub_ = tls() ? HttpStub(ca_.issue(loopback_names())) : HttpStub();
  HttpClient client_{environment_of({{"SSL_CERT_FILE", ca_file_}})};
};

using Arrivals = std::vector<std::pair<std::string, std::size_t>>;

// Which connection carried each request, in the order they came.
Arrivals arrivals(const HttpStub& stub) {
  Arrivals seen;
  for (const RecordedRequest& request : stub.requests()) {
    seen.emplace_back(request.target, request.connection);
  }
  return seen;
}

TEST_P(ConnectionReuse, AnOpenConnectionIsUsedAgain) {
  stub().push_kept(http_kept_reply(200, "first"));
  stub().push(http_reply(200, "second"));
  EXPECT_EQ(body_text(get("/v1/a")), "first");
  EXPECT_EQ(body_text(get("/v1/b")), "second");
  EXPECT_EQ(arrivals(stub()), (Arrivals{{"/v1/a", 1}, {"/v1/b", 1}}));
}

// The server closes the kept connection in the last moment before the write,
// after curl's own check that it is alive: the request goes once, on a fresh
// connection, and succeeds. The dead one is gone; the fresh one is kept.
TEST_P(ConnectionReuse, APooledConnectionClosedBeforeTheWriteIsReplacedOnce) {
  stub().push_kept(http_kept_reply(200, "first"));
  stub().push_kept(http_kept_reply(200, "second"));
  stub().push(http_reply(200, "third"));
  EXPECT_EQ(body_text(get("/v1/a")), "first");
  int looks = 0;
  HttpClientAccess::before_reuse(client(), [&](int socket) {
    if (++looks == 1) {
      stub().close_kept();
      await(socket, POLLRDHUP);
    }
  });
  const HttpResponse second = get("/v1/b");
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(body_text(second), "second");
  EXPECT_EQ(body_text(get("/v1/c")), "third");
  EXPECT_EQ(looks, 2);
  EXPECT_EQ(arrivals(stub()), (Arrivals{{"/v1/a", 1}, {"/v1/b", 2}, {"/v1/c", 2}}));
}

// The server reads the request and closes without a reply: it may have acted
// on it, so the request is not sent again, and no connection is opened for a
// resend that would be refused. The next request is the next connection.
TEST_P(ConnectionReuse, ARequestWrittenOnAConnectionThatClosesUnansweredIsNotSentAgain) {
  stub().push_kept(http_kept_reply(200, "first"));
  stub().push("");
  stub().push(http_reply(200, "third"));
  EXPECT_EQ(body_text(get("/v1/a")), "first");
  const ClientError error = error_of<ClientError>([&] { get("/v1/b"); });
  EXPECT_EQ(error.kind(), ClientError::Kind::Unreachable);
  EXPECT_EQ(error.detail(), "the connection closed before the server replied");
  EXPECT_EQ(body_text(get("/v1/c")), "third");
  EXPECT_EQ(arrivals(stub()), (Arrivals{{"/v1/a", 1}, {"/v1/b", 1}, {"/v1/c", 2}}));
  EXPECT_EQ(stub().connections(), 2u);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, ConnectionReuse, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                           return param_info.param ? "Tls" : "Plain";
                         });

}  // namespace
}  // namespace corvellan::client
