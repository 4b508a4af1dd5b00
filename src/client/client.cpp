/*
 * Builds Client objects and holds small helpers for server addresses and Base64. A Client pairs an
 * HTTP client and a store with an optional session that set_session replaces.
 */
#include "client/client.hpp"

#include <string>
#include <utility>

#include "client/environment.hpp"
#include "client/unicode_space.hpp"
#include "core/base64.hpp"

namespace corvellan::client {

Client::Client(HttpClient http, Store store) : http_(std::move(http)), store_(std::move(store)) {}

void Client::set_session(Session session) {
  // The old session is destroyed first, which wipes its keys, before the new one is built in
  // place.
  session_.reset();
  session_.emplace(std::move(session));
}

Client build_client(Store store) {
  return Client(HttpClient(process_environment), std::move(store));
}

std::string trim_server_url(std::string_view server) {
  std::string_view trimmed = trim_unicode_space(server);
  while (!trimmed.empty() && trimmed.back() == '/') {
    trimmed.remove_suffix(1);
  }
  return std::string(trimmed);
}

std::string base64_standard(core::ByteView bytes) {
  return core::base64_encode(bytes);
}

}  // namespace corvellan::client
