/*
 * Tests for the client's read-only views: the name order used by lists, the vault and item lists,
 * the summary built for each item kind, and the open and TOTP calls, including the error each one
 * raises. Each TEST_F gets a fresh VaultFixture holding a store, a session and the vault keys it
 * generated, so a test can check results against those keys. Failures are checked by kind and by
 * exact message. The expected messages come from the same ClientError factories the client uses,
 * so the wording is never repeated here.
 */
#include "client/views.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "client/error.hpp"
#include "client/store_internal.hpp"
#include "core/crypto.hpp"
#include "core/error.hpp"
#include "core/totp.hpp"
#include "vault_fixture.hpp"

namespace corvellan::client {
namespace {

using fixture::api_key;
using fixture::login;
using fixture::note;
using fixture::rdp;
using fixture::VaultFixture;
using Kind = ClientError::Kind;

// Runs call and requires a ClientError of the given kind with exactly this message. Returning
// normally records a failure. Any other exception type escapes, and gtest then fails the test.
void expect_client_error(const std::function<void()>& call, Kind kind, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "no ClientError; expected: " << message;
  } catch (const ClientError& error) {
    EXPECT_EQ(error.kind(), kind) << error.what();
    EXPECT_EQ(std::string(error.what()), message);
  }
}

// Built once from the factories, so the checks prove which error was raised without copying its
// text.
const std::string kLocked = ClientError::locked().what();
const std::string kNotFound = ClientError::not_found().what();
// A vault key or blob that does not open becomes a Crypto-kind ClientError wrapping the core
// decryption error; this is its message.
const std::string kUndecryptable = ClientError::crypto(core::CoreError::decryption()).what();

// Keeps only the names, in list order, so a whole ordering can be compared with one EXPECT_EQ.
std::vector<std::string> names_of(const std::vector<ItemSummary>& items) {
  std::vector<std::string> names;
  for (const auto& item : items) {
    names.push_back(item.name);
  }
  return names;
}

// The same reduction for vault summaries.
std::vector<std::string> names_of(const std::vector<VaultSummary>& vaults) {
  std::vector<std::string> names;
  for (const auto& vault : vaults) {
    names.push_back(vault.name);
  }
  return names;
}

// A wrapped key that the session's key pair cannot open.
VaultRow row_wrapped_for_someone_else(const core::Uuid& id) {
  // The vault key is wrapped for a newly made key pair. The metadata is well formed, but
  // unwrapping with the session's pair must fail.
  const core::KeyPair stranger = fixture::random_key_pair();
  const core::SymmetricKey key = core::random_key();
  return VaultRow{id,
                  core::seal_vault_meta(key, id, core::VaultMeta{"Stranger"}),
                  core::wrap_key(key, stranger.public_key),
                  "owner",
                  1,
                  0};
}

// The pairs show that the comparison uses each string's complete lower-case form, including
// one-to-many and context-dependent mappings. The empty string orders first, and equal forms are
// not less in either direction.
TEST(LowercaseLessTest, ComparesFullLowerCaseFormsByteByByte) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  const Case cases[] = {
      {"äa", "Äb", true},
      {"Äb", "äa", false},  // äb vs äa, not Ä (C3 84) vs ä
      {"ab", "abc", true},
      {"abc", "ab", false},
      {"", "a", true},
      {"a", "", false},
      {"", "", false},
      {"alpha", "Zeta", true},
      {"Zeta", "alpha", false},
      {"Alpha", "alpha", false},
      {"alpha", "Alpha", false},
      // Capital sharp s lower-cases to ß.
      {"ẞa", "ßb", true},
      {"ßb", "ẞa", false},
      // İ lower-cases to i and a combining dot above (69 CC 87), not to i.
      {"iz", "İx", true},
      {"İx", "iz", false},
      {"İx", "j", true},
      // A final capital sigma becomes ς (CF 82), which orders before σ (CF 83).
      {"ΟΔΟΣ", "οδοσ", true},
      {"οδοσ", "ΟΔΟΣ", false},
      // Not final: σ, so equal.
      {"ΣΑ", "σα", false},
      {"σα", "ΣΑ", false},
  };
  // The failure message prints the pair, so a broken case can be found among the rest.
  for (const Case& c : cases) {
    EXPECT_EQ(lowercase_less(c.a, c.b), c.less) << c.a << " < " << c.b;
  }
}

