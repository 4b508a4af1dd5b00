#pragma once

// The store's own database, for tests and benchmarks that plant rows the store
// would never write or watch the statements it sends; nothing else includes this.

#include "client/sqlite.hpp"
#include "client/store.hpp"

namespace corvellan::client {

struct StoreAccess {
  static const sqlite::Connection& connection(const Store& store) noexcept { return store.db_; }
};

}  // namespace corvellan::client
