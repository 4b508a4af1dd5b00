#pragma once

#include <string_view>

namespace corvellan::core {

// Stops the process for a condition that correct code never meets: writes a
// one-line report to standard error and exits with status 101.
[[noreturn]] void fatal(std::string_view message);

}  // namespace corvellan::core
