/*
 * Lists a vault's members, shares a vault and rotates vault keys. Sharing looks up the invitee by
 * trimmed e-mail, wraps the vault key for their public key and puts the membership with its role.
 * Rotation syncs and opens the metadata with the old key. It fetches the members and stored items,
 * and rekey_vault wraps a fresh key for each member and seals every item and the metadata again.
 * The result is posted, and a second sync follows.
 */
#include "client/sharing.hpp"

#include <string>
#include <utility>

#include "client/crypto_step.hpp"
#include "client/error.hpp"
#include "client/form.hpp"
#include "client/request.hpp"
#include "client/storage.hpp"
#include "client/sync.hpp"
#include "client/unicode_space.hpp"
#include "client/views.hpp"
#include "core/crypto.hpp"

namespace corvellan::client {
namespace {

// rest begins with "/", giving for example "/v1/vaults/<id>/members".
std::string vault_path(const core::Uuid& vault_id, std::string_view rest) {
  std::string path = "/v1/vaults/";
  path += vault_id.to_string();
  path += rest;
  return path;
}

}  // namespace

std::vector<ApiMember> vault_members(Client& client, const core::Uuid& vault_id) {
  const core::JsonValue reply =
      session_request(client, Method::Get, vault_path(vault_id, "/members"));
  return api_members_from_json(wrapper_member(reply, "members"));
}

void share_vault(Client& client, const core::Uuid& vault_id, std::string_view email,
                 std::string_view role) {
  const VaultRow row = vault_row(client, vault_id);
  // The vault key is obtained before any request because it is the thing that gets wrapped for the
  // invitee.
  const core::SymmetricKey key = vault_key(client.session(), row);
  // The e-mail is only trimmed and form-encoded for the query string; unlike normalize_email, it
  // is not lower-cased here.
  const std::string lookup = "/v1/users?email=" + form_encode(trim_unicode_space(email));
  const ApiMember member = read_api_member(session_request(client, Method::Get, lookup));
  const core::Bytes wrapped = wrap_vault_key(member.public_key, key);
  session_request(client, Method::Put,
                  vault_path(vault_id, "/members/" + member.user_id.to_string()),
                  share_body(role, wrapped));
}

core::Bytes wrap_vault_key(core::ByteView public_key, const core::SymmetricKey& vault_key) {
  // The length check must come first: first<kKeySize> on a shorter span would read past its end.
  if (public_key.size() != core::kKeySize) {
    throw ClientError::unexpected_response();
  }
  return with_crypto([&] { return core::wrap_key(vault_key, public_key.first<core::kKeySize>()); });
}

bool may_rotate(std::string_view role) {
  return role == "owner" || role == "admin";
}

Rekeyed rekey_vault(const core::Uuid& vault_id, const core::VaultMeta& meta,
                    std::span<const ApiMember> members, std::span<const ItemRow> items,
                    const core::SymmetricKey& old_key, const core::SymmetricKey& new_key) {
  Rekeyed out;
  out.members.reserve(members.size());
  for (const ApiMember& member : members) {
    // Member keys are wrapped outside the with_crypto block, so a bad public key stays
    // UnexpectedResponse instead of turning into Crypto.
    out.members.push_back(MemberKey{member.user_id, wrap_vault_key(member.public_key, new_key)});
  }
  out.items.reserve(items.size());
  with_crypto([&] {
    for (const ItemRow& row : items) {
      // Each item is opened and sealed again under the same vault id and item id, so the new blob
      // stays bound to its vault and item.
      const core::Item item = core::open_item(old_key, vault_id, row.id, row.blob);
      out.items.push_back(RotatedItem{row.id, core::seal_item(new_key, vault_id, row.id, item)});
    }
    out.meta = core::seal_vault_meta(new_key, vault_id, meta);
  });
  return out;
}

void rotate_vault_key(Client& client, const core::Uuid& vault_id) {
  sync(client);
  const VaultRow row = vault_row(client, vault_id);
  // body is declared outside the block so the old and new keys are destroyed before the request is
  // posted.
  core::JsonValue body;
  {
    // Both keys live only while the rotation is built.
    const core::SymmetricKey old_key = vault_key(client.session(), row);
    const core::SymmetricKey new_key = core::random_key();
    const core::VaultMeta meta =
        with_crypto([&] { return core::open_vault_meta(old_key, vault_id, row.meta); });
    const std::vector<ApiMember> members = vault_members(client, vault_id);
    const std::vector<ItemRow> items =
        with_storage([&] { return client.store().list_items(vault_id); });
    const Rekeyed rekeyed = rekey_vault(vault_id, meta, members, items, old_key, new_key);
    // The key version sent is the row's current one, as read after the first sync.
    body = rotation_body(rekeyed.items, row.key_version, rekeyed.members, rekeyed.meta);
  }
  session_request(client, Method::Post, vault_path(vault_id, "/rotate"), std::move(body));
  // The second sync brings the rotated items and key into the store.
  sync(client);
}

}  // namespace corvellan::client
