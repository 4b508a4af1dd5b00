#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/item.hpp"

namespace corvellan::core {

// The code of `config` at `unix_time` (RFC 6238): exactly `digits` digits.
// Fails with CoreError::Kind::InvalidTotp.
std::string totp_code(const TotpConfig& config, std::uint64_t unix_time);

struct TotpNow {
  std::string code;
  // Seconds until the next code: 1 to period.
  std::uint64_t seconds_left = 0;
};

// The code at the current wall-clock time.
TotpNow totp_code_now(const TotpConfig& config);
// totp_code_now with the clock reading given.
TotpNow totp_code_at(const TotpConfig& config, std::chrono::system_clock::time_point now);

}  // namespace corvellan::core