// A fixture member, so every test starts from an empty store with an open session.
class ViewsTest : public testing::Test {
 protected:
  VaultFixture fx;
};

TEST_F(ViewsTest, EmptyStoreListsNothingButNeedsASession) {
  EXPECT_TRUE(vault_list(fx.client()).empty());
  EXPECT_TRUE(item_list(fx.client(), std::nullopt).empty());

  // After the session is cleared, both lists throw Locked even on an empty store, so the check
  // does not depend on rows existing.
  fx.client().clear_session();
  expect_client_error([&] { vault_list(fx.client()); }, Kind::Locked, kLocked);
  expect_client_error([&] { item_list(fx.client(), std::nullopt); }, Kind::Locked, kLocked);
  // With a null session, vault_key reports Locked without using the row, which here is
  // default-constructed.
  expect_client_error([&] { vault_key(nullptr, VaultRow{}); }, Kind::Locked, kLocked);
}

TEST_F(ViewsTest, VaultRowAndKey) {
  const core::Uuid id = fx.add_vault("Work", "admin");
  const VaultRow row = vault_row(fx.client(), id);
  EXPECT_EQ(row.id, id);
  EXPECT_EQ(row.role, "admin");
  // The key unwrapped from the stored row must equal the key the fixture generated for this vault.
  EXPECT_TRUE(vault_key(fx.client().session(), row) == fx.key_of(id));

  // An id that was never added has no row, so the result is NotFound.
  expect_client_error([&] { vault_row(fx.client(), fx.next_id()); }, Kind::NotFound, kNotFound);
  const VaultRow foreign = row_wrapped_for_someone_else(fx.next_id());
  // The foreign row is never stored; vault_key works only on the row passed in, and the unwrap
  // fails.
  expect_client_error([&] { vault_key(fx.client().session(), foreign); }, Kind::Crypto,
                      kUndecryptable);
}

TEST_F(ViewsTest, VaultListOpensNamesAndSortsByFullLowerCase) {
  // In a scrambled order; the expected order is by lower-cased UTF-8 bytes.
  const std::vector<std::string> names = {"οδοσ", "beta", "Äb", "j",  "ΟΔΟΣ",
                                          "iz",   "Zeta", "äa", "İx", "ab"};
  // Maps each name to its vault id. The names are distinct, so no entry is overwritten.
  std::map<std::string, core::Uuid> ids;
  for (const auto& name : names) {
    ids[name] = fx.add_vault(name, "role of " + name);
  }
  const std::vector<VaultSummary> vaults = vault_list(fx.client());
  // ASCII names come first, then the Latin names with diaeresis, then the Greek ones, following
  // the byte order of the lower-cased UTF-8. "iz" precedes "İx" because the latter's lower-case
  // form continues after the i with a combining mark, whose lead byte is above "z".
  EXPECT_EQ(names_of(vaults), (std::vector<std::string>{"ab", "beta", "iz", "İx", "j", "Zeta", "äa",
                                                        "Äb", "ΟΔΟΣ", "οδοσ"}));
  for (const auto& vault : vaults) {
    // Each summary still carries the id and role of its own vault, so sorting moved whole records
    // rather than names alone.
    EXPECT_EQ(vault.id, ids[vault.name]);
    EXPECT_EQ(vault.role, "role of " + vault.name);
  }
}

