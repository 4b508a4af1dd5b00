#pragma once

#include <string>

#include "floor/keys.hpp"
#include "floor/store.hpp"

namespace corvellan::bench::floor {

// The lines of `list` from the synced store: every vault key unwrapped once,
// every item opened straight from SQLite's buffer, sorted by lower-cased name.
std::string list_lines(Store& store, const KeyPair& keys);

}  // namespace corvellan::bench::floor
