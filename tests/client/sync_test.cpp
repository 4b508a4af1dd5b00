/*
 * Tests sync(client) against an HttpStub that answers with replies in the order they were pushed
 * and records each request. A sync first GETs /v1/vaults and stores the list through
 * replace_vaults. It then GETs the items of each stored vault since that vault's cursor, in the
 * store's listing order, and applies each batch with apply_item_changes, moving the cursor to the
 * number the reply carries. Tests therefore push one vault-list reply followed by one items reply
 * per vault. They then check the requests sent, what the store holds and which ClientError kind
 * ended the sync.
 */
#include "client/sync.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/error.hpp"
#include "client/store_internal.hpp"
#include "http_stub.hpp"
#include "scripted_server.hpp"
#include "support/error_of.hpp"

namespace corvellan::client {
namespace {

using core::JsonValue;
using support::error_of;
using testing::http_reply;
using testing::HttpStub;
using testing::json_reply;
using testing::json_text_reply;
using testing::RecordedRequest;
using testing::ScriptedItem;
using testing::ScriptedVault;
using Kind = ClientError::Kind;

const core::Uuid kVaultA = testing::uuid("0a000000-0000-4000-8000-00000000000a");
const core::Uuid kVaultB = testing::uuid("0b000000-0000-4000-8000-00000000000b");
const core::Uuid kVaultC = testing::uuid("0c000000-0000-4000-8000-00000000000c");
const core::Uuid kItem1 = testing::uuid("10000000-0000-4000-8000-000000000001");
const core::Uuid kItem2 = testing::uuid("20000000-0000-4000-8000-000000000002");
const core::Uuid kItem3 = testing::uuid("30000000-0000-4000-8000-000000000003");
const core::Uuid kOld = testing::uuid("40000000-0000-4000-8000-000000000004");

// Target of an items request, e.g. /v1/vaults/<id>/items?since=5 for since "5".
std::string items_target(const core::Uuid& vault, std::string_view since) {
  return "/v1/vaults/" + vault.to_string() + "/items?since=" + std::string(since);
}

// The row a sync is expected to store for a scripted vault, given the cursor its last applied
// batch left.
VaultRow row_of(const ScriptedVault& vault, std::int64_t cursor) {
  return VaultRow{vault.id,
                  testing::vault_meta(vault.tag),
                  testing::vault_wrapped_key(vault.tag),
                  vault.role,
                  vault.key_version,
                  cursor};
}

// Stores the vaults as a sync would and gives their ids in the store's
// order: the order in which sync asks for their items.
std::vector<core::Uuid> listed(Store& store, const std::vector<ScriptedVault>& vaults) {
  std::vector<VaultRow> rows;
  for (const ScriptedVault& vault : vaults) {
    rows.push_back(row_of(vault, 0));
  }
  store.replace_vaults(rows);
  std::vector<core::Uuid> order;
  for (const VaultRow& row : store.list_vaults()) {
    order.push_back(row.id);
  }
  return order;
}

// listed, each vault then holding the item kOld at cursor 10.
std::vector<core::Uuid> store_vaults(Store& store, const std::vector<ScriptedVault>& vaults) {
  const std::vector<core::Uuid> order = listed(store, vaults);
  for (const core::Uuid& id : order) {
    // Cursor 10 and item kOld let tests see whether a failed or skipped sync left a vault
    // untouched.
    store.apply_item_changes(id, std::vector<ItemChange>{{kOld, 1, core::Bytes{7}}}, 10);
  }
  return order;
}

std::vector<std::string> request_targets(const HttpStub& stub) {
  std::vector<std::string> out;
  for (const RecordedRequest& request : stub.requests()) {
    out.push_back(request.target);
  }
  return out;
}

// The session points at the stub and holds token "tok", which each request must send as a Bearer
// authorization header.
Client signed_in_client(const HttpStub& stub) {
  Client client = testing::stub_client();
  client.set_session(Session{stub.url(), "tok", {}, {}, false});
  return client;
}

class SyncTest : public ::testing::Test {
 protected:
  HttpStub stub;
  Client client = signed_in_client(stub);