TEST_F(ViewsTest, ListsKeepTheStoreOrderOfNamesThatLowerCaseAlike) {
  // 32 case variants of one name: enough that an unstable sort would move them.
  const core::Uuid vault = fx.add_vault("V");
  const std::string base = "alpha";
  // Bits 0 to 4 of mask choose which letters of "alpha" are upper-cased. For example, mask 5
  // (binary 00101) gives "AlPha". This yields 32 distinct names that lower-case alike.
  for (unsigned mask = 0; mask < 32; ++mask) {
    std::string name = base;
    for (std::size_t i = 0; i < name.size(); ++i) {
      if ((mask >> i) & 1U) {
        // ASCII-only shift from lower to upper case. It is valid because base contains only a to
        // z.
        name[i] = static_cast<char>(name[i] - 'a' + 'A');
      }
    }
    fx.add_item(vault, note(name, ""));
    // Adds a second item for each mask: "beta" for odd masks and "Aardvark" for even ones. The
    // result is 64 items in three tie groups of 16, 32 and 16, interleaved in the store.
    fx.add_item(vault, note(mask % 2 ? "beta" : "Aardvark", ""));
  }
  std::vector<core::Uuid> store_order;
  // The order list_items returns is taken as the reference that ties must keep.
  for (const ItemRow& row : fx.client().store().list_items(std::nullopt)) {
    store_order.push_back(row.id);
  }
  const std::vector<ItemSummary> items = item_list(fx.client(), std::nullopt);
  ASSERT_EQ(items.size(), 64u);
  // Index of an id in store_order. Ids are unique, so the index is well defined.
  auto position = [&](const core::Uuid& id) {
    return std::find(store_order.begin(), store_order.end(), id) - store_order.begin();
  };
  // Neighbours where neither name is less belong to one tie group and must keep store order. All
  // other neighbours must be strictly ascending.
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    const bool same_group = !lowercase_less(items[i + 1].name, items[i].name) &&
                            !lowercase_less(items[i].name, items[i + 1].name);
    if (same_group) {
      EXPECT_LT(position(items[i].id), position(items[i + 1].id))
          << items[i].name << " and " << items[i + 1].name << " left the store order";
    } else {
      EXPECT_TRUE(lowercase_less(items[i].name, items[i + 1].name))
          << items[i].name << " before " << items[i + 1].name;
    }
  }
  // "aardvark" < "alpha…" < "beta", so the two outer groups end up at the ends.
  EXPECT_EQ(items.front().name, "Aardvark");
  EXPECT_EQ(items.back().name, "beta");
}

TEST_F(ViewsTest, ItemSummariesPerKindCarryNoSecret) {
  const core::Uuid vault = fx.add_vault("V");
  core::Item web = login("Web", "ann", "pw-web", {"https://a.example", "https://b.example"});
  web.tags = {"b", "a"};
  web.notes = "secret notes";
  web.fields = {core::CustomField{"pin", "1234", true}};
  // A TOTP secret is added so the test can show it does not reach the summary.
  std::get<core::ItemData::Login>(web.data.value).totp =
      core::TotpConfig{core::Bytes{1, 2, 3}, core::TotpAlgorithm::SHA1, 6, 30};
  const core::Uuid web_id = fx.add_item(vault, web);
  // The host has surrounding spaces and mixed case, to show the subtitle keeps it exactly as
  // stored.
  const core::Uuid desk_id = fx.add_item(vault, rdp("Desk", " Host.Example ", "Bob", "pw-rdp"));
  const core::Uuid anon_id = fx.add_item(vault, rdp("Desk anon", "h", "", "pw"));
  const core::Uuid key_id = fx.add_item(vault, api_key("Key", "k-1", "https://api.example"));
  const core::Uuid bare_id = fx.add_item(vault, api_key("Key bare", "k-2"));
  core::Item memo = note("Memo", "note body");
  memo.tags = {"t"};
  const core::Uuid memo_id = fx.add_item(vault, memo);

  // Expected list in name order, with fields id, vault, name, type, subtitle, tags and urls. The
  // subtitle is the user name for a login, user@host for rdp ("@h" when there is no user), the URL
  // or "" for an api key, and "" for a note. Tags keep their given order, and only logins carry
  // URLs. Passwords, notes, fields and TOTP never appear.
  const std::vector<ItemSummary> expected = {
      {desk_id, vault, "Desk", "rdp", "Bob@ Host.Example ", {}, {}},
      {anon_id, vault, "Desk anon", "rdp", "@h", {}, {}},
      {key_id, vault, "Key", "api_key", "https://api.example", {}, {}},
      {bare_id, vault, "Key bare", "api_key", "", {}, {}},
      {memo_id, vault, "Memo", "note", "", {"t"}, {}},
      {web_id,
       vault,
       "Web",
       "login",
       "ann",
       {"b", "a"},
       {"https://a.example", "https://b.example"}},
  };
  // Compares whole vectors, so every field and the order must match.
  EXPECT_EQ(item_list(fx.client(), std::nullopt), expected);
  // item_summary builds the same record from an already opened item, with the id and vault
  // supplied by the caller.
  EXPECT_EQ(item_summary(web, web_id, vault), expected.back());
}

