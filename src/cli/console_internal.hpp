#pragma once

// A look inside the password prompt for tests that must act at one exact
// moment of it; nothing else includes this.

#include <functional>
#include <string_view>

#include "core/secret_text.hpp"

namespace corvellan::cli::platform {

// prompt_password, calling `before_wait` (when set) each time right before the
// wait for input begins, with echo off and the prompt's signals taken over.
core::SecretText prompt_password_with(std::string_view prompt,
                                      const std::function<void()>& before_wait);

}  // namespace corvellan::cli::platform