  // The store the client syncs into, which tests both seed and inspect.
  Store& store() { return client.store(); }
};

// Runs three syncs. The first two apply one batch per vault; in the third, both item listings
// answer 404, which the sync skips without error. Each items request asks since the cursor the
// previous round left: A goes 0, 5, 7 and B goes 0, 9, -3, so a cursor may also move backwards.
TEST_F(SyncTest, AsksEveryVaultFromItsCursorAndAppliesEachBatch) {
  const std::vector<ScriptedVault> vaults = {{kVaultA, 1, "owner", 1}, {kVaultB, 2, "reader", 2}};
  const std::vector<core::Uuid> order = listed(store(), vaults);
  ASSERT_EQ(order.size(), 2U);
  const std::map<core::Uuid, std::vector<JsonValue>> rounds = {
      // Two changes of one item apply in order; deleting an unknown item is no error.
      {kVaultA,
       {testing::items_json(5, 1,
                            {{kItem1, 1, "AQID"},
                             {kItem2, 2, "AQ=="},
                             {kItem2, 3, "AgI="},
                             {kItem3, 4, std::nullopt}}),
        testing::items_json(7, 1, {{kItem1, 5, std::nullopt}})}},
      {kVaultB, {testing::items_json(9, 2, {}), testing::items_json(-3, 2, {})}},
  };
  // Replies are pushed in the order sync asks: the vault list, then one items reply per vault in
  // store order.
  for (std::size_t round = 0; round < 2; ++round) {
    stub.push(json_reply(testing::vaults_json(vaults)));
    for (const core::Uuid& id : order) {
      stub.push(json_reply(rounds.at(id)[round]));
    }
    sync(client);
  }
  stub.push(json_reply(testing::vaults_json(vaults)));
  // 404 skips the vault without failing the sync, so the cursors stay at 7 and -3.
  stub.push(http_reply(404, ""));
  stub.push(http_reply(404, ""));
  sync(client);

  const std::map<core::Uuid, std::vector<std::string>> cursors = {{kVaultA, {"0", "5", "7"}},
                                                                  {kVaultB, {"0", "9", "-3"}}};
  std::vector<std::string> expected;
  for (std::size_t round = 0; round < 3; ++round) {
    expected.push_back("/v1/vaults");
    for (const core::Uuid& id : order) {
      expected.push_back(items_target(id, cursors.at(id)[round]));
    }
  }
  EXPECT_EQ(request_targets(stub), expected);
  for (const RecordedRequest& request : stub.requests()) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header("authorization"), "Bearer tok");
    EXPECT_EQ(request.body, "");
  }

  EXPECT_EQ(store().get_vault(kVaultA), row_of(vaults[0], 7));
  EXPECT_EQ(store().get_vault(kVaultB), row_of(vaults[1], -3));
  // kItem1 was deleted by the second batch, and kItem2 holds its revision 3 change; kItem3's
  // deletion had nothing to remove.
  EXPECT_EQ(store().list_items(kVaultA), (std::vector<ItemRow>{{kVaultA, kItem2, 3, {2, 2}}}));
  EXPECT_TRUE(store().list_items(kVaultB).empty());
}

// The vault is inserted at cursor 0, then the batch moves it to 2. An empty Base64 text becomes an
// empty blob, not a missing item.
TEST_F(SyncTest, FirstSyncCopiesTheListedVaultAndAnEmptyBlob) {
  const std::vector<ScriptedVault> vaults = {{kVaultA, 3, "editor", 4}};
  stub.push(json_reply(testing::vaults_json(vaults)));
  stub.push(json_reply(testing::items_json(2, 3, {{kItem1, 1, ""}})));

  sync(client);

  EXPECT_EQ(store().list_vaults(), std::vector<VaultRow>{row_of(vaults[0], 2)});
  EXPECT_EQ(store().get_item(kVaultA, kItem1), (ItemRow{kVaultA, kItem1, 1, {}}));
}

// Each of these replies to the vault listing ends the sync after that one request, before the
// store changes, so the stored vault and its item kOld stay.
TEST_F(SyncTest, UnusableVaultListingChangesNothing) {
  store_vaults(store(), {{kVaultA}});
  const std::vector<VaultRow> before = store().list_vaults();
  JsonValue bad_element = testing::vaults_json({{kVaultA}, {kVaultB}});
  // The second vault's key_version becomes a JSON string instead of a number.
  bad_element.find("vaults")->as_array()[1].set("key_version", JsonValue("1"));
  // The vaults array on its own, without the enclosing object.
  const std::string bare_array =
      core::to_compact_json(*testing::vaults_json({{kVaultA}}).find("vaults"));

  struct Case {
    std::string reply;
    Kind kind;
  };
  const std::vector<Case> cases = {
      {json_text_reply("{}"), Kind::UnexpectedResponse},
      {json_text_reply("{\"vaults\":null}"), Kind::UnexpectedResponse},
      {json_text_reply("{\"vaults\":{}}"), Kind::UnexpectedResponse},
      {json_text_reply(bare_array), Kind::UnexpectedResponse},
      {json_reply(bad_element), Kind::UnexpectedResponse},
      {http_reply(200, ""), Kind::UnexpectedResponse},
      {http_reply(500, "{\"error\":\"boom\"}"), Kind::Server},
      {http_reply(401, ""), Kind::SessionExpired},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    const std::size_t sent = stub.requests().size();
    stub.push(c.reply);
    EXPECT_EQ(error_of<ClientError>([&] { sync(client); }).kind(), c.kind);
    EXPECT_EQ(stub.requests().size(), sent + 1);
    EXPECT_EQ(store().list_vaults(), before);
    EXPECT_TRUE(store().get_item(kVaultA, kOld));
  }
}