TEST_F(ViewsTest, ItemsThatDoNotOpenAreListedAsUnreadable) {
  const core::Uuid vault = fx.add_vault("V");
  const core::Uuid other_vault = fx.add_vault("Other");
  fx.add_item(vault, note("Zeta", ""));
  fx.add_item(vault, note("!bang", ""));
  fx.add_item(vault, note("#hash", ""));
  // Sealed under another item id: the associated data does not match.
  const core::Uuid moved = fx.next_id();
  // The blob is stored under `moved` but sealed for a different item id, so opening it with
  // moved's associated data fails.
  fx.add_blob(vault, moved, 4,
              core::seal_item(fx.key_of(vault), vault, fx.next_id(), note("x", "")));
  // Not a sealed blob at all.
  const core::Uuid garbage = fx.next_id();
  // Two bytes that cannot be a sealed blob.
  fx.add_blob(vault, garbage, 1, core::Bytes{0x01, 0x02});
  // Opens, but the plaintext is no item.
  const core::Uuid not_json = fx.next_id();
  // Associated data is the vault id bytes followed by the item id bytes, built by hand so the seal
  // opens but the JSON is not an item.
  core::Bytes ad(vault.bytes().begin(), vault.bytes().end());
  ad.insert(ad.end(), not_json.bytes().begin(), not_json.bytes().end());
  fx.add_blob(vault, not_json, 1, core::seal(fx.key_of(vault), core::as_bytes("{\"name\":1}"), ad));
  // Sealed with the key of another vault.
  const core::Uuid wrong_key = fx.next_id();
  fx.add_blob(vault, wrong_key, 1,
              core::seal_item(fx.key_of(other_vault), vault, wrong_key, note("y", "")));

  const std::vector<ItemSummary> items = item_list(fx.client(), std::nullopt);
  // By byte, '!' (0x21) < '#' (0x23) < '(' (0x28) < 'z' (0x7A). The four placeholders therefore
  // sort between "#hash" and "Zeta", and unreadable items are sorted by their placeholder name.
  ASSERT_EQ(names_of(items),
            (std::vector<std::string>{"!bang", "#hash", "(unreadable item)", "(unreadable item)",
                                      "(unreadable item)", "(unreadable item)", "Zeta"}));
  // The order within the placeholder group is not checked, so the ids are compared as sorted sets.
  std::vector<core::Uuid> unreadable_ids;
  for (std::size_t i = 2; i < 6; ++i) {
    EXPECT_EQ(items[i].item_type, "unreadable");
    EXPECT_EQ(items[i].vault_id, vault);
    EXPECT_EQ(items[i].subtitle, "");
    EXPECT_TRUE(items[i].tags.empty());
    EXPECT_TRUE(items[i].urls.empty());
    unreadable_ids.push_back(items[i].id);
  }
  std::sort(unreadable_ids.begin(), unreadable_ids.end());
  std::vector<core::Uuid> planted = {moved, garbage, not_json, wrong_key};
  std::sort(planted.begin(), planted.end());
  EXPECT_EQ(unreadable_ids, planted);
}

TEST_F(ViewsTest, FilterGivesOneVaultsItems) {
  const core::Uuid work = fx.add_vault("Work");
  const core::Uuid home = fx.add_vault("Home");
  fx.add_item(work, note("w2", ""));
  fx.add_item(home, note("h1", ""));
  fx.add_item(work, note("w1", ""));
  EXPECT_EQ(names_of(item_list(fx.client(), work)), (std::vector<std::string>{"w1", "w2"}));
  EXPECT_EQ(names_of(item_list(fx.client(), home)), (std::vector<std::string>{"h1"}));
  // An unknown vault id filters to an empty list, not to an error.
  EXPECT_TRUE(item_list(fx.client(), fx.next_id()).empty());
  // Without a filter, items from all vaults are merged and sorted together.
  EXPECT_EQ(names_of(item_list(fx.client(), std::nullopt)),
            (std::vector<std::string>{"h1", "w1", "w2"}));
}

// A single vault row whose key does not unwrap makes both lists throw. This holds even for
// item_list filtered to the good vault.
TEST_F(ViewsTest, AVaultKeyThatDoesNotUnwrapFailsBothLists) {
  const core::Uuid good = fx.add_vault("Good");
  fx.add_item(good, note("n", ""));
  fx.add_vault_row(row_wrapped_for_someone_else(fx.next_id()));
  expect_client_error([&] { vault_list(fx.client()); }, Kind::Crypto, kUndecryptable);
  expect_client_error([&] { item_list(fx.client(), good); }, Kind::Crypto, kUndecryptable);
  expect_client_error([&] { item_list(fx.client(), std::nullopt); }, Kind::Crypto, kUndecryptable);
}

