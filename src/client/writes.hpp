#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "client/client.hpp"
#include "client/error.hpp"
#include "core/item.hpp"
#include "core/uuid.hpp"

namespace corvellan::client {

// What makes two items the same for an import: all three texts equal.
struct MatchKey {
  std::string kind;    // the kind's tag
  std::string name;    // trimmed of Unicode white space, then lower-cased
  std::string detail;  // by kind: login username, rdp "host:port/username", api endpoint

  bool operator==(const MatchKey&) const = default;
};

struct MatchKeyHash {
  std::size_t operator()(const MatchKey& key) const noexcept;
};

// The result of an import: how many items were written, and the names of the
// items left out, in file order and exactly as the file gave them.
struct ImportOutcome {
  std::size_t imported = 0;
  std::vector<std::string> skipped;
};

// Lower-casing uses the full Unicode mapping. Cannot fail.
MatchKey match_key(const core::Item& item);

// Seals `item` under its vault's key, PUTs it to the server and, once the
// server accepted it, stores it with the new revision. A new random id is
// used when `item_id` is none. Returns the item's id.
//
// Throws ClientError: NotFound (no vault row), Locked (no session), Offline
// (a session without token), Crypto (the key does not unwrap, sealing fails),
// Storage (a store read or write fails), Conflict (409, after a reload of the
// server's state), UnexpectedResponse (a reply that is no ApiWrite), and the
// request layer's other errors (Unreachable, SessionExpired, Forbidden,
// NotFound, Server). Nothing is stored unless the server accepted the write.
core::Uuid save_item(Client& client, const core::Uuid& vault_id,
                     const std::optional<core::Uuid>& item_id, core::Item item);

// Runs a sync, ignoring how it ends, and returns `conflict` for the caller to
// throw. Never throws a sync's error.
ClientError reload_after_conflict(Client& client, const ClientError& conflict);

// Syncs, then writes the items of `items` (file order) whose MatchKey neither
// the vault nor an earlier item of the list has; the others are skipped.
//
// Throws ClientError: the sync's or the item list's error before anything is
// sent; otherwise the first failing save_item's error, and the items written
// before it stay written (no outcome is returned then).
ImportOutcome import_items(Client& client, const core::Uuid& vault_id,
                           std::vector<core::Item> items);

}  // namespace corvellan::client
