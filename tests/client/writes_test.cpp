/*
 * Tests for the client's write path: saving one item, reloading after a conflict, the duplicate
 * key used by import, and importing a list of items. The Writes fixture signs a client in against
 * an HttpStub that returns queued replies in push order and records every request. Assertions then
 * cover both the requests sent and the local store afterwards. push_sync queues the two replies
 * one sync consumes. Each test queues exactly the replies its calls should use, so an extra or
 * missing request shows up in the request log.
 */
#include "client/writes.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/error.hpp"
#include "core/base64.hpp"
#include "core/crypto.hpp"
#include "http_stub.hpp"
#include "scripted_server.hpp"
#include "support/error_of.hpp"
#include "vault_fixture.hpp"

namespace corvellan::client {
namespace {

using core::Item;
using core::JsonValue;
using fixture::api_key;
using fixture::login;
using support::error_of;
using testing::http_reply;
using testing::HttpStub;
using testing::RecordedRequest;
using Kind = ClientError::Kind;

// Note with an empty body.
Item note(std::string name) {
  return fixture::note(std::move(name), "");
}
// RDP item with an explicit port and the password fixed to "pw".
Item rdp(std::string name, std::string host, std::uint16_t port, std::string username) {
  Item item = fixture::rdp(std::move(name), std::move(host), std::move(username), "pw");
  std::get<core::ItemData::Rdp>(item.data.value).port = port;
  return item;
}

// A signed-in client against the stub, with one vault the account owns.
class Writes : public ::testing::Test {
 protected:
  // vault_id_ is declared after vaults_, so the store already exists when add_vault runs in the
  // initializer.
  Writes() : vault_id_(vaults_.add_vault("Vault")) { sign_in("tok"); }

  // A session whose server is the stub. A nullopt token gives a signed-out session, which the save
  // tests expect to report Offline.
  void sign_in(std::optional<std::string> token) {
    Session session = fixture::session_for(vaults_.key_pair());
    session.server = stub_.url();
    session.token = std::move(token);
    client().set_session(std::move(session));
  }

  Client& client() { return vaults_.client(); }
  const Store& store() { return vaults_.client().store(); }
  const core::SymmetricKey& vault_key() const { return vaults_.key_of(vault_id_); }

  // Seals under this vault's key and associated data for item_id, exactly as a stored item is
  // sealed.
  core::Bytes seal(const core::Uuid& item_id, const Item& item) const {
    return core::seal_item(vault_key(), vault_id_, item_id, item);
  }

  // The replies of one sync of the vault holding `items`.
  struct ServerItem {
    core::Uuid id;
    std::int64_t revision;
    core::Bytes blob;
  };
  // Queues the vault list, echoing the stored row so its key and metadata still open, then the
  // item listing. The 7 passed to items_json becomes the vault's stored cursor, as
  // ImportOfNothingStillSyncs checks.
  void push_sync(const std::vector<ServerItem>& items) {
    const VaultRow row = *store().get_vault(vault_id_);
    JsonValue vault = JsonValue::object();
    vault.set("id", row.id.to_string());
    vault.set("meta", core::base64_encode(row.meta));
    vault.set("wrapped_key", core::base64_encode(row.wrapped_key));
    vault.set("role", row.role);
    vault.set("key_version", row.key_version);
    JsonValue vaults = JsonValue::object();
    vaults.set("vaults", JsonValue::Array{vault});
    stub_.push(testing::json_reply(vaults));

    std::vector<testing::ScriptedItem> listed;
    for (const ServerItem& item : items) {
      // Blobs are base64-encoded, as they are over the wire.
      listed.push_back({item.id, item.revision, core::base64_encode(item.blob)});
    }
    stub_.push(testing::json_reply(testing::items_json(7, row.key_version, listed)));
  }

  std::string item_path(const core::Uuid& item_id) const {
    return "/v1/vaults/" + vault_id_.to_string() + "/items/" + item_id.to_string();
  }

  // The item ids of the PUTs the stub saw, in order.
  std::vector<core::Uuid> put_ids() const {
    std::vector<core::Uuid> ids;
    const std::string prefix = "/v1/vaults/" + vault_id_.to_string() + "/items/";
    for (const RecordedRequest& request : stub_.requests()) {
      if (request.method == "PUT") {
        // Every PUT must target an item of this fixture's vault.
        EXPECT_EQ(request.target.substr(0, prefix.size()), prefix);
        // The rest of the target after the prefix is parsed as the item id.
        ids.push_back(fixture::uuid(request.target.substr(prefix.size())));
      }
    }
    return ids;
  }

