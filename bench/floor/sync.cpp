/*
 * Signs in against the server and mirrors its vault list and each vault's changed items into the
 * SQLite store. sign_in posts to prelogin for the KDF settings, derives keys from the password,
 * posts the login, opens the sealed private key, computes its public half and saves a profile row.
 * sync first reconciles the vault rows in one transaction, then reads them back and fetches each
 * vault's items since its cursor, each vault in its own transaction. Statements needed only in
 * some cases are prepared on first use through optional slots, and string views bound to them
 * point into the reply, which lives for the whole scan.
 */
#include "sync.hpp"

#include <sodium.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "core/labels.hpp"
#include "text.hpp"

namespace corvellan::bench::floor {
namespace {

// Members other than the four are skipped; a missing cost stays 0 and a missing salt stays empty.
Kdf read_kdf(std::string_view reply) {
  Kdf kdf;
  JsonScan(reply).object([&](std::string_view name, JsonScan& scan) {
    if (name == "m_cost_kib") {
      kdf.m_cost_kib = static_cast<std::uint32_t>(scan.integer());
    } else if (name == "t_cost") {
      kdf.t_cost = static_cast<std::uint32_t>(scan.integer());
    } else if (name == "p_cost") {
      kdf.p_cost = static_cast<std::uint32_t>(scan.integer());
    } else if (name == "salt") {
      base64_decode_into(scan.raw_string(), kdf.salt);
    } else {
      scan.skip();
    }
  });
  return kdf;
}

// server, email and name are escaped here, while user_id and encrypted_private_key are raw strings
// from the login reply with their escapes still in, so they are pasted between quotes as they
// came.
std::string profile_json(std::string_view server, std::string_view email, std::string_view name,
                         std::string_view user_id, const Kdf& kdf,
                         std::string_view encrypted_private_key) {
  std::string json = "{\"server\":";
  append_json_string(json, server);
  json += ",\"email\":";
  append_json_string(json, email);
  json += ",\"name\":";
  append_json_string(json, name);
  json += ",\"user_id\":\"" + std::string(user_id) +
          "\",\"kdf\":{\"m_cost_kib\":" + std::to_string(kdf.m_cost_kib) +
          ",\"t_cost\":" + std::to_string(kdf.t_cost) +
          ",\"p_cost\":" + std::to_string(kdf.p_cost) + ",\"salt\":\"" + base64_encode(kdf.salt) +
          "\"},\"encrypted_private_key\":\"" + std::string(encrypted_private_key) + "\"}";
  return json;
}

// Prepares the statement only on the first request and hands back the same one afterwards; the
// slot must outlive every use of the returned reference.
Statement& prepared(std::optional<Statement>& slot, Store& store, const char* sql) {
  if (!slot) {
    slot.emplace(store.db(), sql);
  }
  return *slot;
}

// run resets the statement, so one prepared statement serves every vault id in turn.
void run_for_vault(Statement& statement, std::string_view id) {
  statement.text(1, id);
  statement.run();
}

// The vault list stored as the command stores it: a new vault inserted, one
// of another key version replaced and emptied, one no longer listed removed.
void store_vaults(Http& http, const Session& session, Store& store) {
  // The reply must live to the end, because each vault's id is a view into it.
  const std::string reply = http.send("GET", "/v1/vaults", &session.token, nullptr);
  // Every insert, replace, update and delete of the vault list lands in this one transaction,
  // committed at the end.
  store.execute("BEGIN DEFERRED");
  // Stored vault id to key version; listed vaults are erased from it, so whatever is left
  // afterwards is no longer on the server. std::less<> lets find take the string_view id without
  // building a string.
  std::map<std::string, std::int64_t, std::less<>> stored;
  {
    // The block destroys the reading statement before any write starts.
    Statement versions(store.db(), kVaultVersions);
    while (versions.step()) {
      stored.emplace(versions.column_text(0), versions.column_integer(1));
    }
  }
  std::optional<Statement> insert;
  std::optional<Statement> replace;
  std::optional<Statement> update;
  std::optional<Statement> delete_items;
  // Both buffers are reused for each vault; base64_decode_into resizes them.
  Bytes meta;
  Bytes wrapped_key;
  JsonScan(reply).array_member("vaults", [&](JsonScan& vault) {
    std::string_view id;
    std::string role;
    std::int64_t key_version = 0;
    vault.object([&](std::string_view member, JsonScan& value) {
      if (member == "id") {
        id = value.raw_string();
      } else if (member == "meta") {
        base64_decode_into(value.raw_string(), meta);
      } else if (member == "wrapped_key") {
        base64_decode_into(value.raw_string(), wrapped_key);
      } else if (member == "role") {
        role = value.string();
      } else if (member == "key_version") {
        key_version = value.integer();
      } else {
        value.skip();
      }
    });
    // Example: stored {A:1, B:2}, listed A at 1, B at 3, C at 1: A is updated, B is replaced with
    // version 3, C is inserted, and nothing is left in the map.
    const auto found = stored.find(id);
    const bool known = found != stored.end();
    const bool same_key = known && found->second == key_version;
    if (known) {
      stored.erase(found);
    }
    // A new id is inserted, a known id with the same key version is updated in place, and any
    // other known id is replaced, which also sets its cursor back to 0.
    Statement& write = !known     ? prepared(insert, store, kInsertVault)
                       : same_key ? prepared(update, store, kUpdateVault)
                                  : prepared(replace, store, kReplaceVault);
    write.text(1, id);
    write.blob(2, meta);
    write.blob(3, wrapped_key);
    write.text(4, role);
    // The update text has only four parameters, so ?5 is bound only for insert and replace.
    if (!same_key) {
      write.integer(5, key_version);
    }
    write.run();
    // A replaced vault's items are deleted as well, and with its cursor at 0 the next item fetch
    // asks for all of them again.
    if (known && !same_key) {
      run_for_vault(prepared(delete_items, store, kDeleteVaultItems), id);
    }
  });
  // Vaults no longer listed lose both their row and their items.
  if (!stored.empty()) {
    Statement remove(store.db(), kDeleteVault);
    for (const auto& [id, version] : stored) {
      run_for_vault(remove, id);
      run_for_vault(prepared(delete_items, store, kDeleteVaultItems), id);
    }
  }
  store.execute("COMMIT");
}

struct StoredVault {
  std::string id;
  std::int64_t key_version;
  std::int64_t cursor;
};

// Read after the vault commit, so it sees the cursors that insert and replace have just set;
// columns 4 and 5 are key_version and cursor in the order of the list query.
std::vector<StoredVault> stored_vaults(Store& store) {
  std::vector<StoredVault> vaults;
  Statement list(store.db(), kListVaults);
  while (list.step()) {
    vaults.push_back(
        {std::string(list.column_text(0)), list.column_integer(4), list.column_integer(5)});
  }
  return vaults;
}

// One vault's listing stored as it is scanned; a batch of another key
// version is rolled back whole.
void store_items(Http& http, const Session& session, Store& store, const StoredVault& vault) {
  // Only items changed after the stored cursor are asked for.
  const std::string reply =
      http.send("GET", "/v1/vaults/" + vault.id + "/items?since=" + std::to_string(vault.cursor),
                &session.token, nullptr);
  store.execute("BEGIN DEFERRED");
  // The upsert is always prepared; the delete only when some item comes back without a blob.
  Statement upsert(store.db(), kUpsertItem);
  std::optional<Statement> remove;
  Bytes blob;
  // Both stay 0 when the reply omits them.
  std::int64_t seq = 0;
  std::int64_t key_version = 0;
  JsonScan(reply).object([&](std::string_view name, JsonScan& scan) {
    if (name == "seq") {
      seq = scan.integer();
    } else if (name == "key_version") {
      key_version = scan.integer();
    } else if (name == "items") {
      scan.array([&](JsonScan& item) {
        std::string_view id;
        std::int64_t revision = 0;
        // Left empty when the blob is null or missing, which marks the item as deleted.
        std::optional<std::string_view> blob_text;
        item.object([&](std::string_view member, JsonScan& value) {
          if (member == "id") {
            id = value.raw_string();
          } else if (member == "revision") {
            revision = value.integer();
          } else if (member == "blob" && !value.is_null()) {
            blob_text = value.raw_string();
          } else {
            value.skip();
          }
        });
        if (!blob_text) {
          if (!remove) {
            remove.emplace(store.db(), kDeleteItem);
          }
          remove->text(1, vault.id);
          remove->text(2, id);
          remove->run();
          // Returning from the lambda only ends this element; the array scan moves to the next
          // one.
          return;
        }
        // The blob buffer is reused; it is bound without a copy and stays unchanged until run has
        // finished.
        base64_decode_into(*blob_text, blob);
        upsert.text(1, vault.id);
        upsert.text(2, id);
        upsert.integer(3, revision);
        upsert.blob(4, blob);
        upsert.run();
      });
    } else {
      scan.skip();
    }
  });
  // The key version is known only after every row is written, so a mismatch undoes them all.
  // Example: stored version 2, reply version 3, so nothing is kept and the cursor stays put for
  // the next sync.
  if (key_version != vault.key_version) {
    store.execute("ROLLBACK");
    return;
  }
  // The cursor moves to the reply's seq in the same transaction as the rows, so rows and cursor
  // are committed together.
  Statement cursor(store.db(), kSetCursor);
  cursor.text(1, vault.id);
  cursor.integer(2, seq);
  cursor.run();
  store.execute("COMMIT");
}

}  // namespace

Session sign_in(Http& http, Store& store, std::string_view server, std::string_view email,
                std::string_view password) {
  std::string body = "{\"email\":";
  append_json_string(body, email);
  body += '}';
  // The prelogin body carries only the escaped email.
  Kdf kdf = read_kdf(http.send("POST", "/v1/prelogin", nullptr, &body));
  DerivedKeys derived = derive_keys(password, kdf);

  body = "{\"auth_key\":\"" + base64_encode(derived.auth) + "\",\"email\":";
  append_json_string(body, email);
  body += '}';
  // The login proves the password with the derived auth key rather than the password itself.
  const std::string reply = http.send("POST", "/v1/login", nullptr, &body);
  Session session;
  std::string name;
  // Both are views into the reply, which lives until the function returns.
  std::string_view user_id;
  std::string_view sealed_key_text;
  JsonScan(reply).object([&](std::string_view member, JsonScan& scan) {
    if (member == "token") {
      session.token = scan.string();
    } else if (member == "user_id") {
      user_id = scan.raw_string();
    } else if (member == "name") {
      name = scan.string();
    } else if (member == "encrypted_private_key") {
      sealed_key_text = scan.raw_string();
    } else {
      scan.skip();
    }
  });
  Bytes sealed_key;
  base64_decode_into(sealed_key_text, sealed_key);
  Bytes secret;
  // The opened secret must be exactly 32 bytes to fill the key pair's secret.
  if (!open_sealed(derived.enc, sealed_key, bytes_of(core::PRIVATE_KEY_AAD), secret) ||
      secret.size() != 32) {
    fail("the private key does not open");
  }
  // Copied into the session, then the temporary and all derived keys are wiped;
  // crypto_scalarmult_base computes the matching public key from the secret.
  std::copy(secret.begin(), secret.end(), session.keys.secret.begin());
  sodium_memzero(secret.data(), secret.size());
  crypto_scalarmult_base(session.keys.public_key.data(), session.keys.secret.data());
  sodium_memzero(&derived, sizeof derived);

  // The sealed key is stored as the text it arrived as, not the decoded bytes.
  const std::string profile = profile_json(server, email, name, user_id, kdf, sealed_key_text);
  Statement save(store.db(), kSaveProfile);
  save.text(1, profile);
  save.run();
  return session;
}

// The vault list goes first so the vaults read back carry current key versions and cursors.
void sync(Http& http, const Session& session, Store& store) {
  store_vaults(http, session, store);
  for (const StoredVault& vault : stored_vaults(store)) {
    store_items(http, session, store, vault);
  }
}

}  // namespace corvellan::bench::floor
