/*
 * Pins the message CoreError builds for each kind: a fixed prefix and the detail, or the bare JSON
 * message with its position. It also checks that the detail, the malformed constant and the JSON
 * position stay available apart from that message.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvellan::core {
namespace {

TEST(CoreError, EachCaseShowsItsFixedForm) {
  struct Case {
    CoreError error;
    CoreError::Kind kind;
    std::string message;
  };
  // decryption carries no detail, so its message is the prefix alone. A JSON error appends its
  // line and column instead of a prefix.
  const Case cases[] = {
      {CoreError::key_derivation("salt is too short"), CoreError::Kind::KeyDerivation,
       "key derivation failed: salt is too short"},
      {CoreError::decryption(), CoreError::Kind::Decryption, "decryption failed"},
      {CoreError::malformed(malformed::kLowOrderPublicKey), CoreError::Kind::Malformed,
       "malformed data: low-order public key"},
      {CoreError::invalid_totp("digits must be between 6 and 8"), CoreError::Kind::InvalidTotp,
       "invalid TOTP configuration: digits must be between 6 and 8"},
      {CoreError::invalid_auto_type("x"), CoreError::Kind::InvalidAutoType,
       "invalid auto-type sequence: x"},
      {CoreError::json(JsonError("missing field `name`", 1, 2)), CoreError::Kind::Json,
       "missing field `name` at line 1 column 2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(std::string(c.error.what()), c.message);
  }
}

TEST(CoreError, PayloadsAreKeptApartFromTheMessage) {
  const CoreError malformed_error = CoreError::malformed(malformed::kSealedBlobTooShort);
  // Equal data pointers show that malformed_text refers to the constant's own storage, so it can
  // be compared against the constants.
  EXPECT_EQ(malformed_error.malformed_text().data(), malformed::kSealedBlobTooShort.data());
  EXPECT_EQ(malformed_error.detail(), "sealed blob too short");

  const CoreError kdf = CoreError::key_derivation("time cost is too small");
  EXPECT_EQ(kdf.detail(), "time cost is too small");
  // Only malformed errors carry malformed text, and only JSON errors have a json_error; other
  // kinds give empty text and nullptr.
  EXPECT_TRUE(kdf.malformed_text().empty());

  const CoreError json = CoreError::json(JsonError("expected value", 3, 14));
  EXPECT_EQ(json.detail(), "expected value");
  ASSERT_NE(json.json_error(), nullptr);
  EXPECT_EQ(json.json_error()->line(), 3u);
  EXPECT_EQ(json.json_error()->column(), 14u);
  EXPECT_EQ(kdf.json_error(), nullptr);

  // Without a position nothing is appended.
  const CoreError no_position = CoreError::json(JsonError("invalid type"));
  EXPECT_STREQ(no_position.what(), "invalid type");
}

TEST(CoreError, MalformedConstantsAreTheClosedSet) {
  // Each text appears in its error's message after "malformed data: ", so changing one changes
  // what callers see.
  EXPECT_EQ(malformed::kSealedBlobTooShort, "sealed blob too short");
  EXPECT_EQ(malformed::kUnknownSealedBlobVersion, "unknown sealed blob version");
  EXPECT_EQ(malformed::kWrappedKeyTooShort, "wrapped key too short");
  EXPECT_EQ(malformed::kWrappedKeyWrongLength, "wrapped key has wrong length");
  EXPECT_EQ(malformed::kPrivateKeyWrongLength, "private key has wrong length");
  EXPECT_EQ(malformed::kLowOrderPublicKey, "low-order public key");
}

}  // namespace
}  // namespace corvellan::core
