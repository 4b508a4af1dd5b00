#pragma once

#include <exception>
#include <string>
#include <utility>

namespace corvellan::client {

// The failure of a Store operation: either SQLite reported it (its extended
// result code and the connection's message), or a stored row did not read
// into its record (code 0 and a text naming the column).
class StoreError : public std::exception {
 public:
  enum class Kind { Sqlite, Conversion };

  static StoreError sqlite(int extended_code, std::string message) {
    return StoreError(Kind::Sqlite, extended_code, std::move(message));
  }
  static StoreError conversion(std::string message) {
    return StoreError(Kind::Conversion, 0, std::move(message));
  }

  Kind kind() const noexcept { return kind_; }
  // SQLite's extended result code; 0 for a conversion error.
  int code() const noexcept { return code_; }
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  StoreError(Kind kind, int code, std::string message)
      : kind_(kind), code_(code), message_(std::move(message)) {}

  Kind kind_;
  int code_;
  std::string message_;
};

}  // namespace corvellan::client
