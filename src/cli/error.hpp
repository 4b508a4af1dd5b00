#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace corvellan::cli {

// A failed command or lookup; what() is the complete message that follows
// "corvellan: " on the error line.
class CommandError : public std::runtime_error {
 public:
  explicit CommandError(const std::string& message) : std::runtime_error(message) {}
};

// The text of the error line for an error the program reports and goes on
// from; none for anything else (out of memory, an exception of unknown kind).
std::optional<std::string> error_line_text(const std::exception_ptr& error);

// The fatal stop for an exception that has no error line: out of memory or a
// type the front end does not know. Nothing is signed out or unwound further.
[[noreturn]] void stop_on_unknown(const std::exception_ptr& error) noexcept;

// For std::set_terminate: an exception that escaped every handler, or a
// terminate from elsewhere, ends on the same fatal stop.
[[noreturn]] void stop_on_terminate() noexcept;

}  // namespace corvellan::cli
