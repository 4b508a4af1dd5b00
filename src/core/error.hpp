#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace corvellan::core {

// The fixed texts of CoreError::Kind::Malformed, each stored once.
namespace malformed {
inline constexpr std::string_view kSealedBlobTooShort = "sealed blob too short";
inline constexpr std::string_view kUnknownSealedBlobVersion = "unknown sealed blob version";
inline constexpr std::string_view kWrappedKeyTooShort = "wrapped key too short";
inline constexpr std::string_view kWrappedKeyWrongLength = "wrapped key has wrong length";
inline constexpr std::string_view kPrivateKeyWrongLength = "private key has wrong length";
inline constexpr std::string_view kLowOrderPublicKey = "low-order public key";
}  // namespace malformed

// The one error of the item model and cryptography layer. The case and its
// payload are what code inspects; what() is the text shown to the user.
class CoreError : public std::exception {
 public:
  enum class Kind {
    KeyDerivation,
    Decryption,
    Malformed,
    InvalidTotp,
    InvalidAutoType,
    Json,
  };

  static CoreError key_derivation(std::string text);
  static CoreError decryption();
  // `text` must be one of the constants in namespace `malformed`.
  static CoreError malformed(std::string_view text);
  static CoreError invalid_totp(std::string text);
  static CoreError invalid_auto_type(std::string text);
  // A JSON reader's failure, shown as the reader shows it.
  static CoreError json(JsonError error);

  Kind kind() const noexcept { return kind_; }
  // The owned text of KeyDerivation, InvalidTotp and InvalidAutoType; the
  // constant of Malformed; the JSON error's message of Json; empty for
  // Decryption.
  std::string_view detail() const noexcept;
  // The constant carried by Malformed (empty for the other cases).
  std::string_view malformed_text() const noexcept { return malformed_; }
  // The error carried by Json (nullptr for the other cases).
  const JsonError* json_error() const noexcept { return json_ ? &*json_ : nullptr; }

  const char* what() const noexcept override { return message_.c_str(); }

 private:
  CoreError(Kind kind, std::string text, std::string_view malformed_text);

  Kind kind_;
  std::string text_;
  std::string_view malformed_;
  std::optional<JsonError> json_;
  std::string message_;
};

}  // namespace corvellan::core