  // Gives "METHOD target" per request, so a whole exchange can be compared as a list.
  std::vector<std::string> request_lines() const {
    std::vector<std::string> lines;
    for (const RecordedRequest& request : stub_.requests()) {
      lines.push_back(request.method + " " + request.target);
    }
    return lines;
  }

  // Opens the stored row with the vault key. A missing row records a failure and returns a default
  // Item, so the test continues.
  Item stored_item(const core::Uuid& item_id) {
    const std::optional<ItemRow> row = store().get_item(vault_id_, item_id);
    EXPECT_TRUE(row.has_value());
    return row ? core::open_item(vault_key(), vault_id_, item_id, row->blob) : Item{};
  }

  // Declaration order matters: vaults_ must precede vault_id_.
  HttpStub stub_;
  fixture::VaultFixture vaults_;
  core::Uuid vault_id_;
};

TEST_F(Writes, SaveItemSendsTheSealedItemAndStoresTheServersRevision) {
  stub_.push(http_reply(200, R"({"revision":1})"));

  const Item item = login("Mail", "me", "pw");
  // nullopt as the id means a new item, so save_item picks its id and returns it.
  const core::Uuid id = save_item(client(), vault_id_, std::nullopt, item);

  const std::vector<RecordedRequest> requests = stub_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].target, item_path(id));
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok");
  // A new item: base revision 0, the stored key version, members in byte order.
  const JsonValue body = core::parse_json(requests[0].body);
  ASSERT_TRUE(body.find("blob") && body.find("blob")->is_string());
  const core::Bytes sent = core::base64_decode(body.find("blob")->as_string());
  // Exact body text: members sorted, base revision 0, and key_version taken from the vault row.
  EXPECT_EQ(requests[0].body, R"({"base_revision":0,"blob":")" + body.find("blob")->as_string() +
                                  R"(","key_version":1})");
  // The sent blob opens under the returned id, so it was sealed with the matching associated data.
  EXPECT_EQ(core::open_item(vault_key(), vault_id_, id, sent), item);

  const std::optional<ItemRow> row = client().store().get_item(vault_id_, id);
  ASSERT_TRUE(row.has_value());
  // The stored revision is the one from the server's reply, and the stored blob is the bytes that
  // were sent.
  EXPECT_EQ(row->revision, 1);
  EXPECT_EQ(row->blob, sent);
  // Index 14 of the canonical UUID text is the version digit.
  EXPECT_EQ(id.to_string()[14], '4');  // a version-4 UUID
}

TEST_F(Writes, SaveItemOfAStoredItemIsBasedOnItsRevision) {
  const core::Uuid id = core::Uuid::random_v4();
  // Stored at revision 5, so the PUT's base revision must be 5 and the reply raises it to 6.
  client().store().put_item(vault_id_, id, 5, seal(id, note("Old")));
  stub_.push(http_reply(200, R"({"revision":6})"));

  // An existing id is returned unchanged.
  EXPECT_EQ(save_item(client(), vault_id_, id, note("New")), id);

  ASSERT_EQ(stub_.requests().size(), 1u);
  EXPECT_EQ(stub_.requests()[0].target, item_path(id));
  EXPECT_EQ(core::parse_json(stub_.requests()[0].body).find("base_revision")->as_u64(), 5u);
  EXPECT_EQ(client().store().get_item(vault_id_, id)->revision, 6);
  EXPECT_EQ(stored_item(id), note("New"));
}

