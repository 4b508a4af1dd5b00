/*
 * Checks how a command-line reference is resolved: vaults and items found by name or id,
 * `vault/name` splitting, `item#field` splitting, picking a field's value per item kind, and
 * `read_field` from a reference to a value. `FindTest` works on fixed summary lists, and its
 * `find` turns a `CommandError` into its message so every case compares one string.
 * `PickFieldTest` and `ReadFieldTest` store real items in a `VaultFixture` and go through the
 * client. `value_or_error_line` turns what they throw into the error line the front end prints.
 */
#include "cli/find.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "../client/vault_fixture.hpp"
#include "cli/error.hpp"
#include "client/error.hpp"
#include "core/crypto.hpp"
#include "core/error.hpp"
#include "core/totp.hpp"
#include "support/error_of.hpp"

namespace corvellan::cli {
namespace {

using client::ItemSummary;
using client::VaultSummary;
using client::fixture::uuid;
using support::error_of;

// The value `lookup` gives, or "error: " and the text of the error line that
// the front end prints for what it throws.
template <typename Lookup>
std::string value_or_error_line(Lookup&& lookup) {
  try {
    return lookup();
  } catch (...) {
    // `error_line_text` is nullopt for an exception the front end has no line for; rethrowing it
    // fails the test instead of turning it into an expected-looking string.
    const std::optional<std::string> line = error_line_text(std::current_exception());
    if (!line) {
      throw;
    }
    return "error: " + *line;
  }
}

const core::Uuid kWork = uuid("aaaaaaaa-0000-4000-8000-000000000001");
const core::Uuid kHome = uuid("bbbbbbbb-0000-4000-8000-000000000002");
// No vault in the initial list has this id, so items filed under it show their vault as "?" in
// candidate lists.
const core::Uuid kGone = uuid("cccccccc-0000-4000-8000-000000000003");

// Only id, vault and name take part in finding; the other members are filled with the same fixed
// values for every item.
ItemSummary summary(const char* id, const core::Uuid& vault, std::string name) {
  return ItemSummary{uuid(id), vault, std::move(name), "note", "", {}, {}};
}

class FindTest : public testing::Test {
 protected:
  // Home comes before Work here, yet candidate lists follow the item order (Work/mail before
  // Home/mail), not the vault order.
  std::vector<VaultSummary> vaults = {{kHome, "Home", "owner"}, {kWork, "Work", "admin"}};
  // The names cover ASCII case, non-ASCII letters, a name holding a slash, a name shaped like a
  // UUID but of no item, and two items both named "orphan", one of them under a vault not in the
  // list.
  std::vector<ItemSummary> items = {
      summary("00000000-0000-4000-8000-0000000000a1", kHome, "github"),
      summary("00000000-0000-4000-8000-0000000000a2", kWork, "mail"),
      summary("00000000-0000-4000-8000-0000000000a3", kHome, "mail"),
      summary("00000000-0000-4000-8000-0000000000a4", kHome, "straße"),
      summary("00000000-0000-4000-8000-0000000000a5", kWork, "école"),
      summary("00000000-0000-4000-8000-0000000000a6", kHome, "Work/mail"),
      summary("00000000-0000-4000-8000-0000000000a7", kWork,
              "zzzzzzzz-zzzz-zzzz-zzzz-zzzzzzzzzzzz"),
      // A name that reads as a UUID, though not the id of any item.
      summary("00000000-0000-4000-8000-0000000000a8", kWork,
              "00000000-0000-4000-8000-0000000000ff"),
      summary("00000000-0000-4000-8000-0000000000a9", kGone, "orphan"),
      summary("00000000-0000-4000-8000-0000000000aa", kWork, "orphan"),
  };

