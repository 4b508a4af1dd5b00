#include "cli/signed_in.hpp"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "cli/commands.hpp"
#include "cli/config.hpp"
#include "cli/console.hpp"
#include "cli/error.hpp"
#include "cli/platform.hpp"
#include "client/client.hpp"
#include "client/sign_in.hpp"
#include "client/storage.hpp"
#include "client/store.hpp"
#include "core/secret_text.hpp"

namespace corvellan::cli {
namespace {

core::SecretText password_for(const std::string& email) {
  if (std::optional<core::SecretText> password = platform::take_env_secret("CORVELLAN_PASSWORD")) {
    return std::move(*password);
  }
  if (!platform::stdin_is_terminal()) {
    throw CommandError("no credentials: set CORVELLAN_TOKEN or CORVELLAN_PASSWORD");
  }
  return platform::prompt_password("Master password for " + email + ": ");
}

// Settles the server and the credentials, and signs in. Whatever it built is
// dropped on failure, without a sign-out.
client::Client connect(const Cli& cli) {
  const Config config = load_config();
  const std::optional<std::string> server = cli.server ? cli.server : config.server;
  if (!server) {
    throw CommandError("no server given: use --server, CORVELLAN_SERVER or `corvellan configure`");
  }
  client::Store store = client::with_storage([] { return client::Store::open_in_memory(); });
  client::Client client = client::build_client(std::move(store));

  if (const std::optional<core::SecretText> token = platform::take_env_secret("CORVELLAN_TOKEN")) {
    // Unused, yet still a credential that no other process may find in our environment.
    platform::wipe_env_value("CORVELLAN_PASSWORD");
    client::sign_in_with_token(client, *server, token->view());
    return client;
  }

  const std::optional<std::string> email = cli.email ? cli.email : config.email;
  if (!email) {
    throw CommandError("no account given: set CORVELLAN_TOKEN, or use --email / CORVELLAN_EMAIL");
  }
  const core::SecretText password = password_for(*email);
  const client::AccountStatus status = client::sign_in(client, *server, *email, password.view());
  if (!status.online) {
    throw CommandError("cannot reach " + *server);
  }
  return client;
}

}  // namespace

std::uint32_t run_signed_in(const Cli& cli, const platform::InheritedDescriptors& inherited) {
  client::Client client = connect(cli);
  std::uint32_t status = 0;
  try {
    status = run_command(client, cli, inherited);
  } catch (...) {
    // The command's failure is reported after the session has ended; a fatal
    // stop ends the process as it stands.
    if (error_line_text(std::current_exception())) {
      client::sign_out(client);
    }
    throw;
  }
  client::sign_out(client);
  return status;
}

}  // namespace corvellan::cli
