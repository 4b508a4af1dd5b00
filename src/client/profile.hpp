#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "core/kdf.hpp"
#include "core/uuid.hpp"

namespace corvellan::client {

// The signed-in account as the Store remembers it.
struct Profile {
  std::string server;
  std::string email;
  std::string name;
  core::Uuid user_id;
  core::KdfParams kdf;
  core::Bytes encrypted_private_key;

  bool operator==(const Profile&) const = default;
};

// One compact JSON object, members in declared order.
std::string write_profile(const Profile& profile);

// The object (members in any order, unknown ones skipped, none twice, none
// missing) or an array of the six values; nothing but white space after it.
// Any other text gives no profile.
std::optional<Profile> read_profile(std::string_view text);

}  // namespace corvellan::client
