#pragma once

#include "client/client.hpp"

namespace corvellan::client {

// Pulls the vault list, then each vault's item changes since its cursor, into
// the Store. The first failure ends it; what was committed before it stays.
void sync(Client& client);

}  // namespace corvellan::client
