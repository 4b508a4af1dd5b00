/*
 * Turns a TOTP configuration and a time into a code. The time is divided into a counter, the
 * counter is MACed with the configured hash and secret, and the MAC is truncated to the configured
 * number of digits. totp_code_at and totp_code_now also give the seconds left in the current
 * period.
 */
#include "core/totp.hpp"

#include <array>

#include "core/error.hpp"
#include "core/mac.hpp"

namespace corvellan::core {
namespace {

MacHash mac_hash(TotpAlgorithm algorithm) {
  switch (algorithm) {
    case TotpAlgorithm::SHA1:
      return MacHash::Sha1;
    case TotpAlgorithm::SHA256:
      return MacHash::Sha256;
    case TotpAlgorithm::SHA512:
      return MacHash::Sha512;
  }
  // Reached only for a value outside the three enumerators.
  return MacHash::Sha1;
}

}  // namespace

std::string totp_code(const TotpConfig& config, std::uint64_t unix_time) {
  if (config.digits < 6 || config.digits > 8) {
    throw CoreError::invalid_totp("digits must be between 6 and 8");
  }
  if (config.period == 0) {
    throw CoreError::invalid_totp("period must be positive");
  }
  // With unix_time 59 and period 30 the counter is 1, written big-endian as seven zero bytes and
  // then 0x01.
  const std::uint64_t counter = unix_time / config.period;
  std::array<std::uint8_t, 8> message{};
  for (std::size_t i = 0; i < message.size(); ++i) {
    message[i] = static_cast<std::uint8_t>(counter >> (8 * (7 - i)));
  }

  const MacHash hash = mac_hash(config.algorithm);
  // 64 bytes holds the largest of the three MACs (SHA-512). The span is cut to the chosen hash's
  // size, so mac.back() is that MAC's last byte.
  std::array<std::uint8_t, 64> mac_buffer{};
  const std::span<std::uint8_t> mac = std::span(mac_buffer).first(mac_size(hash));
  hmac(hash, config.secret, message, mac);

  // Dynamic truncation (RFC 4226), the offset from the last byte of any hash.
  const std::size_t offset = mac.back() & 0x0F;
  // offset is at most 15, so offset + 3 is at most 18, inside even SHA-1's 20-byte MAC. Masking
  // with 0x7F drops the top bit and leaves a 31-bit number.
  const std::uint32_t value = (std::uint32_t{mac[offset]} & 0x7F) << 24 |
                              std::uint32_t{mac[offset + 1]} << 16 |
                              std::uint32_t{mac[offset + 2]} << 8 | std::uint32_t{mac[offset + 3]};
  std::uint32_t modulus = 1;
  for (std::uint32_t i = 0; i < config.digits; ++i) {
    modulus *= 10;
  }
  const std::string digits = std::to_string(value % modulus);
  // With 6 digits, value % 1000000 = 4321 gives "4321", which is padded with two zeros to
  // "004321".
  return std::string(config.digits - digits.size(), '0') + digits;
}

TotpNow totp_code_at(const TotpConfig& config, std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  // Refused before the count is cast to unsigned.
  if (since_epoch < std::chrono::system_clock::duration::zero()) {
    throw CoreError::invalid_totp("system clock is before 1970");
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  const auto t = static_cast<std::uint64_t>(seconds);
  std::string code = totp_code(config, t);
  // With period 30, t = 59 leaves 1 second and t = 60 leaves 30. totp_code has already refused a
  // zero period, so this modulo never divides by zero.
  return TotpNow{std::move(code), config.period - t % config.period};
}

TotpNow totp_code_now(const TotpConfig& config) {
  return totp_code_at(config, std::chrono::system_clock::now());
}

}  // namespace corvellan::core
