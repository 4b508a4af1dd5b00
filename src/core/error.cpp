/*
 * Builds CoreError values through named factories that all reach one private constructor, which
 * composes the user-facing message once from the kind and the text. detail() later chooses which
 * stored text callers inspect.
 */
#include "core/error.hpp"

#include <utility>

namespace corvellan::core {

// malformed_ only views its text and does not own it, so the text must outlive the error; the
// constants in namespace malformed do.
CoreError::CoreError(Kind kind, std::string text, std::string_view malformed_text)
    : kind_(kind), text_(std::move(text)), malformed_(malformed_text) {
  switch (kind_) {
    case Kind::KeyDerivation:
      message_ = "key derivation failed: " + text_;
      break;
    case Kind::Decryption:
      message_ = "decryption failed";
      break;
    case Kind::Malformed:
      message_ = "malformed data: ";
      message_ += malformed_;
      break;
    case Kind::InvalidTotp:
      message_ = "invalid TOTP configuration: " + text_;
      break;
    case Kind::InvalidAutoType:
      message_ = "invalid auto-type sequence: " + text_;
      break;
    case Kind::Json:
      // A JSON fault's message is the reader's own text, with no prefix.
      message_ = text_;
      break;
  }
}

CoreError CoreError::key_derivation(std::string text) {
  return CoreError(Kind::KeyDerivation, std::move(text), {});
}

CoreError CoreError::decryption() {
  return CoreError(Kind::Decryption, {}, {});
}

CoreError CoreError::malformed(std::string_view text) {
  return CoreError(Kind::Malformed, {}, text);
}

CoreError CoreError::invalid_totp(std::string text) {
  return CoreError(Kind::InvalidTotp, std::move(text), {});
}

CoreError CoreError::invalid_auto_type(std::string text) {
  return CoreError(Kind::InvalidAutoType, std::move(text), {});
}

CoreError CoreError::json(JsonError error) {
  CoreError out(Kind::Json, error.what(), {});
  // message_ was already built from error.what() before the error is moved in.
  out.json_ = std::move(error);
  return out;
}

std::string_view CoreError::detail() const noexcept {
  // Malformed is checked first, since it carries no JSON error; Decryption holds no text and
  // yields empty.
  if (kind_ == Kind::Malformed) {
    return malformed_;
  }
  if (json_) {
    return json_->message();
  }
  return text_;
}

}  // namespace corvellan::core
