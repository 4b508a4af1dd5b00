#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace corvellan::client::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One request as the stub received it.
struct RecordedRequest {
  std::string raw;  // request line, headers and body, byte for byte
  std::string method;
  std::string target;  // as on the request line: absolute when sent to a proxy
  Headers headers;
  std::string body;

  // The value of the first header of that name (any case), or none.
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
};

// A complete HTTP/1.1 reply with Content-Length and "Connection: close".
std::string http_reply(int status, std::string_view body, const Headers& headers = {});

// A loopback HTTP server on its own thread: it serves the scripted replies in
// order, one connection per request, and records each request. Without a
// scripted reply left it answers 500.
class HttpStub {
 public:
  HttpStub();
  ~HttpStub();
  HttpStub(const HttpStub&) = delete;
  HttpStub& operator=(const HttpStub&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string url() const;

  void push(std::string raw_reply);
  std::vector<RecordedRequest> requests() const;

 private:
  void serve();
  void answer(int connection);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::deque<std::string> replies_;
  std::vector<RecordedRequest> requests_;
  std::thread thread_;
};

// A loopback port on which nothing listens.
std::uint16_t closed_port();

}  // namespace corvellan::client::testing
