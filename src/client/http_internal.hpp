#pragma once

// A look inside the HTTP client for tests that must act at one exact moment of
// a request; nothing else includes this.

#include <functional>

#include "client/http.hpp"

namespace corvellan::client {

struct HttpClientAccess {
  // `hook` is called with the socket of a pooled connection right before a
  // request is written on it, ahead of the client's own look at that socket.
  static void before_reuse(HttpClient& client, std::function<void(int socket)> hook);
};

}  // namespace corvellan::client
