#pragma once

#include <string_view>

#include "floor/http.hpp"
#include "floor/store.hpp"
#include "floor/sync.hpp"

namespace corvellan::bench::floor {

// The command's revocation of the token named `name`: the token list, the
// DELETE, a sync, then a rotation of each vault the token could read where
// the stored role is owner or admin. The vaults it leaves alone are not
// named, as the command would, since the benchmark has none.
void revoke_token(Http& http, const Session& session, Store& store, std::string_view name);

}  // namespace corvellan::bench::floor