  // The id of the item found, or the message.
  std::string find(std::string_view reference, std::optional<std::string> vault = std::nullopt) {
    // Only `CommandError` is caught; any other exception escapes and fails the test.
    try {
      return find_item(items, vaults, reference, vault).id.to_string();
    } catch (const CommandError& error) {
      return error.what();
    }
  }
};

// Names match with ASCII case folded. Ids are accepted hyphenated, as 32 hex digits, braced or as
// a urn, in either case. A 35-character near-id is taken as a name, a trailing space is not
// trimmed, and an empty vault list finds nothing.
TEST_F(FindTest, FindVaultByNameOrId) {
  EXPECT_EQ(find_vault(vaults, "work").id, kWork);
  EXPECT_EQ(find_vault(vaults, "HOME").id, kHome);
  for (const char* form :
       {"aaaaaaaa-0000-4000-8000-000000000001", "AAAAAAAA000040008000000000000001",
        "aaaaaaaa000040008000000000000001", "{AAAAAAAA-0000-4000-8000-000000000001}",
        "urn:uuid:aaaaaaaa-0000-4000-8000-000000000001"}) {
    EXPECT_EQ(find_vault(vaults, form).id, kWork) << form;
  }
  EXPECT_EQ(std::string(error_of<CommandError>([&] {
                          find_vault(vaults, "aaaaaaaa-0000-4000-8000-00000000000");
                        }).what()),
            "no vault named \"aaaaaaaa-0000-4000-8000-00000000000\"");
  EXPECT_EQ(std::string(error_of<CommandError>([&] { find_vault(vaults, "Work "); }).what()),
            "no vault named \"Work \"");
  EXPECT_EQ(std::string(error_of<CommandError>([&] { find_vault({}, "x"); }).what()),
            "no vault named \"x\"");
}

// Names differing only in case are ambiguous. An id still picks its vault, unless another vault's
// name is that same id text, and then the reference is ambiguous too rather than the id winning.
TEST_F(FindTest, SeveralVaultsByNameOrByIdAndName) {
  vaults.push_back({kGone, "work", "owner"});
  EXPECT_EQ(std::string(error_of<CommandError>([&] { find_vault(vaults, "WORK"); }).what()),
            "several vaults are named \"WORK\"; use the vault id");
  EXPECT_EQ(find_vault(vaults, kGone.to_string()).id, kGone);
  // One vault by its id and another by a name that is that id's text.
  vaults.push_back({uuid("dddddddd-0000-4000-8000-000000000004"), kHome.to_string(), "owner"});
  EXPECT_EQ(
      std::string(error_of<CommandError>([&] { find_vault(vaults, kHome.to_string()); }).what()),
      "several vaults are named \"" + kHome.to_string() + "\"; use the vault id");
}

// Only ASCII letters fold: "STRAßE" finds "straße" because ß is compared as is, and "ÉCOLE" misses
// "école". Text that is not an id, or is an id of no item, falls through to name matching.
TEST_F(FindTest, FindItemByNameWithAsciiCaseOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GITHUB", "00000000-0000-4000-8000-0000000000a1"},
      {"github ", "no item named \"github \""},
      {"STRASSE", "no item named \"STRASSE\""},
      {"STRAßE", "00000000-0000-4000-8000-0000000000a4"},
      {"ÉCOLE", "no item named \"ÉCOLE\""},
      {"éCOLE", "00000000-0000-4000-8000-0000000000a5"},
      // A 36-character text that is no UUID is a name.
      {"ZZZZZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZZZZZZZZZ", "00000000-0000-4000-8000-0000000000a7"},
      // A UUID that is no item's id goes on as a name.
      {"00000000-0000-4000-8000-0000000000FF", "00000000-0000-4000-8000-0000000000a8"},
      {"", "no item named \"\""},
  };
  for (const auto& [reference, expected] : cases) {
    EXPECT_EQ(find(reference), expected) << reference;
  }
}

// With a vault option, an id counts only inside that vault; elsewhere the reference is tried as a
// name and the message quotes it as given.
TEST_F(FindTest, FindItemByIdInEveryForm) {
  for (const char* form :
       {"00000000-0000-4000-8000-0000000000a3", "00000000-0000-4000-8000-0000000000A3",
        "000000000000400080000000000000A3", "{00000000-0000-4000-8000-0000000000a3}",
        "urn:uuid:00000000-0000-4000-8000-0000000000A3"}) {
    EXPECT_EQ(find(form), "00000000-0000-4000-8000-0000000000a3") << form;
    EXPECT_EQ(find(form, "home"), "00000000-0000-4000-8000-0000000000a3") << form;
    // In another vault the id does not count, and as a name it matches nothing.
    EXPECT_EQ(find(form, "Work"), "no item named \"" + std::string(form) + "\"") << form;
  }
}

// The ambiguity message gives one line per candidate as vault name, slash, item name and id. The
// vault option narrows the candidates, by name or by id.
TEST_F(FindTest, SeveralItemsListTheirCandidates) {
  EXPECT_EQ(find("MAIL"),
            "\"MAIL\" matches several items; use the vault or the id:\n"
            "  Work/mail  (00000000-0000-4000-8000-0000000000a2)\n"
            "  Home/mail  (00000000-0000-4000-8000-0000000000a3)");
  // A vault that is not in the vault list shows as "?".
  EXPECT_EQ(find("orphan"),
            "\"orphan\" matches several items; use the vault or the id:\n"
            "  ?/orphan  (00000000-0000-4000-8000-0000000000a9)\n"
            "  Work/orphan  (00000000-0000-4000-8000-0000000000aa)");
  EXPECT_EQ(find("mail", "Home"), "00000000-0000-4000-8000-0000000000a3");
  EXPECT_EQ(find("mail", kWork.to_string()), "00000000-0000-4000-8000-0000000000a2");
}

// The whole reference is tried as a name before it is split at the slash, so "work/mail" finds the
// item named "Work/mail". The part before the slash may be a vault id. A vault part that names no
// vault, or several, gives the plain "no item named" message.
TEST_F(FindTest, VaultSlashName) {
  EXPECT_EQ(find("work/mail"), "00000000-0000-4000-8000-0000000000a6");  // the whole name first
  EXPECT_EQ(find("home/MAIL"), "00000000-0000-4000-8000-0000000000a3");
  EXPECT_EQ(find("Work/github"), "no item named \"Work/github\"");
  EXPECT_EQ(find("Nope/mail"), "no item named \"Nope/mail\"");
  EXPECT_EQ(find(kWork.to_string() + "/mail"), "00000000-0000-4000-8000-0000000000a2");
  // With the vault option the reference is a name, never split.
  EXPECT_EQ(find("Work/mail", "Home"), "00000000-0000-4000-8000-0000000000a6");
  EXPECT_EQ(find("Work/mail", "Work"), "no item named \"Work/mail\"");
  EXPECT_EQ(find("Home/github", "Home"), "no item named \"Home/github\"");
  // A vault option that fails ends the lookup with its own message.
  EXPECT_EQ(find("mail", "Nope"), "no vault named \"Nope\"");

  // Several vaults named alike: the split finds nothing.
  vaults.push_back({kGone, "home", "owner"});
  EXPECT_EQ(find("home/github"), "no item named \"home/github\"");
}

// The split is at the last '#', but only when that '#' is neither the first nor the last
// character. So "a##b" gives "a#" and "b", while "##", "#token" and "db#" stay whole with no
// field.
TEST(SplitFieldRefTest, SplitsAtTheLastHashUnlessAtAnEnd) {
  struct Case {
    const char* text;
    const char* item;
    std::optional<std::string> field;
  };
  const Case cases[] = {
      {"db", "db", std::nullopt},
      {"db#password", "db", "password"},
      {"a#b#c", "a#b", "c"},
      {"a#b#", "a#b#", std::nullopt},
      {"#token", "#token", std::nullopt},
      {"db#", "db#", std::nullopt},
      {"#", "#", std::nullopt},
      {"", "", std::nullopt},
      {"##", "##", std::nullopt},
      {"a##b", "a#", "b"},
      {"Work/db#user name", "Work/db", "user name"},
  };
  for (const Case& c : cases) {
    const FieldRef ref = split_field_ref(c.text);
    EXPECT_EQ(ref.item, c.item) << c.text;
    EXPECT_EQ(ref.field, c.field) << c.text;
  }
}

// Each `pick` stores the item in vault "V", opens it through the client and builds its summary, so
// `pick_field` sees what a real lookup would hand it.
class PickFieldTest : public testing::Test {
 protected:
  client::fixture::VaultFixture fx;
  core::Uuid vault = fx.add_vault("V");

