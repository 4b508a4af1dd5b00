#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <openssl/types.h>

#include "test_pki.hpp"

namespace corvellan::client::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One request as the stub received it.
struct RecordedRequest {
  std::string raw;  // request line, headers and body, byte for byte
  std::string method;
  std::string target;  // as on the request line: absolute when sent to a proxy
  Headers headers;
  std::string body;
  std::size_t connection = 0;  // which accepted connection carried it, from 1

  // The value of the first header of that name (any case), or none.
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
};

// A complete HTTP/1.1 reply with Content-Length and "Connection: close".
std::string http_reply(int status, std::string_view body, const Headers& headers = {});
// The same without "Connection: close", for push_kept.
std::string http_kept_reply(int status, std::string_view body);

struct TlsContextFree {
  void operator()(SSL_CTX* context) const;
};

// A loopback HTTP server on its own thread: it serves the scripted replies in
// order and records each request. A connection carries one request, unless its
// reply was pushed as kept: then the next request may come on it. Without a
// scripted reply left it answers 500.
//
// Given a certificate it speaks HTTPS; a connection whose TLS handshake fails
// is refused. Without one, a connection that opens with a TLS handshake is
// refused too, and answered at once with the next scripted reply, as a plain
// HTTP server answers a request line it cannot read.
class HttpStub {
 public:
  HttpStub();
  explicit HttpStub(const TlsIdentity& tls);
  ~HttpStub();
  HttpStub(const HttpStub&) = delete;
  HttpStub& operator=(const HttpStub&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>", or https with a certificate.
  std::string url() const;
  // The same with another host name for the loopback address.
  std::string url(std::string_view host) const;

  void push(std::string raw_reply);
  // A reply after which the connection stays open for the next request, until
  // close_kept(). Its text should not say "Connection: close".
  void push_kept(std::string raw_reply);
  // Closes the connection kept open, at once, both ways.
  void close_kept();
  // How many connections were accepted.
  std::size_t connections() const;
  std::vector<RecordedRequest> requests() const;
  // Why each refused connection was refused, oldest first.
  std::vector<std::string> refusals() const;
  // The same, once there are `count` of them or 5 seconds have passed: a
  // client may give up on a handshake before the stub has seen it fail.
  std::vector<std::string> await_refusals(std::size_t count) const;

 private:
  void start();
  void serve();
  struct Scripted {
    std::string raw;
    bool keep_open = false;
  };

  void answer(int connection, std::size_t number);
  void refuse(std::string reason);
  Scripted next_reply();

  std::unique_ptr<SSL_CTX, TlsContextFree> tls_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable refused_;
  std::deque<Scripted> replies_;
  std::size_t connections_ = 0;
  int kept_ = -1;  // the connection waiting for its next request
  std::vector<RecordedRequest> requests_;
  std::vector<std::string> refusals_;
  std::thread thread_;
};

// A loopback port on which nothing listens.
std::uint16_t closed_port();

}  // namespace corvellan::client::testing
