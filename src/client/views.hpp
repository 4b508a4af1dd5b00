#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/client.hpp"
#include "client/store.hpp"
#include "core/item.hpp"
#include "core/keys.hpp"
#include "core/totp.hpp"
#include "core/uuid.hpp"

namespace corvellan::client {

// Decrypted views of what the last sync stored. None of them sends a request.

struct VaultSummary {
  core::Uuid id;
  std::string name;
  std::string role;

  bool operator==(const VaultSummary&) const = default;
};

// One row of the item list; it carries no secret.
struct ItemSummary {
  core::Uuid id;
  core::Uuid vault_id;
  std::string name;
  std::string item_type;
  std::string subtitle;
  std::vector<std::string> tags;
  std::vector<std::string> urls;

  bool operator==(const ItemSummary&) const = default;
};

// One opened item, secrets included.
struct ItemView {
  core::Uuid id;
  core::Uuid vault_id;
  std::int64_t revision = 0;
  core::Item item;
};

// The stored vault row; NotFound without one.
VaultRow vault_row(const Client& client, const core::Uuid& vault_id);
// The row's key unwrapped with the session's key pair; Locked without a session.
core::SymmetricKey vault_key(const Session* session, const VaultRow& row);

// Sorted by name (lowercase_less), stably.
std::vector<VaultSummary> vault_list(const Client& client);
// Sorted by name, stably; only that vault's items when one is given. An item
// that does not open is listed as "(unreadable item)".
std::vector<ItemSummary> item_list(const Client& client, const std::optional<core::Uuid>& vault_id);

ItemSummary item_summary(core::Item item, const core::Uuid& item_id, const core::Uuid& vault_id);
ItemView open_item_of(const Client& client, const core::Uuid& vault_id, const core::Uuid& item_id);
// NotFound for an item that is no login with a one-time-code setting.
core::TotpNow item_totp_now(const Client& client, const core::Uuid& vault_id,
                            const core::Uuid& item_id);

// Orders by the full Unicode lower-case forms, compared byte by byte.
bool lowercase_less(std::string_view a, std::string_view b);

}  // namespace corvellan::client
