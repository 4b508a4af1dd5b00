#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "client/client.hpp"
#include "client/records.hpp"
#include "client/store.hpp"
#include "core/bytes.hpp"
#include "core/item.hpp"
#include "core/keys.hpp"
#include "core/uuid.hpp"

namespace corvellan::client {

// The vault's members as the server lists them.
std::vector<ApiMember> vault_members(Client& client, const core::Uuid& vault_id);

// Finds the user of `email` on the server and hands them the vault key,
// wrapped for their public key, with `role` in the vault.
void share_vault(Client& client, const core::Uuid& vault_id, std::string_view email,
                 std::string_view role);

// The vault key sealed to an X25519 public key: UnexpectedResponse for a key
// that is not 32 bytes long, Crypto when wrapping fails.
core::Bytes wrap_vault_key(core::ByteView public_key, const core::SymmetricKey& vault_key);

// Only these two roles, compared byte for byte, let the user rotate a vault's key.
bool may_rotate(std::string_view role);

// What a rotation hands to the server: the new key wrapped for every member,
// then every item and the metadata sealed again under it, in the given orders.
// The first member key that does not wrap, item that does not open or seal
// ends it (UnexpectedResponse or Crypto).
struct Rekeyed {
  std::vector<MemberKey> members;
  std::vector<RotatedItem> items;
  core::Bytes meta;
};
Rekeyed rekey_vault(const core::Uuid& vault_id, const core::VaultMeta& meta,
                    std::span<const ApiMember> members, std::span<const ItemRow> items,
                    const core::SymmetricKey& old_key, const core::SymmetricKey& new_key);

// Syncs, gives the vault a fresh key under which every stored item and the
// metadata are sealed again on this side, posts the rotation and syncs again.
void rotate_vault_key(Client& client, const core::Uuid& vault_id);

}  // namespace corvellan::client