// With no vaults listed, both stored vaults and their items are removed, and no items request
// follows.
TEST_F(SyncTest, EmptyVaultListRemovesEveryVaultAndAsksForNoItems) {
  store_vaults(store(), {{kVaultA}, {kVaultB}});
  stub.push(json_text_reply("{\"vaults\":[]}"));

  sync(client);

  EXPECT_EQ(request_targets(stub), std::vector<std::string>{"/v1/vaults"});
  EXPECT_TRUE(store().list_vaults().empty());
  EXPECT_TRUE(store().list_items(std::nullopt).empty());
}

// The middle one of three vaults gets an odd reply: some replies skip that
// vault, the others end sync before the third vault is asked.
TEST_F(SyncTest, OddItemListingOfOneVaultSkipsItOrEndsSync) {
  const JsonValue good = testing::items_json(11, 1, {{kItem1, 1, "AQID"}});
  struct Case {
    std::string name;
    std::string reply;
    std::optional<Kind> error;  // none: the vault is skipped
  };
  // 404, or a key_version differing from the listed one in either direction, skips the vault.
  // Error statuses, a reply that is not a listing, and any blob that is not plain standard Base64
  // end the sync.
  const std::vector<Case> cases = {
      {"404", http_reply(404, "{\"error\":\"gone\"}"), std::nullopt},
      {"newer key version", json_reply(testing::items_json(50, 2, {{kItem1, 1, "AQID"}})),
       std::nullopt},
      {"older key version", json_reply(testing::items_json(50, 0, {{kItem1, 1, "AQID"}})),
       std::nullopt},
      {"500", http_reply(500, "{\"error\":\"boom\"}"), Kind::Server},
      {"403", http_reply(403, ""), Kind::Forbidden},
      {"401", http_reply(401, ""), Kind::SessionExpired},
      {"not a listing", json_text_reply("{\"seq\":11,\"key_version\":1}"),
       Kind::UnexpectedResponse},
      {"blob not Base64",
       json_reply(testing::items_json(11, 1, {{kItem1, 1, "AQID"}, {kItem2, 1, "QR=="}})),
       Kind::UnexpectedResponse},
      {"blob with a line break", json_reply(testing::items_json(11, 1, {{kItem1, 1, "AQID\n"}})),
       Kind::UnexpectedResponse},
      {"blob URL-safe", json_reply(testing::items_json(11, 1, {{kItem1, 1, "-_8="}})),
       Kind::UnexpectedResponse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpStub server;
    Client fresh = signed_in_client(server);
    Store& kept = fresh.store();
    const std::vector<core::Uuid> order = store_vaults(kept, {{kVaultA}, {kVaultB}, {kVaultC}});
    server.push(json_reply(testing::vaults_json({{kVaultA}, {kVaultB}, {kVaultC}})));
    server.push(json_reply(good));
    server.push(c.reply);
    // Reply for the third vault; it goes unread when the sync ends at the middle one.
    server.push(json_reply(good));

    if (c.error) {
      EXPECT_EQ(error_of<ClientError>([&] { sync(fresh); }).kind(), *c.error);
    } else {
      sync(fresh);
    }

    // Three requests when the sync ends at the middle vault, four when it goes on to the third.
    EXPECT_EQ(server.requests().size(), c.error ? 3U : 4U);
    const auto applied = [&](const core::Uuid& id) {
      return kept.get_vault(id)->cursor == 11 && kept.get_item(id, kItem1).has_value();
    };
    EXPECT_TRUE(applied(order[0]));
    // The middle vault keeps cursor 10 and its one item kOld. A rejected batch writes nothing,
    // even when its first item was good.
    EXPECT_FALSE(applied(order[1]));
    EXPECT_EQ(kept.get_vault(order[1])->cursor, 10);
    EXPECT_EQ(kept.list_items(order[1]).size(), 1U);
    EXPECT_EQ(applied(order[2]), !c.error);
  }
}

// The HTTP status and the error text from the JSON body are both kept in the ClientError.
TEST_F(SyncTest, ServerErrorOnItemsKeepsItsStatusAndMessage) {
  store_vaults(store(), {{kVaultA}});
  stub.push(json_reply(testing::vaults_json({{kVaultA}})));
  stub.push(http_reply(500, "{\"error\":\"disk full\"}"));

  const ClientError error = error_of<ClientError>([&] { sync(client); });

  EXPECT_EQ(error.kind(), Kind::Server);
  EXPECT_EQ(error.status(), 500);
  EXPECT_STREQ(error.what(), "server error (500): disk full");
}

// The list raises kVaultA from key version 1 to 2, so replace_vaults resets its cursor to 0 and
// drops kOld. The items request then asks since 0, and the store ends with only the new item, at
// cursor 3.
TEST_F(SyncTest, NewKeyVersionInTheListFetchesTheVaultAgainFromTheStart) {
  store_vaults(store(), {{kVaultA, 1}});
  stub.push(json_reply(testing::vaults_json({{kVaultA, 2}})));
  stub.push(json_reply(testing::items_json(3, 2, {{kItem1, 1, "AQID"}})));

  sync(client);

  EXPECT_EQ(request_targets(stub),
            (std::vector<std::string>{"/v1/vaults", items_target(kVaultA, "0")}));
  EXPECT_EQ(store().list_items(kVaultA), (std::vector<ItemRow>{{kVaultA, kItem1, 1, {1, 2, 3}}}));
  EXPECT_EQ(store().get_vault(kVaultA)->cursor, 3);
}

// A session without a token fails as Offline and no session at all as Locked, both before any
// request, so the cursor stays 10.
TEST_F(SyncTest, WithoutSessionOrTokenNothingIsSent) {
  store_vaults(store(), {{kVaultA}});
  client.set_session(Session{stub.url(), std::nullopt, {}, {}, false});
  EXPECT_EQ(error_of<ClientError>([&] { sync(client); }).kind(), Kind::Offline);
  client.clear_session();
  EXPECT_EQ(error_of<ClientError>([&] { sync(client); }).kind(), Kind::Locked);
  EXPECT_TRUE(stub.requests().empty());
  EXPECT_EQ(store().get_vault(kVaultA)->cursor, 10);
}

// The duplicate breaks the vaults primary key inside replace_vaults. The StoreError reaches the
// caller as a Storage ClientError, and the rollback leaves the old vault list.
TEST_F(SyncTest, VaultListedTwiceIsAStorageErrorAndChangesNothing) {
  store_vaults(store(), {{kVaultA}});
  const std::vector<VaultRow> before = store().list_vaults();
  stub.push(json_reply(testing::vaults_json({{kVaultB}, {kVaultB}})));

  const ClientError error = error_of<ClientError>([&] { sync(client); });

  EXPECT_EQ(error.kind(), Kind::Storage);
  EXPECT_TRUE(std::string_view(error.what()).starts_with("local storage error: ")) << error.what();
  EXPECT_EQ(stub.requests().size(), 1U);
  EXPECT_EQ(store().list_vaults(), before);
}

// A text cursor makes reading the stored vaults fail, so the sync stops after the one listing
// request.
TEST_F(SyncTest, UnreadableStoredVaultIsAStorageErrorBeforeAnyItemRequest) {
  store_vaults(store(), {{kVaultA}});
  StoreAccess::connection(store()).execute("UPDATE vaults SET cursor = 'x'");
  stub.push(json_reply(testing::vaults_json({{kVaultA}})));

  const ClientError error = error_of<ClientError>([&] { sync(client); });

  EXPECT_EQ(error.kind(), Kind::Storage);
  EXPECT_EQ(stub.requests().size(), 1U);
}

// The trigger refuses the batch's second item, so the whole batch rolls back: kItem1 is absent and
// the cursor stays 10. The message is the trigger's, after the storage prefix.
TEST_F(SyncTest, RefusedBatchIsAStorageErrorAndWritesNothingOfIt) {
  store_vaults(store(), {{kVaultA}});
  StoreAccess::connection(store()).execute(
      "CREATE TRIGGER refuse BEFORE INSERT ON items WHEN NEW.revision = 666 "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  stub.push(json_reply(testing::vaults_json({{kVaultA}})));
  stub.push(json_reply(testing::items_json(12, 1, {{kItem1, 1, "AQID"}, {kItem2, 666, "AQ=="}})));

  const ClientError error = error_of<ClientError>([&] { sync(client); });

  EXPECT_EQ(error.kind(), Kind::Storage);
  EXPECT_STREQ(error.what(), "local storage error: refused");
  EXPECT_FALSE(store().get_item(kVaultA, kItem1));
  EXPECT_EQ(store().get_vault(kVaultA)->cursor, 10);
}

}  // namespace
}  // namespace corvellan::client
