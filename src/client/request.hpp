#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "client/client.hpp"
#include "core/json.hpp"

namespace corvellan::client {

enum class Method { Get, Post, Put, Delete };

// "GET", "POST", "PUT" or "DELETE".
std::string_view method_name(Method method);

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

// session_request without a body for a reply that the caller reads itself:
// the body's text for a 2xx status, the same errors for every other.
std::string session_request_text(Client& client, Method method, std::string_view path);

}  // namespace corvellan::client
