#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "client/store.hpp"

namespace corvellan::client {

// One vault's item listing as sync stores it: the batch of changes, each
// blob already decoded from its Base64 text.
struct ItemListing {
  std::int64_t seq = 0;
  std::int32_t key_version = 0;
  std::vector<ItemChange> changes;
  // Some blob text is not valid Base64. Sync refuses such a batch, but only
  // once the key-version rule has kept it; the changes are then incomplete.
  bool undecodable_blob = false;
};

// Reads the text of an item listing reply straight into the batch, without a
// parsed value in between: the same replies read, with the same members, as
// through parse_json and read_api_items (a repeated member's last value wins,
// unknown members are skipped, a text that is no JSON is refused), and every
// other one throws ClientError UnexpectedResponse.
ItemListing read_item_listing(std::string_view text);

}  // namespace corvellan::client
