/*
 * Tests TOTP code generation against known codes for the SHA1, SHA256 and SHA512 variants. It also
 * checks truncation to 6 or 7 digits, the order in which bad settings are reported, the step and
 * seconds-left calculation from a clock time, and keys of any length.
 */
#include "core/totp.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace corvellan::core {
namespace {

Bytes text_bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// Each algorithm gets an ASCII digit seed of 20, 32 or 64 bytes, and the period defaults to 30
// seconds.
TotpConfig config_of(TotpAlgorithm algorithm, std::uint32_t digits, std::uint64_t period = 30) {
  std::string seed;
  switch (algorithm) {
    case TotpAlgorithm::SHA1:
      seed = "12345678901234567890";
      break;
    case TotpAlgorithm::SHA256:
      seed = "12345678901234567890123456789012";
      break;
    case TotpAlgorithm::SHA512:
      seed = "1234567890123456789012345678901234567890123456789012345678901234";
      break;
  }
  return TotpConfig{text_bytes(seed), algorithm, digits, period};
}

// Returns the message of the CoreError that f throws and checks that its kind is InvalidTotp. It
// returns "no error" if nothing is thrown, and lets errors of other types propagate.
std::string invalid_totp_text(const auto& f) {
  try {
    f();
  } catch (const CoreError& error) {
    EXPECT_EQ(error.kind(), CoreError::Kind::InvalidTotp);
    return error.what();
  }
  return "no error";
}

TEST(Totp, Rfc6238AppendixB) {
  struct Case {
    std::uint64_t time;
    const char* sha1;
    const char* sha256;
    const char* sha512;
  };
  // Times are in seconds since the epoch, and each row holds the expected 8-digit code for each
  // algorithm.
  const Case cases[] = {
      {59, "94287082", "46119246", "90693936"},
      {1111111109, "07081804", "68084774", "25091201"},
      {1111111111, "14050471", "67062674", "99943326"},
      {1234567890, "89005924", "91819424", "93441116"},
      {2000000000, "69279037", "90698825", "38618901"},
      {20000000000, "65353130", "77737706", "47863826"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(totp_code(config_of(TotpAlgorithm::SHA1, 8), c.time), c.sha1) << c.time;
    EXPECT_EQ(totp_code(config_of(TotpAlgorithm::SHA256, 8), c.time), c.sha256) << c.time;
    EXPECT_EQ(totp_code(config_of(TotpAlgorithm::SHA512, 8), c.time), c.sha512) << c.time;
  }
}

TEST(Totp, DigitsAreTheLowDecimalPlacesPaddedWithZeros) {
  // 07081804 at 8 digits: 7 digits keeps the low seven, 6 the low six.
  EXPECT_EQ(totp_code(config_of(TotpAlgorithm::SHA1, 7), 1111111109), "7081804");
  // The leading zero of 081804 is kept, so the code stays a fixed-width string.
  EXPECT_EQ(totp_code(config_of(TotpAlgorithm::SHA1, 6), 1111111109), "081804");
  EXPECT_EQ(totp_code(config_of(TotpAlgorithm::SHA1, 6), 59), "287082");
}

// When both digits and period are bad, only the digits message appears.
TEST(Totp, SettingsAreCheckedDigitsFirst) {
  const std::vector<std::pair<TotpConfig, std::string>> cases = {
      {config_of(TotpAlgorithm::SHA1, 5), "digits must be between 6 and 8"},
      {config_of(TotpAlgorithm::SHA1, 9), "digits must be between 6 and 8"},
      {config_of(TotpAlgorithm::SHA1, 0, 0), "digits must be between 6 and 8"},
      {config_of(TotpAlgorithm::SHA1, 9, 0), "digits must be between 6 and 8"},
      {config_of(TotpAlgorithm::SHA1, 6, 0), "period must be positive"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invalid_totp_text([&] { totp_code(c.first, 100); }),
              "invalid TOTP configuration: " + c.second);
  }
}

TEST(Totp, CounterAndSecondsLeftFollowThePeriod) {
  const TotpConfig config = config_of(TotpAlgorithm::SHA1, 8);
  using std::chrono::seconds;
  using std::chrono::system_clock;
  // Turns whole seconds since the epoch into a system_clock time point for totp_code_at.
  auto at = [&](std::int64_t t) {
    return totp_code_at(config, system_clock::time_point(seconds(t)));
  };

  // 59 lies in step 1 with one second left, 60 starts step 2.
  EXPECT_EQ(at(59).code, totp_code(config, 30));
  // seconds_left is period minus t mod period: 59 gives 30 - 29 = 1, and 60 gives 30 - 0 = 30.
  EXPECT_EQ(at(59).seconds_left, 1u);
  // Times 60 and 89 both fall in step 60 / 30 = 89 / 30 = 2, so they share a code.
  EXPECT_EQ(at(60).code, totp_code(config, 89));
  EXPECT_NE(at(60).code, at(59).code);
  EXPECT_EQ(at(60).seconds_left, 30u);
  EXPECT_EQ(at(0).seconds_left, 30u);
  // Times 0 and 29 both fall in step 0.
  EXPECT_EQ(at(0).code, totp_code(config, 29));

  // The fraction of a second is dropped.
  const auto almost_60 = system_clock::time_point(seconds(60)) - std::chrono::milliseconds(1);
  // 59.999 seconds truncates to 59, so one second is left rather than a fraction.
  EXPECT_EQ(totp_code_at(config, almost_60).seconds_left, 1u);

  // Uses the real clock, so only the code length and the range of seconds_left can be checked.
  const TotpNow now = totp_code_now(config);
  EXPECT_EQ(now.code.size(), 8u);
  EXPECT_GE(now.seconds_left, 1u);
  EXPECT_LE(now.seconds_left, 30u);
}

TEST(Totp, ClockBeforeTheEpochIsReportedBeforeTheSettings) {
  using std::chrono::system_clock;
  const auto before = system_clock::time_point(std::chrono::milliseconds(-1));
  // This config is invalid in both digits and period, yet the clock error is the one reported.
  EXPECT_EQ(invalid_totp_text([&] { totp_code_at(config_of(TotpAlgorithm::SHA1, 9, 0), before); }),
            "invalid TOTP configuration: system clock is before 1970");
}

TEST(Totp, AnyKeyLengthIsAccepted) {
  // Values computed with Python's hmac: an empty key is HMAC's zero-length
  // key, a key longer than the block is hashed first.
  EXPECT_EQ(totp_code(TotpConfig{{}, TotpAlgorithm::SHA256, 6, 30}, 1000), "868525");
  EXPECT_EQ(totp_code(TotpConfig{Bytes(200, 'a'), TotpAlgorithm::SHA512, 8, 30}, 59), "98664333");
  EXPECT_EQ(totp_code(TotpConfig{Bytes(200, 'a'), TotpAlgorithm::SHA1, 8, 30}, 59), "49081593");
}

}  // namespace
}  // namespace corvellan::core