TEST_F(Writes, SaveItemFailuresLeaveTheStoreAsItWas) {
  struct Case {
    const char* what;
    std::optional<std::string> reply;  // none: nothing may be sent
    Kind kind;
  };
  // Status mapping: 403 to Forbidden, 404 to NotFound, 401 to SessionExpired and 500 to Server. A
  // 200 reply without an integer revision, including a float 1.0, is UnexpectedResponse.
  const std::vector<Case> cases = {
      {"403", http_reply(403, ""), Kind::Forbidden},
      {"404", http_reply(404, ""), Kind::NotFound},
      {"401", http_reply(401, ""), Kind::SessionExpired},
      {"500", http_reply(500, R"({"error":"down"})"), Kind::Server},
      {"no record", http_reply(200, R"({"rev":1})"), Kind::UnexpectedResponse},
      {"empty body", http_reply(200, ""), Kind::UnexpectedResponse},
      {"float revision", http_reply(200, R"({"revision":1.0})"), Kind::UnexpectedResponse},
  };
  for (const Case& c : cases) {
    // Every case here has a reply. One PUT consumes it.
    stub_.push(*c.reply);
    const ClientError error =
        error_of<ClientError>([&] { save_item(client(), vault_id_, std::nullopt, note("n")); });
    EXPECT_EQ(error.kind(), c.kind) << c.what;
    // After each failure the store is still empty; nothing is written before the server accepts.
    EXPECT_TRUE(client().store().list_items(std::nullopt).empty()) << c.what;
  }
  // Exactly one request per case, so a failed save is not retried.
  EXPECT_EQ(stub_.requests().size(), cases.size());
}

TEST_F(Writes, SaveItemRefusesBeforeSendingAnything) {
  const auto save_to = [&](const core::Uuid& vault_id) {
    return error_of<ClientError>([&] { save_item(client(), vault_id, std::nullopt, note("n")); });
  };
  // An unknown vault fails before any network use.
  EXPECT_EQ(save_to(core::Uuid::random_v4()).kind(), Kind::NotFound);  // no such vault row

  // A session without a token is Offline. No session at all is Locked.
  sign_in(std::nullopt);
  EXPECT_EQ(save_to(vault_id_).kind(), Kind::Offline);
  client().clear_session();
  EXPECT_EQ(save_to(vault_id_).kind(), Kind::Locked);

  // A wrapped key that does not unwrap with the account's key pair.
  sign_in("tok");
  VaultRow bad = *store().get_vault(vault_id_);
  // Rewraps the real vault key for a stranger's key pair, so this account can no longer unwrap it.
  bad.wrapped_key = core::wrap_key(vault_key(), fixture::random_key_pair().public_key);
  client().store().replace_vaults(std::span<const VaultRow>(&bad, 1));
  const ClientError crypto = save_to(vault_id_);
  EXPECT_EQ(crypto.kind(), Kind::Crypto);
  ASSERT_NE(crypto.core_error(), nullptr);
  // The message is the core error's own text, unchanged.
  EXPECT_EQ(std::string(crypto.what()), crypto.core_error()->what());

  // None of the refusals reached the stub or touched the store.
  EXPECT_TRUE(stub_.requests().empty());
  EXPECT_TRUE(store().list_items(std::nullopt).empty());
}

TEST_F(Writes, ConflictReloadsTheServersStateAndSaysSo) {
  const core::Uuid id = core::Uuid::random_v4();
  client().store().put_item(vault_id_, id, 1, seal(id, note("Mine")));
  stub_.push(http_reply(409, R"({"error":"stale"})"));
  // The PUT gets 409, then the reload sync returns the server's copy at revision 4.
  push_sync({{id, 4, seal(id, note("Theirs"))}});

  const ClientError error =
      error_of<ClientError>([&] { save_item(client(), vault_id_, id, note("Mine again")); });
  EXPECT_EQ(error.kind(), Kind::Conflict);
  EXPECT_STREQ(error.what(),
               "this was changed elsewhere; the latest version has been loaded, try again");
  // One PUT, then a full sync of the vault. The cursor is still 0, so items are requested since 0.
  EXPECT_EQ(request_lines(), (std::vector<std::string>{
                                 "PUT " + item_path(id), "GET /v1/vaults",
                                 "GET /v1/vaults/" + vault_id_.to_string() + "/items?since=0"}));
  // The local row is replaced with the server's version, and the rejected edit is not kept.
  EXPECT_EQ(client().store().get_item(vault_id_, id)->revision, 4);
  EXPECT_EQ(stored_item(id), note("Theirs"));
}

TEST_F(Writes, ConflictStaysTheErrorWhenTheReloadFails) {
  // The reload's vault list fails with 500. The caller still gets the Conflict, not the reload's
  // error.
  stub_.push(http_reply(409, ""));
  stub_.push(http_reply(500, R"({"error":"down"})"));
  const ClientError error =
      error_of<ClientError>([&] { save_item(client(), vault_id_, std::nullopt, note("n")); });
  EXPECT_EQ(error.kind(), Kind::Conflict);
  // The failing GET ends the reload, so the items listing is never requested.
  EXPECT_EQ(stub_.requests().size(), 2u);
  EXPECT_TRUE(client().store().list_items(std::nullopt).empty());

  // Without a session at all the reload cannot even start.
  client().clear_session();
  // reload_after_conflict returns the error it was given instead of throwing, here with no session
  // to reload with.
  EXPECT_EQ(reload_after_conflict(client(), ClientError::conflict()).kind(), Kind::Conflict);
}

