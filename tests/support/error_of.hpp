#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

namespace corvellan::support {

// The error of type Error that `action` throws. When it throws none, the test
// fails and stops here instead of going on with an error made up for it; an
// error of another type passes through as it would without this helper.
template <typename Error, typename Action>
Error error_of(Action&& action) {
  try {
    std::forward<Action>(action)();
  } catch (const Error& error) {
    return error;
  }
  ADD_FAILURE() << "the expected error was not thrown";
  throw std::logic_error("the expected error was not thrown");
}

}  // namespace corvellan::support
