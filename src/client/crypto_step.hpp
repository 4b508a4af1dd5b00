#pragma once

#include <utility>

#include "client/error.hpp"
#include "core/error.hpp"

namespace corvellan::client {

// Runs a cryptographic step, turning its CoreError into ClientError Crypto.
template <typename Operation>
decltype(auto) with_crypto(Operation&& operation) {
  try {
    return std::forward<Operation>(operation)();
  } catch (const core::CoreError& error) {
    throw ClientError::crypto(error);
  }
}

}  // namespace corvellan::client
