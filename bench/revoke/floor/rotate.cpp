/*
 * Rotates one vault's key. After a sync it reads the vault row, unwraps the old key and opens the
 * metadata. It wraps a fresh key for each member in the members reply and reseals every stored
 * item straight from SQLite. It then posts one body to the rotate endpoint and syncs again. The
 * body is appended into one string with its keys in the order items, key_version, members, meta.
 * The metadata plaintext and both keys are zeroed before the post.
 */
#include "rotate.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <vector>

#include "floor/keys.hpp"
#include "floor/text.hpp"

namespace corvellan::bench::floor {
namespace {

// user_id is a view into the reply string, so the reply must outlive the member.
struct Member {
  std::string_view user_id;
  Bytes public_key;
};

// The members of a member list, as views into the reply.
std::vector<Member> read_members(std::string_view reply) {
  std::vector<Member> members;
  JsonScan(reply).array_member("members", [&](JsonScan& entry) {
    Member member;
    entry.object([&](std::string_view field, JsonScan& value) {
      if (field == "user_id") {
        member.user_id = value.raw_string();
      } else if (field == "public_key") {
        base64_decode_into(value.raw_string(), member.public_key);
      } else {
        value.skip();
      }
    });
    // An entry that lacks either field is still pushed, with an empty id or key.
    members.push_back(std::move(member));
  });
  return members;
}

// The "members" entries: the new key wrapped for each member, in list order.
std::string member_entries(std::string_view reply, const Key& new_key) {
  std::string entries;
  for (const Member& member : read_members(reply)) {
    // Commas go only between entries, so an empty member list gives an empty string.
    if (!entries.empty()) {
      entries += ',';
    }
    entries += "{\"user_id\":\"";
    entries += member.user_id;
    entries += "\",\"wrapped_key\":\"";
    append_base64(entries, wrap_key(new_key, member.public_key));
    entries += "\"}";
  }
  return entries;
}

// The "items" entries: every stored item of the vault opened with the old key
// and sealed under the new one, straight from SQLite's buffer.
void append_item_entries(std::string& body, Store& store, std::string_view vault_id,
                         const std::array<std::uint8_t, 16>& raw_vault, const Key& old_key,
                         const Key& new_key) {
  Statement list(store.db(), kListItems);
  list.text(1, vault_id);
  // The additional data is 32 bytes: the vault's 16 raw id bytes, then the item's 16, which are
  // overwritten for each row. The metadata uses the 16 vault bytes alone.
  std::array<std::uint8_t, 32> aad{};
  std::copy(raw_vault.begin(), raw_vault.end(), aad.begin());
  Bytes plain;
  Bytes sealed;
  bool first = true;
  while (list.step()) {
    // Here column 1 is read as the item id and column 3 as the sealed blob.
    const std::string_view item_id = list.column_text(1);
    const std::array<std::uint8_t, 16> raw_item = uuid_bytes(item_id);
    std::copy(raw_item.begin(), raw_item.end(), aad.begin() + 16);
    if (!open_sealed(old_key, list.column_blob(3), aad, plain)) {
      fail("an item does not open");
    }
    // plain and sealed are reused for every row rather than made anew for each item.
    seal_into(new_key, plain, aad, sealed);
    body += first ? "{\"blob\":\"" : ",{\"blob\":\"";
    first = false;
    append_base64(body, sealed);
    body += "\",\"id\":\"";
    body += item_id;
    body += "\"}";
  }
  sodium_memzero(plain.data(), plain.size());
}

std::string vault_path(std::string_view vault_id, std::string_view rest) {
  std::string path = "/v1/vaults/";
  path += vault_id;
  path += rest;
  return path;
}

}  // namespace

std::optional<VaultRow> vault_row(Store& store, std::string_view vault_id) {
  Statement get(store.db(), kGetVault);
  get.text(1, vault_id);
  if (!get.step()) {
    return std::nullopt;
  }
  const ByteView meta = get.column_blob(1);
  const ByteView wrapped_key = get.column_blob(2);
  // The columns are copied out because the statement and its buffers end when this function
  // returns.
  return VaultRow{Bytes(meta.begin(), meta.end()), Bytes(wrapped_key.begin(), wrapped_key.end()),
                  std::string(get.column_text(3)), get.column_integer(4)};
}

void rotate_vault(Http& http, const Session& session, Store& store, std::string_view vault_id) {
  // Syncing before the row is read makes the wrapped key and key version the latest stored.
  sync(http, session, store);
  const std::optional<VaultRow> row = vault_row(store, vault_id);
  if (!row) {
    fail("the vault to rotate is not stored");
  }
  Key old_key = unwrap_key(row->wrapped_key, session.keys);
  Key new_key = random_key();
  const std::array<std::uint8_t, 16> raw_vault = uuid_bytes(vault_id);
  Bytes meta;
  if (!open_sealed(old_key, row->meta, raw_vault, meta)) {
    fail("the vault's metadata does not open");
  }
  const std::string members = member_entries(
      http.send("GET", vault_path(vault_id, "/members"), &session.token, nullptr), new_key);

  std::string body = "{\"items\":[";
  append_item_entries(body, store, vault_id, raw_vault, old_key, new_key);
  // The key version sent is the one stored before the rotation, unchanged.
  body += "],\"key_version\":" + std::to_string(row->key_version) + ",\"members\":[" + members +
          "],\"meta\":\"";
  Bytes sealed_meta;
  seal_into(new_key, meta, raw_vault, sealed_meta);
  append_base64(body, sealed_meta);
  body += "\"}";
  sodium_memzero(meta.data(), meta.size());
  sodium_memzero(old_key.data(), old_key.size());
  sodium_memzero(new_key.data(), new_key.size());

  http.send("POST", vault_path(vault_id, "/rotate"), &session.token, &body);
  // The closing sync brings the stored vault up to date with the rotation just posted.
  sync(http, session, store);
}

}  // namespace corvellan::bench::floor