  // The value, or the message, of `field` of `item` stored and opened.
  std::string pick(const core::Item& item, const std::optional<std::string>& field) {
    const core::Uuid id = fx.add_item(vault, item);
    const client::ItemView view = client::open_item_of(fx.client(), vault, id);
    const ItemSummary row = client::item_summary(item, id, vault);
    return value_or_error_line([&] { return pick_field(view, field, fx.client(), row); });
  }
};

// With no field asked, the value is the kind's main one: password for a login or remote desktop,
// the key for an API key, the body for a note. Built-in names match in any case and hide custom
// fields with the same label, such as url, name and password. Other labels go to the first
// matching custom field, including the empty label. Tags are joined by commas.
TEST_F(PickFieldTest, BuiltInAndCustomFieldsPerKind) {
  using client::fixture::api_key;
  using client::fixture::login;
  using client::fixture::note;
  using client::fixture::rdp;

  core::Item web = login("Web", "ann", "pw-web", {"https://a", "https://b"});
  web.tags = {"x", "y z"};
  web.notes = "web notes";
  web.fields = {{"Token", "t-1", true},         {"token", "t-2", false},
                {"host", "custom host", false}, {"url", "custom url", false},
                {"TOTP", "custom totp", false}, {"", "empty", false},
                {"NAME", "custom name", false}};
  core::Item bare = login("Bare", "bob", "pw-bare");
  bare.fields = {{"url", "never", false}};
  core::Item desk = rdp("Desk", "10.0.0.1", "carl", "pw-rdp");
  auto& desk_data = std::get<core::ItemData::Rdp>(desk.data.value);
  // A zero port is still a set value and reads back as "0", not as empty.
  desk_data.port = 0;
  desk_data.gateway = "gw";
  desk.fields = {{"url", "rdp url", false}};
  const core::Item key = api_key("Key", "k-1", "https://api");
  const core::Item key_bare = api_key("Key bare", "k-2");
  const core::Item memo = note("Memo", "memo body");

  struct Case {
    const core::Item* item;
    std::optional<std::string> field;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {&web, std::nullopt, "pw-web"},
      {&desk, std::nullopt, "pw-rdp"},
      {&key, std::nullopt, "k-1"},
      {&memo, std::nullopt, "memo body"},
      {&web, "PASSWORD", "pw-web"},
      {&web, "Username", "ann"},
      {&web, "url", "https://a"},
      {&bare, "URL", ""},  // a login's url, even without URLs
      {&web, "name", "Web"},
      {&web, "notes", "web notes"},
      {&bare, "notes", ""},
      {&web, "tags", "x,y z"},
      {&bare, "tags", ""},
      {&web, "Token", "t-1"},  // the first custom field whose label matches
      {&web, "host", "custom host"},
      {&web, "totp", "custom totp"},  // no one-time-code setting: the custom field
      {&web, "", "empty"},
      {&web, "Nope", "error: \"Web\" has no field \"Nope\""},
      {&bare, "", "error: \"Bare\" has no field \"\""},
      {&bare, "host", "error: \"Bare\" has no field \"host\""},
      {&desk, "host", "10.0.0.1"},
      {&desk, "PORT", "0"},
      {&desk, "username", "carl"},
      {&desk, "domain", ""},
      {&desk, "gateway", "gw"},
      {&desk, "url", "rdp url"},
      {&desk, "key", "error: \"Desk\" has no field \"key\""},
      {&key, "endpoint", "https://api"},
      {&key_bare, "endpoint", ""},
      {&key, "KEY", "k-1"},
      {&key, "password", "error: \"Key\" has no field \"password\""},
      {&memo, "notes", "memo body"},
      {&memo, "username", "error: \"Memo\" has no field \"username\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pick(*c.item, c.field), c.expected)
        << c.item->name << " field " << c.field.value_or("(none)");
  }
}

// With a one-time-code setting on the login, "TOTP" gives the current code and the custom field
// labelled "totp" is shadowed. The expected code is computed right after, from the same setting.
TEST_F(PickFieldTest, TotpFieldIsTheCurrentCode) {
  core::Item item = client::fixture::login("L", "u", "p");
  const core::TotpConfig config{core::Bytes{'k', 'e', 'y'}, core::TotpAlgorithm::SHA1, 6,
                                std::uint64_t{1} << 40};
  std::get<core::ItemData::Login>(item.data.value).totp = config;
  item.fields = {{"totp", "shadowed", false}};
  EXPECT_EQ(pick(item, "TOTP"), core::totp_code_now(config).code);

  // A zero period makes computing the code fail, and that failure reaches the caller as the
  // client's crypto error line.
  std::get<core::ItemData::Login>(item.data.value).totp->period = 0;
  EXPECT_EQ(pick(item, "totp"),
            "error: " + std::string(client::ClientError::crypto(
                                        core::CoreError::invalid_totp("period must be positive"))
                                        .what()));
}

// `read` runs the full path from reference, vault option and field to a value, with failures
// turned into error lines.
class ReadFieldTest : public testing::Test {
 protected:
  client::fixture::VaultFixture fx;

  std::string read(std::string_view reference, std::optional<std::string> vault,
                   std::optional<std::string> field) {
    return value_or_error_line([&] { return read_field(fx.client(), reference, vault, field); });
  }
};

// The same item name lives in two vaults, so the reference needs the vault, as a prefix or an
// option. The custom label "pin" answers to "PIN", and a simple 32-digit id finds the note. Only
// the start of the ambiguity message is checked, so the fixture's ids need not be predicted.
TEST_F(ReadFieldTest, FromReferenceToValue) {
  const core::Uuid work = fx.add_vault("Work");
  const core::Uuid home = fx.add_vault("Home");
  core::Item mail = client::fixture::login("mail", "ann@work", "pw-work");
  mail.fields = {{"pin", "1234", true}};
  fx.add_item(work, mail);
  fx.add_item(home, client::fixture::login("mail", "ann@home", "pw-home"));
  const core::Uuid memo = fx.add_item(home, client::fixture::note("memo", "body"));

  EXPECT_EQ(read("Work/mail", std::nullopt, std::nullopt), "pw-work");
  EXPECT_EQ(read("mail", "home", "username"), "ann@home");
  EXPECT_EQ(read("mail", "Work", "PIN"), "1234");
  EXPECT_EQ(read(memo.to_simple_string(), std::nullopt, std::nullopt), "body");
  EXPECT_EQ(read("memo", std::nullopt, "totp"), "error: \"memo\" has no field \"totp\"");
  EXPECT_EQ(read("mail", std::nullopt, std::nullopt)
                .rfind("error: \"mail\" matches several items; use the vault or the id:\n  ", 0),
            0u);
  EXPECT_EQ(read("nope", std::nullopt, std::nullopt), "error: no item named \"nope\"");
}

TEST_F(ReadFieldTest, AnUnreadableItemIsFoundButDoesNotOpen) {
  const core::Uuid vault = fx.add_vault("V");
  fx.add_item(vault, client::fixture::note("fine", "ok"));
  // A three-byte blob under a fresh id cannot be opened, yet it is listed under the name
  // "(Unreadable Item)" and found by it. Reading it then fails with the sealed-blob-too-short
  // error, while the readable item in the same vault still reads.
  fx.add_blob(vault, fx.next_id(), 1, core::Bytes{1, 2, 3});
  EXPECT_EQ(read("fine", std::nullopt, std::nullopt), "ok");
  EXPECT_EQ(
      read("(Unreadable Item)", std::nullopt, std::nullopt),
      "error: " + std::string(client::ClientError::crypto(
                                  core::CoreError::malformed(core::malformed::kSealedBlobTooShort))
                                  .what()));
}

TEST_F(ReadFieldTest, ClientFailuresBecomeTheirMessages) {
  const core::Uuid vault = fx.add_vault("V");
  fx.add_item(vault, client::fixture::note("fine", "ok"));

  // One vault whose key does not unwrap fails every lookup.
  const core::KeyPair stranger = client::fixture::random_key_pair();
  const core::Uuid broken = fx.next_id();
  const core::SymmetricKey key = core::random_key();
  fx.add_vault_row(client::VaultRow{broken,
                                    core::seal_vault_meta(key, broken, core::VaultMeta{"B"}),
                                    core::wrap_key(key, stranger.public_key), "owner", 1, 0});
  const std::string undecryptable =
      client::ClientError::crypto(core::CoreError::decryption()).what();
  EXPECT_EQ(read("fine", std::nullopt, std::nullopt), "error: " + undecryptable);

  // Once the session is cleared, the same lookup fails as locked instead.
  fx.client().clear_session();
  EXPECT_EQ(read("fine", std::nullopt, std::nullopt),
            "error: " + std::string(client::ClientError::locked().what()));
}

}  // namespace
}  // namespace corvellan::cli