TEST(MatchKey, ComparesKindTrimmedFoldedNameAndDetail) {
  struct Case {
    Item a;
    Item b;
    bool same;
  };
  // The name is trimmed of Unicode spaces and fully lower-cased. The user name is lower-cased but
  // not trimmed, and the kind takes part. RDP adds host, port and user, with the host lower-cased
  // but not trimmed. The api key URL keeps its case, and a missing URL equals "". Notes, tags and
  // fields are ignored.
  const std::vector<Case> cases = {
      {login(" Router\t", "Admin", "pw"), login("router", "admin", "pw"), true},
      // Unicode white space around the name; the full lower-case mapping.
      {login("\u3000ÄRGER\u00a0", "ÖLAF", "pw"), login("ärger", "ölaf", "pw"), true},
      {note("ΟΔΟΣ"), note("οδος"), true},
      {note("İ"), note("i\u0307"), true},
      // The user name is not trimmed.
      {login("r", "admin ", "pw"), login("r", "admin", "pw"), false},
      // The same name in two kinds.
      {login("Backup", "", "pw"), note("Backup"), false},
      {rdp("Desk", "Host.Example", 3389, "Bob"), rdp("desk", "host.example", 3389, "bob"), true},
      {rdp("Desk", "h", 3389, "u"), rdp("Desk", "h", 3390, "u"), false},
      {rdp("Desk", " h", 3389, "u"), rdp("Desk", "h", 3389, "u"), false},
      {api_key("K", "k", "https://API"), api_key("k", "k", "https://API"), true},
      {api_key("K", "k", "https://API"), api_key("K", "k", "https://api"), false},
      {api_key("K", "k", std::nullopt), api_key("K", "k", ""), true},
      // Notes and custom fields play no part.
      {Item{"N", "one", {"t"}, {{"l", "v", true}}, {core::ItemData::Note{}}}, note("n"), true},
  };
  for (const Case& c : cases) {
    const MatchKey a = match_key(c.a);
    const MatchKey b = match_key(c.b);
    EXPECT_EQ(a == b, c.same) << a.kind << "|" << a.name << "|" << a.detail << " vs " << b.kind
                              << "|" << b.name << "|" << b.detail;
    if (c.same) {
      // Equal keys must hash equally, as any hash container using MatchKeyHash needs.
      EXPECT_EQ(MatchKeyHash{}(a), MatchKeyHash{}(b));
    }
  }
  // Example: " Desk " with host "H", port 22 and user "U" gives name "desk" and detail "h:22/u".
  EXPECT_EQ(match_key(rdp(" Desk ", "H", 22, "U")), (MatchKey{"rdp", "desk", "h:22/u"}));
  EXPECT_EQ(match_key(login("x", "U", "pw")), (MatchKey{"login", "x", "u"}));
}

