#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/environment.hpp"
#include "core/bytes.hpp"

namespace corvellan::client {

// Whether `value` can travel as a header value unchanged: it holds no control
// character (C0 or DEL), which could end the header line or start another.
bool fits_in_header(std::string_view value);

struct HttpRequest {
  std::string_view method;
  std::string_view url;
  // The whole value of the authorization header, when there is one.
  std::optional<std::string_view> authorization;
  // Sent as application/json when given.
  std::optional<std::string_view> json_body;
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::optional<std::string> content_type;
  // The bytes as they came, in a string so that text can take the buffer over.
  std::string body;
};

// One HTTP/1.1 client over one curl handle, which keeps the connections for
// reuse. Requests go one at a time; every failure is ClientError Unreachable.
class HttpClient {
 public:
  explicit HttpClient(EnvironmentLookup environment = process_environment);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;

  // Sends the request, following up to 10 redirects, and reads the whole reply.
  HttpResponse send(const HttpRequest& request);

 private:
  friend struct HttpClientAccess;
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

}  // namespace corvellan::client
