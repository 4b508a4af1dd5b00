/*
 * Checks that items and vault metadata sealed under a symmetric key open only with the same key
 * and the same vault and item ids. seal_item and seal_vault_meta turn the value into compact JSON
 * and seal it with associated data built from the ids. open_item and open_vault_meta rebuild that
 * data, open the blob, then read the JSON back. The tests cover the exact associated-data layout,
 * the fixed size overhead, and every mismatch reporting a Decryption error. They also check that a
 * blob that opens but holds unreadable JSON reports a Json error carrying the reader's message.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/crypto.hpp"
#include "core/error.hpp"
#include "support/error_of.hpp"
#include "test_hex.hpp"

namespace corvellan::core {
namespace {

using test::from_hex;

using support::error_of;

// Dereferences the parse result without checking it, so each literal passed here must be a
// well-formed UUID.
Uuid uuid(std::string_view text) {
  return *Uuid::parse(text);
}

// kVault's sixteen bytes, in text order, are the first half of the hex associated data used below.
const Uuid kVault = uuid("0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0");
const Uuid kOtherVault = uuid("11111111-2222-4333-8444-555555555555");
const Uuid kItem = uuid("00112233-4455-4677-8899-aabbccddeeff");
const Uuid kOtherItem = uuid("ffeeddcc-bbaa-4988-8776-554433221100");

// A login with one URL, no TOTP, an empty autotype and no window titles, so its JSON holds members
// of both the common part and the login part.
Item sample_item() {
  Item item;
  item.name = "mail";
  item.notes = "n";
  item.data.value = ItemData::Login{"ann", "pw", {"https://mail.example"}, std::nullopt, "", {}};
  return item;
}

TEST(ItemSealing, RoundTripAndAssociatedDataLayout) {
  const SymmetricKey key = random_key();
  const Item item = sample_item();
  const Bytes blob = seal_item(key, kVault, kItem, item);
  // A sealed item is its compact JSON plus a fixed 41 bytes; the same overhead is why the 40-byte
  // blob further down is refused as too short.
  EXPECT_EQ(blob.size(), item_to_json(item).size() + 41);
  EXPECT_EQ(open_item(key, kVault, kItem, blob), item);

  // The associated data is the vault id's raw bytes, then the item id's.
  const Bytes aad = from_hex("0f1e2d3c4b5a49688776a5b4c3d2e1f000112233445546778899aabbccddeeff");
  // Opening the raw blob with the hand-built associated data yields the item's JSON bytes, so
  // open_item is open_sealed followed by reading the item JSON.
  EXPECT_EQ(open_sealed(key, blob, aad), item_to_json(item));

  const VaultMeta meta{"Personal"};
  const Bytes meta_blob = seal_vault_meta(key, kVault, meta);
  EXPECT_EQ(open_vault_meta(key, kVault, meta_blob), meta);
  // Vault metadata is bound to the vault id alone: sixteen bytes of associated data instead of
  // thirty-two.
  const Bytes plaintext = open_sealed(key, meta_blob, from_hex("0f1e2d3c4b5a49688776a5b4c3d2e1f0"));
  EXPECT_EQ(std::string(plaintext.begin(), plaintext.end()), R"({"name":"Personal"})");
}

// Each call changes exactly one thing from the sealing call: the item id, the vault id, the order
// of the ids, the kind of blob, or the key.
TEST(ItemSealing, ABlobOpensOnlyInItsOwnPlace) {
  const SymmetricKey key = random_key();
  const Bytes item_blob = seal_item(key, kVault, kItem, sample_item());
  const Bytes meta_blob = seal_vault_meta(key, kVault, VaultMeta{"v"});

  const auto decryption = CoreError::Kind::Decryption;
  EXPECT_EQ(error_of<CoreError>([&] { open_item(key, kVault, kOtherItem, item_blob); }).kind(),
            decryption);
  EXPECT_EQ(error_of<CoreError>([&] { open_item(key, kOtherVault, kItem, item_blob); }).kind(),
            decryption);
  // Swapping the two ids fails, so the order of the ids in the associated data matters, not just
  // which ids are present.
  EXPECT_EQ(error_of<CoreError>([&] { open_item(key, kItem, kVault, item_blob); }).kind(),
            decryption);
  // An item blob read as metadata fails because metadata uses only the vault id as associated
  // data, which differs from the vault-plus-item data the item was sealed with.
  EXPECT_EQ(error_of<CoreError>([&] { open_vault_meta(key, kVault, item_blob); }).kind(),
            decryption);
  EXPECT_EQ(error_of<CoreError>([&] { open_item(key, kVault, kItem, meta_blob); }).kind(),
            decryption);
  EXPECT_EQ(error_of<CoreError>([&] { open_vault_meta(key, kOtherVault, meta_blob); }).kind(),
            decryption);
  // A fresh random key differs from the sealing key, so tag verification fails even with the right
  // ids.
  EXPECT_EQ(error_of<CoreError>([&] { open_item(random_key(), kVault, kItem, item_blob); }).kind(),
            decryption);
  // Malformed blobs are reported before anything is decrypted.
  EXPECT_EQ(
      error_of<CoreError>([&] { open_item(key, kVault, kItem, Bytes(40, 2)); }).malformed_text(),
      malformed::kSealedBlobTooShort);
}

TEST(ItemSealing, APlaintextThatDoesNotReadIsAJsonError) {
  const SymmetricKey key = random_key();
  // Seals arbitrary text under the item's associated data and skips item_to_json, so decryption
  // succeeds and any failure comes from reading the JSON.
  const auto item_error = [&](std::string_view json) {
    const Bytes blob = seal(key, as_bytes(json),
                            from_hex("0f1e2d3c4b5a49688776a5b4c3d2e1f0"
                                     "00112233445546778899aabbccddeeff"));
    return error_of<CoreError>([&] { open_item(key, kVault, kItem, blob); });
  };
  const CoreError no_name = item_error(R"({"type":"note"})");
  EXPECT_EQ(no_name.kind(), CoreError::Kind::Json);
  const std::string shown = no_name.what();
  // rfind at position 0 is a starts-with check; the column is left open and only the message and
  // line are pinned.
  EXPECT_EQ(shown.rfind("missing field `name` at line 1 column ", 0), 0u) << shown;
  ASSERT_NE(no_name.json_error(), nullptr);
  EXPECT_EQ(no_name.json_error()->message(), "missing field `name`");

  EXPECT_EQ(item_error("not json").kind(), CoreError::Kind::Json);

  const auto meta_error = [&](std::string_view json) {
    const Bytes blob = seal(key, as_bytes(json), kVault.bytes());
    return error_of<CoreError>([&] { open_vault_meta(key, kVault, blob); });
  };
  const CoreError no_meta_name = meta_error(R"({"title":"x"})");
  EXPECT_EQ(no_meta_name.kind(), CoreError::Kind::Json);
  EXPECT_EQ(no_meta_name.json_error()->message(), "missing field `name`");
  // The array form of VaultMeta takes exactly one element, its name, so an empty array reports a
  // length error.
  EXPECT_EQ(meta_error("[]").json_error()->message(),
            "invalid length 0, expected struct VaultMeta with 1 element");
  // A one-element array is read as the name, the same result as the object form.
  EXPECT_EQ(open_vault_meta(key, kVault, seal(key, as_bytes(R"(["x"])"), kVault.bytes())).name,
            "x");
}

}  // namespace
}  // namespace corvellan::core
