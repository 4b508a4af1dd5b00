#pragma once

#include <utility>

#include "client/error.hpp"
#include "client/store_error.hpp"

namespace corvellan::client {

// Runs one Store operation, turning its StoreError into ClientError Storage,
// so a store failure ends the command with its message instead of escaping.
template <typename Operation>
decltype(auto) with_storage(Operation&& operation) {
  try {
    return std::forward<Operation>(operation)();
  } catch (const StoreError& error) {
    throw ClientError::storage(error);
  }
}

}  // namespace corvellan::client
