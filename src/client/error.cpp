/*
 * Builds ClientError values through static factories, the only way to make one since the
 * constructor is private. Each factory fixes the kind and composes the user-facing message; some
 * also fill one payload field that the accessors expose, leaving the other fields empty, zero or
 * unset.
 */
#include "client/error.hpp"

#include <utility>

namespace corvellan::client {

ClientError::ClientError(Kind kind, std::string message)
    : kind_(kind), message_(std::move(message)) {}

// The message carries a prefix, while detail_ keeps the bare text for code that inspects it.
ClientError ClientError::unreachable(std::string detail) {
  ClientError error(Kind::Unreachable, "cannot reach the server: " + detail);
  error.detail_ = std::move(detail);
  return error;
}

ClientError ClientError::bad_credentials() {
  return ClientError(Kind::BadCredentials, "wrong email or password");
}

ClientError ClientError::session_expired() {
  return ClientError(Kind::SessionExpired, "your session has expired; sign in again");
}

ClientError ClientError::invite_required() {
  return ClientError(Kind::InviteRequired, "registration needs a valid invite");
}

ClientError ClientError::forbidden() {
  return ClientError(Kind::Forbidden, "you do not have permission to do that");
}

ClientError ClientError::locked() {
  return ClientError(Kind::Locked, "the vault is locked");
}

ClientError ClientError::offline() {
  return ClientError(Kind::Offline, "not available while offline");
}

ClientError ClientError::conflict() {
  return ClientError(Kind::Conflict,
                     "this was changed elsewhere; the latest version has been loaded, try again");
}

ClientError ClientError::not_found() {
  return ClientError(Kind::NotFound, "not found");
}

// Example: server(503, "down") gives what() "server error (503): down", status() 503 and detail()
// "down".
ClientError ClientError::server(std::uint16_t status, std::string message) {
  ClientError error(Kind::Server, "server error (" + std::to_string(status) + "): " + message);
  error.status_ = status;
  error.detail_ = std::move(message);
  return error;
}

ClientError ClientError::unexpected_response() {
  return ClientError(Kind::UnexpectedResponse, "unexpected response from the server");
}

// The text is taken from error.what() before the error is moved into core_.
ClientError ClientError::crypto(core::CoreError error) {
  ClientError result(Kind::Crypto, error.what());
  result.core_ = std::move(error);
  return result;
}

// detail_ holds the text without the "cannot import: " prefix.
ClientError ClientError::bad_import(std::string text) {
  ClientError error(Kind::BadImport, "cannot import: " + text);
  error.detail_ = std::move(text);
  return error;
}

ClientError ClientError::not_a_token() {
  return ClientError(Kind::NotAToken, "that is not a Corvellan API token");
}

// As with crypto(), message() is read before the move into store_.
ClientError ClientError::storage(StoreError error) {
  ClientError result(Kind::Storage, "local storage error: " + error.message());
  result.store_ = std::move(error);
  return result;
}

}  // namespace corvellan::client
