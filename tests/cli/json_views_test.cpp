/*
 * Checks how json_document renders lists of vault, item and service-account summaries and single
 * item views as JSON indented by two spaces with a fixed key order, and that print_json writes
 * that same text to standard output. Each expected document is compared as one whole string, so a
 * change in indentation, key order, escaping or which keys appear breaks these checks. Item views
 * leave out what is absent, summaries keep every key, and the "item" object must parse back into
 * an equal item.
 */
#include "cli/json_views.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../client/vault_fixture.hpp"
#include "core/json.hpp"

namespace corvellan::cli {
namespace {

using client::fixture::uuid;

// The id is given with upper-case hex so the expected output shows ids come out lower case:
// "0123ABCD-...-00000000000A" is written "0123abcd-...-00000000000a".
const core::Uuid kId = uuid("0123ABCD-0000-4000-8000-00000000000A");
const core::Uuid kVault = uuid("fedcba98-7654-4321-8fed-cba987654321");

// An empty list is the two characters "[]", with no line break inside the brackets, for each of
// the three summary kinds.
TEST(JsonViewsTest, EmptyListsAreEmptyArrays) {
  EXPECT_EQ(json_document(std::vector<client::VaultSummary>{}), "[]");
  EXPECT_EQ(json_document(std::vector<client::ItemSummary>{}), "[]");
  EXPECT_EQ(json_document(std::vector<client::ServiceAccount>{}), "[]");
}

TEST(JsonViewsTest, VaultSummaries) {
  // The second vault's empty name is still written as "name": "", so vault summaries never drop a
  // key.
  const std::vector<client::VaultSummary> vaults = {{kId, "Work", "owner"}, {kVault, "", "read"}};
  EXPECT_EQ(json_document(vaults), R"json([
  {
    "id": "0123abcd-0000-4000-8000-00000000000a",
    "name": "Work",
    "role": "owner"
  },
  {
    "id": "fedcba98-7654-4321-8fed-cba987654321",
    "name": "",
    "role": "read"
  }
])json");
}

TEST(JsonViewsTest, ItemSummariesAlwaysWriteTheirLists) {
  // The second summary has no tags and no urls, yet both keys are still written as [], unlike item
  // views, which leave empty lists out.
  const std::vector<client::ItemSummary> items = {
      {kId, kVault, "Web", "login", "ann", {"a", "b"}, {"https://x/"}},
      {kVault, kId, "(unreadable item)", "unreadable", "", {}, {}},
  };
  EXPECT_EQ(json_document(items), R"json([
  {
    "id": "0123abcd-0000-4000-8000-00000000000a",
    "vault_id": "fedcba98-7654-4321-8fed-cba987654321",
    "name": "Web",
    "item_type": "login",
    "subtitle": "ann",
    "tags": [
      "a",
      "b"
    ],
    "urls": [
      "https://x/"
    ]
  },
  {
    "id": "fedcba98-7654-4321-8fed-cba987654321",
    "vault_id": "0123abcd-0000-4000-8000-00000000000a",
    "name": "(unreadable item)",
    "item_type": "unreadable",
    "subtitle": "",
    "tags": [],
    "urls": []
  }
])json");
}

TEST(JsonViewsTest, ServiceAccountsWriteAMissingCreationTimeAsNull) {
  // Three creation-time states are told apart: a value is written as a string, std::nullopt as
  // null, and an empty string stays "" rather than turning into null.
  const std::vector<client::ServiceAccount> accounts = {
      {kId, "ci", "ci@service", "2024-01-02T03:04:05Z"},
      {kVault, "deploy", "d@service", std::nullopt},
      {kVault, "blank", "b@service", ""},
  };
  EXPECT_EQ(json_document(accounts), R"json([
  {
    "id": "0123abcd-0000-4000-8000-00000000000a",
    "name": "ci",
    "email": "ci@service",
    "created_at": "2024-01-02T03:04:05Z"
  },
  {
    "id": "fedcba98-7654-4321-8fed-cba987654321",
    "name": "deploy",
    "email": "d@service",
    "created_at": null
  },
  {
    "id": "fedcba98-7654-4321-8fed-cba987654321",
    "name": "blank",
    "email": "b@service",
    "created_at": ""
  }
])json");
}

