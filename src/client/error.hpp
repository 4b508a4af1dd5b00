#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "client/store_error.hpp"
#include "core/error.hpp"

namespace corvellan::client {

// The one error of the server client and local store. The case and its
// payload are what code inspects; what() is the text shown to the user.
class ClientError : public std::exception {
 public:
  enum class Kind {
    Unreachable,
    BadCredentials,
    SessionExpired,
    InviteRequired,
    Forbidden,
    Locked,
    Offline,
    Conflict,
    NotFound,
    Server,
    UnexpectedResponse,
    Crypto,
    BadImport,
    NotAToken,
    Storage,
  };

  // `detail` is the HTTP client's description of the failure.
  static ClientError unreachable(std::string detail);
  static ClientError bad_credentials();
  static ClientError session_expired();
  static ClientError invite_required();
  static ClientError forbidden();
  static ClientError locked();
  static ClientError offline();
  static ClientError conflict();
  static ClientError not_found();
  static ClientError server(std::uint16_t status, std::string message);
  static ClientError unexpected_response();
  static ClientError crypto(core::CoreError error);
  static ClientError bad_import(std::string text);
  static ClientError not_a_token();
  static ClientError storage(StoreError error);

  Kind kind() const noexcept { return kind_; }
  // The text carried by Unreachable, Server (its message) and BadImport;
  // empty for the other cases.
  const std::string& detail() const noexcept { return detail_; }
  // The status carried by Server; 0 for the other cases.
  std::uint16_t status() const noexcept { return status_; }
  // The error carried by Crypto; null for the other cases.
  const core::CoreError* core_error() const noexcept { return core_ ? &*core_ : nullptr; }
  // The error carried by Storage; null for the other cases.
  const StoreError* store_error() const noexcept { return store_ ? &*store_ : nullptr; }

  const char* what() const noexcept override { return message_.c_str(); }

 private:
  ClientError(Kind kind, std::string message);

  Kind kind_;
  std::string message_;
  std::string detail_;
  std::uint16_t status_ = 0;
  std::optional<core::CoreError> core_;
  std::optional<StoreError> store_;
};

}  // namespace corvellan::client
