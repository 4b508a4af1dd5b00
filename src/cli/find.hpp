#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/client.hpp"
#include "client/views.hpp"

namespace corvellan::cli {

// Lookups of what the user typed. A failed lookup is a CommandError whose text
// is the complete message; a ClientError on the way passes as it is, and the
// front end reports both alike.

const client::VaultSummary& find_vault(const std::vector<client::VaultSummary>& vaults,
                                       std::string_view text);

const client::ItemSummary& find_item(const std::vector<client::ItemSummary>& items,
                                     const std::vector<client::VaultSummary>& vaults,
                                     std::string_view reference,
                                     const std::optional<std::string>& vault);

struct FieldRef {
  std::string item;
  std::optional<std::string> field;
};
// "item#field" at the last "#", unless that "#" is the first or last character.
FieldRef split_field_ref(std::string_view reference);

// The field's value; the kind's default field when none is named.
std::string pick_field(const client::ItemView& view, const std::optional<std::string>& field,
                       const client::Client& client, const client::ItemSummary& summary);

// The whole road from a reference to a value: lists, find_item, open, pick.
std::string read_field(const client::Client& client, std::string_view reference,
                       const std::optional<std::string>& vault,
                       const std::optional<std::string>& field);

}  // namespace corvellan::cli
