/*
 * Verifies that each ClientError factory sets the matching kind and builds the exact what() text
 * shown to users. It also checks that payloads stay reachable through accessors: the HTTP status,
 * the detail text, and a wrapped core or store error. The payload checks include a copy of an
 * error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/error.hpp"

namespace corvellan::client {
namespace {

using Kind = ClientError::Kind;

struct Case {
  ClientError error;
  Kind kind;
  std::string message;
};

TEST(ClientErrorTest, EveryCaseShowsItsMessage) {
  // Wrapping errors take their text after the prefix from the wrapped error, as the crypto and
  // storage rows show. server() keeps the trailing ": " even when the detail is empty.
  const std::vector<Case> cases = {
      {ClientError::unreachable("Connection refused"), Kind::Unreachable,
       "cannot reach the server: Connection refused"},
      {ClientError::bad_credentials(), Kind::BadCredentials, "wrong email or password"},
      {ClientError::session_expired(), Kind::SessionExpired,
       "your session has expired; sign in again"},
      {ClientError::invite_required(), Kind::InviteRequired, "registration needs a valid invite"},
      {ClientError::forbidden(), Kind::Forbidden, "you do not have permission to do that"},
      {ClientError::locked(), Kind::Locked, "the vault is locked"},
      {ClientError::offline(), Kind::Offline, "not available while offline"},
      {ClientError::conflict(), Kind::Conflict,
       "this was changed elsewhere; the latest version has been loaded, try again"},
      {ClientError::not_found(), Kind::NotFound, "not found"},
      {ClientError::server(500, "boom"), Kind::Server, "server error (500): boom"},
      {ClientError::server(418, ""), Kind::Server, "server error (418): "},
      {ClientError::unexpected_response(), Kind::UnexpectedResponse,
       "unexpected response from the server"},
      {ClientError::crypto(core::CoreError::decryption()), Kind::Crypto, "decryption failed"},
      {ClientError::bad_import("not a JSON array"), Kind::BadImport,
       "cannot import: not a JSON array"},
      {ClientError::not_a_token(), Kind::NotAToken, "that is not a Corvellan API token"},
      {ClientError::storage(StoreError::sqlite(19, "UNIQUE constraint failed: vaults.id")),
       Kind::Storage, "local storage error: UNIQUE constraint failed: vaults.id"},
  };
  for (const Case& c : cases) {
    // The expected message is streamed as a label so a failing kind check names its row.
    EXPECT_EQ(c.error.kind(), c.kind) << c.message;
    EXPECT_EQ(std::string(c.error.what()), c.message);
  }
}

TEST(ClientErrorTest, PayloadsAreKept) {
  const ClientError server = ClientError::server(65535, "down");
  EXPECT_EQ(server.status(), 65535);
  EXPECT_EQ(server.detail(), "down");
  EXPECT_EQ(std::string(server.what()), "server error (65535): down");

  const ClientError unreachable = ClientError::unreachable("timed out");
  EXPECT_EQ(unreachable.detail(), "timed out");
  // An error built without a status reports 0 from status().
  EXPECT_EQ(unreachable.status(), 0);

  const ClientError crypto =
      ClientError::crypto(core::CoreError::malformed(core::malformed::kLowOrderPublicKey));
  // ASSERT stops the test here, so the dereference on the next line never runs on a null pointer.
  ASSERT_NE(crypto.core_error(), nullptr);
  EXPECT_EQ(crypto.core_error()->kind(), core::CoreError::Kind::Malformed);
  // No prefix is added: what() for this crypto error is the core error's own text.
  EXPECT_EQ(std::string(crypto.what()), "malformed data: low-order public key");
  // Each wrapper accessor is null unless the error was built from that kind of payload.
  EXPECT_EQ(crypto.store_error(), nullptr);

  const ClientError storage = ClientError::storage(StoreError::conversion("column id: bad uuid"));
  ASSERT_NE(storage.store_error(), nullptr);
  EXPECT_EQ(storage.store_error()->kind(), StoreError::Kind::Conversion);
  EXPECT_EQ(storage.core_error(), nullptr);

  // A copy (as a throw may make) carries the same payload and text.
  const ClientError copied = crypto;
  ASSERT_NE(copied.core_error(), nullptr);
  // EXPECT_STREQ compares characters rather than pointers, so the copy may hold its own buffer and
  // still pass.
  EXPECT_STREQ(copied.what(), crypto.what());
}

}  // namespace
}  // namespace corvellan::client
