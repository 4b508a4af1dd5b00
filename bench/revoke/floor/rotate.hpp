#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "floor/floor.hpp"
#include "floor/http.hpp"
#include "floor/store.hpp"
#include "floor/sync.hpp"

namespace corvellan::bench::floor {

struct VaultRow {
  Bytes meta;
  Bytes wrapped_key;
  std::string role;
  std::int64_t key_version = 0;
};

// The stored row of a vault, read with the command's statement.
std::optional<VaultRow> vault_row(Store& store, std::string_view vault_id);

// The command's rotation of one vault's key: a sync, the old key unwrapped,
// the metadata and every stored item opened with it and sealed under a fresh
// key, that key wrapped for each member, the rotation posted, a sync again.
void rotate_vault(Http& http, const Session& session, Store& store, std::string_view vault_id);

}  // namespace corvellan::bench::floor
