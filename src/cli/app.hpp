#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace corvellan::cli {

// Builds the runtime, runs the main body on it and returns its exit status.
std::uint32_t run_main(std::span<const std::string> args);

// The main body: parse, then `configure` at once or the signed-in run; the
// only place that prints the "corvellan: " error line.
std::uint32_t async_main(std::span<const std::string> args);

}  // namespace corvellan::cli
