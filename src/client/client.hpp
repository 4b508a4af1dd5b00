#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "client/http.hpp"
#include "client/store.hpp"
#include "core/bytes.hpp"
#include "core/keys.hpp"

namespace corvellan::client {

// The signed-in state. Its keys are wiped when it is destroyed.
struct Session {
  // The server's base address as trim_server_url left it.
  std::string server;
  // The bearer token of the sign-in; none after an offline unlock.
  std::optional<std::string> token;
  core::AccountKeys keys;
  core::DerivedKeys derived;
  bool is_admin = false;
};

// What every server and store operation takes first: the HTTP client, the
// store and, once signed in, the session.
class Client {
 public:
  Client(HttpClient http, Store store);

  HttpClient& http() { return http_; }
  Store& store() { return store_; }
  const Store& store() const { return store_; }

  const Session* session() const { return session_ ? &*session_ : nullptr; }
  // Ends the current session, wiping its keys, before the new one takes its place.
  void set_session(Session session);
  void clear_session() { session_.reset(); }

 private:
  HttpClient http_;
  Store store_;
  std::optional<Session> session_;
};

// A Client without a session whose HTTP client takes its proxies from the
// process environment.
Client build_client(Store store);

// The server address without surrounding Unicode white space and trailing "/".
std::string trim_server_url(std::string_view server);

// Standard Base64 with padding.
std::string base64_standard(core::ByteView bytes);

}  // namespace corvellan::client