TEST_F(Writes, ImportSkipsWhatTheVaultAndTheFileAlreadyHave) {
  const core::Uuid router = core::Uuid::random_v4();
  const core::Uuid broken = core::Uuid::random_v4();
  // An item sealed under another id does not open, so its name is free.
  push_sync({{router, 2, seal(router, login(" Router ", "Admin", "pw"))},
             {broken, 3, seal(core::Uuid::random_v4(), note("Old"))}});
  // Six successful replies with revisions 1 to 6 are queued; only the first five are used.
  for (int revision = 1; revision <= 6; ++revision) {
    stub_.push(http_reply(200, "{\"revision\":" + std::to_string(revision) + "}"));
  }

  // Trace: the first login matches the synced " Router " and is skipped. Note "Router" differs in
  // kind and is written. "Backup" is written, and " backup" then matches it and is skipped. "Old"
  // is written because the broken blob does not open. Both Desk ports are written, and the last
  // rdp repeats port 2 and is skipped.
  std::vector<Item> file = {login("router", "admin", "pw"),
                            note("Router"),
                            note("Backup"),
                            note(" backup"),
                            note("Old"),
                            rdp("Desk", "h", 1, "u"),
                            rdp("Desk", "h", 2, "u"),
                            rdp("desk", "H", 2, "U")};
  const std::vector<Item> written = {file[1], file[2], file[4], file[5], file[6]};
  const ImportOutcome outcome = import_items(client(), vault_id_, file);

  EXPECT_EQ(outcome.imported, 5u);
  // Skipped items are reported by their names as given in the file, untrimmed.
  EXPECT_EQ(outcome.skipped, (std::vector<std::string>{"router", " backup", "desk"}));

  const std::vector<core::Uuid> ids = put_ids();
  ASSERT_EQ(ids.size(), written.size());
  EXPECT_EQ(std::set<core::Uuid>(ids.begin(), ids.end()).size(), ids.size());
  // PUTs go out in file order, and each stores the revision from its own reply: 1, 2 and so on.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(stored_item(ids[i]), written[i]);
    EXPECT_EQ(client().store().get_item(vault_id_, ids[i])->revision,
              static_cast<std::int64_t>(i + 1));
  }
  const std::vector<std::string> lines = request_lines();
  // The two sync requests come first, then one PUT per written item.
  ASSERT_EQ(lines.size(), 2 + written.size());
  EXPECT_EQ(lines[0], "GET /v1/vaults");
  for (const RecordedRequest& request : stub_.requests()) {
    if (request.method == "PUT") {
      // Imported items are always new, so every base revision is 0.
      EXPECT_EQ(core::parse_json(request.body).find("base_revision")->as_u64(), 0u);
    }
  }
}

TEST_F(Writes, ImportOfNothingStillSyncs) {
  push_sync({});
  const ImportOutcome outcome = import_items(client(), vault_id_, {});
  EXPECT_EQ(outcome.imported, 0u);
  EXPECT_TRUE(outcome.skipped.empty());
  EXPECT_EQ(request_lines().size(), 2u);
  ASSERT_TRUE(client().store().get_vault(vault_id_).has_value());
  // Even with nothing to import, the sync runs and stores the listing's cursor.
  EXPECT_EQ(client().store().get_vault(vault_id_)->cursor, 7);
}

TEST_F(Writes, ImportRefusedAtTheFirstWriteWritesNothing) {
  push_sync({});
  stub_.push(http_reply(403, ""));
  const ClientError error = error_of<ClientError>([&] {
    import_items(client(), vault_id_, {note("a"), note("b")});
  });
  EXPECT_EQ(error.kind(), Kind::Forbidden);
  EXPECT_STREQ(error.what(), "you do not have permission to do that");
  // The refused first PUT stops the import, so "b" is never sent and nothing is stored.
  EXPECT_EQ(put_ids().size(), 1u);
  EXPECT_TRUE(client().store().list_items(vault_id_).empty());
}

TEST_F(Writes, ImportKeepsTheItemsWrittenBeforeAFailure) {
  push_sync({});
  stub_.push(http_reply(200, R"({"revision":1})"));
  stub_.push(http_reply(500, R"({"error":"full"})"));
  const ClientError error = error_of<ClientError>([&] {
    import_items(client(), vault_id_, {note("a"), note("b"), note("c")});
  });
  EXPECT_EQ(error.kind(), Kind::Server);
  // The server's error field is appended to the status in the message.
  EXPECT_STREQ(error.what(), "server error (500): full");

  const std::vector<core::Uuid> ids = put_ids();
  ASSERT_EQ(ids.size(), 2u);  // "c" is never tried
  const std::vector<ItemRow> rows = client().store().list_items(vault_id_);
  ASSERT_EQ(rows.size(), 1u);
  // The item written before the failure stays in the store; only "a" got a revision.
  EXPECT_EQ(rows[0].id, ids[0]);
  EXPECT_EQ(stored_item(ids[0]), note("a"));
}

TEST_F(Writes, ImportEndsBeforeWritingWhenTheSyncFails) {
  stub_.push(http_reply(503, "busy"));
  const ClientError error =
      error_of<ClientError>([&] { import_items(client(), vault_id_, {note("a")}); });
  EXPECT_EQ(error.kind(), Kind::Server);
  // A failed sync ends the import after the vault list, before any PUT.
  EXPECT_EQ(request_lines(), (std::vector<std::string>{"GET /v1/vaults"}));
  EXPECT_TRUE(put_ids().empty());
}

}  // namespace
}  // namespace corvellan::client
