// Every reader of a server reply record: each reads the reply or refuses it
// as an unexpected response, nothing else; a login's token can travel in the
// authorization header.

#include "client/records.hpp"
#include "client/error.hpp"
#include "client/http.hpp"
#include "core/json.hpp"
#include "fuzz_support.hpp"

using namespace corvellan;

namespace {

// A reader may succeed or throw a ClientError of kind UnexpectedResponse; another kind fails the
// run, and an exception of another type leaves the target uncaught.
template <typename Read>
void reads_or_refuses(Read read) {
  try {
    read();
  } catch (const client::ClientError& error) {
    fuzz::require(error.kind() == client::ClientError::Kind::UnexpectedResponse,
                  "a record reader refuses only as an unexpected response");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  core::JsonValue reply;
  try {
    reply = core::parse_json(fuzz::text_of(data, size));
  } catch (const core::JsonError&) {
    // Every reader takes a parsed value, so text that is not JSON has nothing to check.
    return 0;
  }
  reads_or_refuses([&] {
    const client::Login login = client::login_from_json(reply);
    // Checked only when login_from_json reads the reply; a refused login never reaches it.
    fuzz::require(client::fits_in_header(login.token), "a login token fits in a header");
  });
  reads_or_refuses([&] { client::kdf_params_from_json(reply); });
  reads_or_refuses([&] { client::read_api_items(reply); });
  reads_or_refuses([&] { client::read_api_item(reply); });
  reads_or_refuses([&] { client::read_api_write(reply); });
  reads_or_refuses([&] { client::read_api_member(reply); });
  reads_or_refuses([&] { client::read_service_account(reply); });
  // Each wrapper's member goes to all four list readers, sixteen reads in all, so each reader also
  // meets lists meant for the others.
  for (const std::string_view wrapper : {"vaults", "members", "service_accounts", "vault_ids"}) {
    const core::JsonValue list = client::wrapper_member(reply, wrapper);
    reads_or_refuses([&] { client::api_vaults_from_json(list); });
    reads_or_refuses([&] { client::api_members_from_json(list); });
    reads_or_refuses([&] { client::service_accounts_from_json(list); });
    reads_or_refuses([&] { client::uuids_from_json(list); });
  }
  // The bare reply also goes to two of the list readers, besides the wrapped members above.
  reads_or_refuses([&] { client::api_vaults_from_json(reply); });
  reads_or_refuses([&] { client::uuids_from_json(reply); });
  return 0;
}
