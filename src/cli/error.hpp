#pragma once

#include <stdexcept>
#include <string>

namespace corvellan::cli {

// A failed command or lookup; what() is the complete message that follows
// "corvellan: " on the error line.
class CommandError : public std::runtime_error {
 public:
  explicit CommandError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace corvellan::cli