TEST(VaultMetaTest, MetadataThatDoesNotOpenFailsTheVaultListOnly) {
  // Sealed under another vault id, or opening to something that is no
  // vault metadata (the JSON reader's message then).
  enum class Fault { OtherVaultId, NotMetadata };
  // A separate fixture per fault keeps the bad row of one case out of the other.
  for (const Fault fault : {Fault::OtherVaultId, Fault::NotMetadata}) {
    VaultFixture fx;
    const core::Uuid good = fx.add_vault("Good");
    fx.add_item(good, note("n", ""));
    const core::Uuid id = fx.next_id();
    const core::SymmetricKey key = core::random_key();
    const core::Bytes ad(id.bytes().begin(), id.bytes().end());
    // OtherVaultId seals genuine metadata for the good vault's id, so the associated data does not
    // match `id`. NotMetadata seals "[]" with id's own bytes as associated data, so it opens but
    // is rejected by the JSON reader.
    core::Bytes meta = fault == Fault::OtherVaultId
                           ? core::seal_vault_meta(key, good, core::VaultMeta{"Bad"})
                           : core::seal(key, core::as_bytes("[]"), ad);
    // The key is wrapped for the session's own key pair, so the key unwraps and only the metadata
    // fails.
    fx.add_vault_row(VaultRow{id, std::move(meta), core::wrap_key(key, fx.key_pair().public_key),
                              "owner", 1, 0});
    try {
      vault_list(fx.client());
      ADD_FAILURE() << "metadata that does not open was taken";
    } catch (const ClientError& error) {
      EXPECT_EQ(error.kind(), Kind::Crypto);
      ASSERT_NE(error.core_error(), nullptr);
      // The wrapped core error tells the two faults apart, even though both have the Crypto client
      // kind.
      EXPECT_EQ(error.core_error()->kind(), fault == Fault::OtherVaultId
                                                ? core::CoreError::Kind::Decryption
                                                : core::CoreError::Kind::Json);
    }
    // The item list still works: it does not need the bad vault's metadata to open.
    EXPECT_EQ(names_of(item_list(fx.client(), std::nullopt)), (std::vector<std::string>{"n"}));
  }
}

TEST_F(ViewsTest, StoreFailuresBecomeStorageErrors) {
  fx.add_vault("V");
  // StoreAccess exposes the raw connection so the test can break the schema under the client.
  StoreAccess::connection(fx.client().store()).execute("DROP TABLE items");
  try {
    item_list(fx.client(), std::nullopt);
    ADD_FAILURE() << "a missing table went unnoticed";
  } catch (const ClientError& error) {
    EXPECT_EQ(error.kind(), Kind::Storage);
    // rfind with position 0 returns 0 only when the message starts with the prefix.
    EXPECT_EQ(std::string(error.what()).rfind("local storage error: ", 0), 0u) << error.what();
  }
  // With the vaults table gone as well, each call reaches the store before anything else can fail.
  // Even lookups of unknown ids report Storage, not NotFound.
  StoreAccess::connection(fx.client().store()).execute("DROP TABLE vaults");
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { vault_list(fx.client()); }, [&] { vault_row(fx.client(), fx.next_id()); },
           [&] { open_item_of(fx.client(), fx.next_id(), fx.next_id()); }}) {
    try {
      call();
      ADD_FAILURE() << "a missing table went unnoticed";
    } catch (const ClientError& error) {
      EXPECT_EQ(error.kind(), Kind::Storage) << error.what();
    }
  }
}

TEST_F(ViewsTest, OpenItemOfGivesTheItemAndItsStoredRevision) {
  const core::Uuid vault = fx.add_vault("V");
  core::Item item = rdp("Desk", "h", "u", "p");
  item.fields = {core::CustomField{"a", "b", false}};
  // A negative revision, to show the view's revision comes from the stored row unchanged.
  const core::Uuid id = fx.add_item(vault, item, -7);
  const ItemView view = open_item_of(fx.client(), vault, id);
  EXPECT_EQ(view.id, id);
  EXPECT_EQ(view.vault_id, vault);
  EXPECT_EQ(view.revision, -7);
  // The item is compared whole, including its custom field.
  EXPECT_EQ(view.item, item);
}

