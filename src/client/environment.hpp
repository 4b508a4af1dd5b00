#pragma once

#include <functional>
#include <optional>
#include <string>

namespace corvellan::client {

// Reads one environment variable: its raw value, or none when it is not set.
// Tests pass an environment of their own.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment.
std::optional<std::string> process_environment(const std::string& name);

}  // namespace corvellan::client
