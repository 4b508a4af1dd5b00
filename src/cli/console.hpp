#pragma once

#include <string_view>

#include "core/secret_text.hpp"

// The console: whether standard input is a terminal, and the password prompt.
namespace corvellan::cli::platform {

bool stdin_is_terminal();

// Writes `prompt` to the controlling terminal and reads one line from it with
// echo off; the line comes back without its line ending. The terminal's
// settings are restored on every path, an interrupt included. A failure (no
// terminal, end of input, an interrupt) is CommandError with its own text.
core::SecretText prompt_password(std::string_view prompt);

}  // namespace corvellan::cli::platform