TEST(JsonViewsTest, StringsUseTheJsonEscapesAndNothingElse) {
  const std::vector<client::VaultSummary> vaults = {
      {kId, std::string("q\"b\\t\tn\nr\rb\bf\f\x01\x1f/\x7f\xc3\xa9\xe2\x82\xac"), "r"}};
  EXPECT_EQ(
      json_document(vaults),
      "[\n  {\n    \"id\": \"0123abcd-0000-4000-8000-00000000000a\",\n"
      "    \"name\": \"q\\\"b\\\\t\\tn\\nr\\rb\\bf\\f\\u0001\\u001f/\x7f\xc3\xa9\xe2\x82\xac\",\n"
      "    \"role\": \"r\"\n  }\n]");
}

// The id and vault are fixed, and the default revision of 3 is the one the expected headers in the
// later checks spell out.
client::ItemView view_of(core::Item item, std::int64_t revision = 3) {
  return client::ItemView{kId, kVault, revision, std::move(item)};
}

TEST(JsonViewsTest, FullLoginView) {
  core::Item item = client::fixture::login("Web", "ann", "p\"w", {"https://a", "https://b"});
  item.notes = "line 1\nline 2";
  item.tags = {"t1"};
  item.fields = {{"pin", "1234", true}, {"colour", "", false}};
  auto& login = std::get<core::ItemData::Login>(item.data.value);
  // Four secret bytes, written in the view as base64 text "aGkhPw==" next to the algorithm name,
  // the digit count and the period.
  login.totp =
      core::TotpConfig{core::Bytes{'h', 'i', '!', '?'}, core::TotpAlgorithm::SHA256, 8, 60};
  // An autotype set to the empty string is still written as "autotype": "", while the bare login
  // further down, which leaves it unset, has no such key.
  login.autotype = "";
  login.window_titles = {"Sign in"};
  // A negative revision of -42 is written as a plain signed number.
  EXPECT_EQ(json_document(view_of(item, -42)), R"json({
  "id": "0123abcd-0000-4000-8000-00000000000a",
  "vault_id": "fedcba98-7654-4321-8fed-cba987654321",
  "revision": -42,
  "item": {
    "name": "Web",
    "notes": "line 1\nline 2",
    "tags": [
      "t1"
    ],
    "fields": [
      {
        "label": "pin",
        "value": "1234",
        "hidden": true
      },
      {
        "label": "colour",
        "value": "",
        "hidden": false
      }
    ],
    "type": "login",
    "username": "ann",
    "password": "p\"w",
    "urls": [
      "https://a",
      "https://b"
    ],
    "totp": {
      "secret": "aGkhPw==",
      "algorithm": "SHA256",
      "digits": 8,
      "period": 60
    },
    "autotype": "",
    "window_titles": [
      "Sign in"
    ]
  }
})json");
}