TEST_F(ViewsTest, OpenItemOfFailuresInTheirOrder) {
  const core::Uuid vault = fx.add_vault("V");
  const core::Uuid id = fx.add_item(vault, note("n", ""));
  const core::Uuid moved = fx.next_id();
  // Stored under `moved` but sealed for `id`, so the associated data does not match.
  fx.add_blob(vault, moved, 1, core::seal_item(fx.key_of(vault), vault, id, note("n", "")));
  const core::Uuid foreign = fx.next_id();
  fx.add_vault_row(row_wrapped_for_someone_else(foreign));
  const core::Uuid foreign_item = fx.next_id();
  // Stored under the vault whose key cannot be unwrapped; a failure on the key or on the blob
  // gives the same message.
  fx.add_blob(foreign, foreign_item, 1, core::Bytes{1});

  expect_client_error([&] { open_item_of(fx.client(), vault, moved); }, Kind::Crypto,
                      kUndecryptable);
  expect_client_error([&] { open_item_of(fx.client(), foreign, foreign_item); }, Kind::Crypto,
                      kUndecryptable);
  expect_client_error([&] { open_item_of(fx.client(), vault, fx.next_id()); }, Kind::NotFound,
                      kNotFound);
  // The item of one vault is not found under another.
  expect_client_error([&] { open_item_of(fx.client(), foreign, id); }, Kind::NotFound, kNotFound);

  // Without a session, NotFound for missing rows shows the lookups happen first.
  fx.client().clear_session();
  // The rows are looked up before the session is asked for.
  expect_client_error([&] { open_item_of(fx.client(), fx.next_id(), id); }, Kind::NotFound,
                      kNotFound);
  // A known vault with an unknown item is also NotFound before the session is needed.
  expect_client_error([&] { open_item_of(fx.client(), vault, fx.next_id()); }, Kind::NotFound,
                      kNotFound);
  // Only when both rows exist is the session asked for, which then gives Locked.
  expect_client_error([&] { open_item_of(fx.client(), vault, id); }, Kind::Locked, kLocked);
}

TEST_F(ViewsTest, ItemTotpNow) {
  const core::Uuid vault = fx.add_vault("V");
  // A period so long that the code cannot change between the two readings.
  const core::TotpConfig config{core::Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9', '0'},
                                core::TotpAlgorithm::SHA256, 8, std::uint64_t{1} << 40};
  core::Item with_code = login("L", "u", "p");
  std::get<core::ItemData::Login>(with_code.data.value).totp = config;
  const core::Uuid with_code_id = fx.add_item(vault, with_code);

  const core::TotpNow now = item_totp_now(fx.client(), vault, with_code_id);
  // Compared with the core function directly. This relies on both readings falling in the same
  // period.
  EXPECT_EQ(now.code, core::totp_code_now(config).code);
  EXPECT_EQ(now.code.size(), 8u);
  // The remaining seconds lie between 1 and the period, inclusive.
  EXPECT_GE(now.seconds_left, 1u);
  EXPECT_LE(now.seconds_left, config.period);

  core::Item bad_digits = with_code;
  // Nine digits is outside the range core accepts. The validation error reaches the caller wrapped
  // as Crypto.
  std::get<core::ItemData::Login>(bad_digits.data.value).totp->digits = 9;
  const core::Uuid bad_id = fx.add_item(vault, bad_digits);
  const core::Uuid plain_id = fx.add_item(vault, login("P", "u", "p"));
  const core::Uuid note_id = fx.add_item(vault, note("N", "x"));

  expect_client_error(
      [&] { item_totp_now(fx.client(), vault, bad_id); }, Kind::Crypto,
      ClientError::crypto(core::CoreError::invalid_totp("digits must be between 6 and 8")).what());
  // A login without TOTP and a note both report NotFound, the same as a missing item.
  expect_client_error([&] { item_totp_now(fx.client(), vault, plain_id); }, Kind::NotFound,
                      kNotFound);
  expect_client_error([&] { item_totp_now(fx.client(), vault, note_id); }, Kind::NotFound,
                      kNotFound);
  expect_client_error([&] { item_totp_now(fx.client(), vault, fx.next_id()); }, Kind::NotFound,
                      kNotFound);
}

}  // namespace
}  // namespace corvellan::client
