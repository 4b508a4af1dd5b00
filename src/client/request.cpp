/*
 * Sends HTTP requests to the server and turns the replies into JSON values or text, mapping every
 * non-2xx status onto a ClientError kind. reply_text is the shared core. It joins server and path,
 * adds a Bearer authorization header when a token is given, serializes the body as compact JSON,
 * sends through the client's HTTP layer and decodes the body, then returns the text or throws.
 * send_request parses that text, and non-JSON becomes null. session_request and
 * session_request_text take the server and token from the client's current session, and check
 * first that one exists and has a token.
 */
#include "client/request.hpp"

#include <string>
#include <utility>

#include "client/encoding.hpp"
#include "client/error.hpp"
#include "client/http.hpp"
#include "client/unicode_space.hpp"

namespace corvellan::client {
namespace {

// Reply text that is not JSON, such as an empty 204 body, becomes a null value instead of an
// error, so a 2xx reply without JSON still succeeds.
core::JsonValue parse_or_null(std::string_view text) {
  try {
    return core::parse_json(text);
  } catch (const core::JsonError&) {
    return core::JsonValue();
  }
}

// A string "error" member of the reply is the message; otherwise the raw reply text, trimmed of
// Unicode white space, stands in.
std::string server_message(const core::JsonValue& value, std::string_view text) {
  if (const core::JsonValue* error = value.find("error"); error != nullptr && error->is_string()) {
    return error->as_string();
  }
  return std::string(trim_unicode_space(text));
}

}  // namespace

std::string_view method_name(Method method) {
  switch (method) {
    case Method::Get:
      return "GET";
    case Method::Post:
      return "POST";
    case Method::Put:
      return "PUT";
    case Method::Delete:
      return "DELETE";
  }
  // Reached only for a value outside the four enumerators, which the switch does not cover.
  return "GET";
}

namespace {

// Sends one request and gives the reply's text for a 2xx status; every other
// status and every failure to send or read throws its ClientError.
std::string reply_text(Client& client, std::string_view server, Method method,
                       std::string_view path, std::optional<std::string_view> token,
                       std::optional<core::JsonValue> body) {
  // No separator is inserted, so paths must begin with "/"; every caller's path starts with
  // "/v1/".
  const std::string url = std::string(server) + std::string(path);
  std::optional<std::string> authorization;
  if (token) {
    // Only a server's login reply gives tokens; one that would split the
    // header line is never sent.
    if (!fits_in_header(*token)) {
      throw ClientError::unexpected_response();
    }
    authorization = "Bearer " + std::string(*token);
  }
  std::optional<std::string> json;
  if (body) {
    json = core::to_compact_json(*body);
  }
  // Authorization and body start absent and are filled only when present, so a request without a
  // token or body carries neither.
  HttpRequest request{method_name(method), url, std::nullopt, std::nullopt};
  if (authorization) {
    request.authorization = *authorization;
  }
  if (json) {
    request.json_body = *json;
  }
  HttpResponse response = client.http().send(request);

  // The body is decoded before the status is checked so that an error reply's text can feed the
  // server message.
  std::string text = decode_body(std::move(response.body), response.content_type);
  const std::uint16_t status = response.status;
  if (status >= 200 && status <= 299) {
    return text;
  }
  switch (status) {
    case 401:
      // A 401 with a token means the session's token no longer holds; without one it came from
      // prelogin or login, so the credentials were wrong.
      throw token ? ClientError::session_expired() : ClientError::bad_credentials();
    case 403:
      throw ClientError::forbidden();
    case 404:
      throw ClientError::not_found();
    case 409:
      throw ClientError::conflict();
    default:
      // Any other status, e.g. 500, keeps its number and the server's message.
      throw ClientError::server(status, server_message(parse_or_null(text), text));
  }
}

// The session whose token requests go with: Locked without a session,
// Offline without its token.
const Session& signed_in_with_token(const Client& client) {
  const Session* session = client.session();
  if (session == nullptr) {
    throw ClientError::locked();
  }
  if (!session->token) {
    throw ClientError::offline();
  }
  return *session;
}

}  // namespace

core::JsonValue send_request(Client& client, std::string_view server, Method method,
                             std::string_view path, std::optional<std::string_view> token,
                             std::optional<core::JsonValue> body) {
  return parse_or_null(reply_text(client, server, method, path, token, std::move(body)));
}

core::JsonValue session_request(Client& client, Method method, std::string_view path,
                                std::optional<core::JsonValue> body) {
  // A missing session or token throws here, before anything is sent.
  const Session& session = signed_in_with_token(client);
  return send_request(client, session.server, method, path, *session.token, std::move(body));
}

std::string session_request_text(Client& client, Method method, std::string_view path) {
  const Session& session = signed_in_with_token(client);
  // The text is returned unparsed, so the caller reads it in its own way.
  return reply_text(client, session.server, method, path, *session.token, std::nullopt);
}

}  // namespace corvellan::client
