#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "client/http.hpp"
#include "client/store.hpp"
#include "core/bytes.hpp"
#include "core/json.hpp"
#include "core/keys.hpp"

namespace corvellan::client {

enum class Method { Get, Post, Put, Delete };

// "GET", "POST", "PUT" or "DELETE".
std::string_view method_name(Method method);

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

// Sends one request to `server` + `path` and gives the reply's JSON value
// (null when the body is no JSON) for a 2xx status; every other status and
// every failure to send or read throws ClientError.
core::JsonValue send_request(Client& client, std::string_view server, Method method,
                             std::string_view path, std::optional<std::string_view> token,
                             std::optional<core::JsonValue> body = std::nullopt);

// send_request on behalf of the signed-in account: Locked without a session,
// Offline without its token; nothing is sent then.
core::JsonValue session_request(Client& client, Method method, std::string_view path,
                                std::optional<core::JsonValue> body = std::nullopt);

// The server address without surrounding Unicode white space and trailing "/".
std::string trim_server_url(std::string_view server);

// Standard Base64 with padding.
std::string base64_standard(core::ByteView bytes);

}  // namespace corvellan::client
