#pragma once

#include <gtest/gtest.h>

#include "core/error.hpp"

namespace corvellan::core::test {

// Runs `f`, which must throw a CoreError, and returns it.
template <typename F>
CoreError core_error_of(F&& f) {
  try {
    f();
  } catch (const CoreError& error) {
    return error;
  }
  ADD_FAILURE() << "no CoreError thrown";
  return CoreError::invalid_auto_type("no error thrown");
}

}  // namespace corvellan::core::test