// Unset optional parts such as tags, fields, totp, domain, gateway and endpoint are left out, and
// so is an empty note body. A value that is set but empty, like the gateway "", stays, as does an
// empty username, and ports of 0 and 65535 are written as they are.
TEST(JsonViewsTest, EveryKindLeavesOutWhatIsAbsentOrEmpty) {
  core::Item desk = client::fixture::rdp("Desk", "10.0.0.1", "", "pw");
  std::get<core::ItemData::Rdp>(desk.data.value).port = 65535;
  std::get<core::ItemData::Rdp>(desk.data.value).domain = "CORP";
  core::Item gated = client::fixture::rdp("Gated", "h", "u", "p");
  std::get<core::ItemData::Rdp>(gated.data.value).port = 0;
  std::get<core::ItemData::Rdp>(gated.data.value).gateway = "";

  struct Case {
    core::Item item;
    // Indented as it sits inside the view: the inner keys carry four spaces and the closing brace
    // two, so it can be spliced straight after "item": in the fixed header.
    std::string body;  // the "item" object, at its place in the view
  };
  const std::vector<Case> cases = {
      {client::fixture::login("Bare", "u", "p"), R"json({
    "name": "Bare",
    "type": "login",
    "username": "u",
    "password": "p"
  })json"},
      {desk, R"json({
    "name": "Desk",
    "type": "rdp",
    "host": "10.0.0.1",
    "port": 65535,
    "username": "",
    "password": "pw",
    "domain": "CORP"
  })json"},
      {gated, R"json({
    "name": "Gated",
    "type": "rdp",
    "host": "h",
    "port": 0,
    "username": "u",
    "password": "p",
    "gateway": ""
  })json"},
      {client::fixture::api_key("Key", "k", "https://api"), R"json({
    "name": "Key",
    "type": "api_key",
    "key": "k",
    "endpoint": "https://api"
  })json"},
      {client::fixture::api_key("Key bare", "k"), R"json({
    "name": "Key bare",
    "type": "api_key",
    "key": "k"
  })json"},
      {client::fixture::note("Memo", "body"), R"json({
    "name": "Memo",
    "notes": "body",
    "type": "note"
  })json"},
      {client::fixture::note("Empty", ""), R"json({
    "name": "Empty",
    "type": "note"
  })json"},
  };
  for (const Case& c : cases) {
    // The header up to "item": is the same for every case; the body is appended after it, then a
    // line feed and the closing brace of the view.
    EXPECT_EQ(json_document(view_of(c.item)), R"json({
  "id": "0123abcd-0000-4000-8000-00000000000a",
  "vault_id": "fedcba98-7654-4321-8fed-cba987654321",
  "revision": 3,
  "item": )json" + c.body + "\n}")
        << c.item.name;
  }
}

// Reading the "item" member back must give an item equal to the original, including a hidden field
// and TOTP secret bytes 0 and 255, which must survive being written as text.
TEST(JsonViewsTest, TheItemObjectReadsBackAsTheSameItem) {
  core::Item item = client::fixture::login("Web", "ann", "pw", {"u"});
  item.fields = {{"a", "b", true}};
  std::get<core::ItemData::Login>(item.data.value).totp =
      core::TotpConfig{core::Bytes{0, 255}, core::TotpAlgorithm::SHA512, 6, 30};
  const core::JsonValue document = core::parse_json(json_document(view_of(item)));
  const core::JsonValue* inner = document.find("item");
  // ASSERT rather than EXPECT, so a missing "item" key stops here instead of dereferencing a null
  // pointer.
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(core::read_item_value(*inner), item);
}

// Runs `print` with standard output sent to a temporary file; what it wrote.
template <typename Print>
std::string captured_stdout(Print print) {
  // tmpfile can fail; the check is then marked failed and an empty string comes back, so the
  // caller's comparison fails too.
  std::FILE* file = std::tmpfile();
  if (file == nullptr) {
    ADD_FAILURE() << "no temporary file";
    return {};
  }
  // Flushing first keeps output that was already buffered from landing in the capture file once
  // descriptor 1 points there.
  std::fflush(stdout);
  // The real standard output is kept on a spare descriptor so it can be put back after `print`
  // runs.
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(::fileno(file), STDOUT_FILENO);
  print();
  // A second flush pushes whatever `print` left in the stdout buffer into the file before
  // descriptor 1 is restored; without it that text would go to the real output.
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  std::string out;
  // The writes left the shared file offset at the end, so it is rewound before the bytes are read
  // back.
  std::rewind(file);
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
    out += static_cast<char>(c);
  }
  std::fclose(file);
  return out;
}

// Each of the four print_json overloads must add exactly one line feed after the json_document
// text and nothing else.
TEST(JsonViewsTest, PrintJsonWritesTheDocumentAndOneLineFeed) {
  EXPECT_EQ(captured_stdout([] { print_json(std::vector<client::VaultSummary>{}); }), "[]\n");
  const client::ItemView view = view_of(client::fixture::note("n", ""));
  EXPECT_EQ(captured_stdout([&] { print_json(view); }), json_document(view) + "\n");
  const std::vector<client::ServiceAccount> accounts = {{kId, "a", "e", std::nullopt}};
  EXPECT_EQ(captured_stdout([&] { print_json(accounts); }), json_document(accounts) + "\n");
  const std::vector<client::ItemSummary> items = {{kId, kVault, "n", "note", "", {}, {}}};
  EXPECT_EQ(captured_stdout([&] { print_json(items); }), json_document(items) + "\n");
}

}  // namespace
}  // namespace corvellan::cli
