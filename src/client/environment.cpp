/*
 * Reads one process environment variable via std::getenv: a copy of its value, or none when unset.
 */
#include "client/environment.hpp"

#include <cstdlib>

namespace corvellan::client {

std::optional<std::string> process_environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

}  // namespace corvellan::client
