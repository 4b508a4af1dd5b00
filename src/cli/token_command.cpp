/*
 * Carries out the token subcommands (create, list and revoke) on the service accounts the client
 * manages. run_token dispatches on the alternative held in TokenCommand to one helper per
 * subcommand. Creation resolves every named vault, creates the account, then shares each vault
 * with the account's email. The token goes to standard output and every message to standard error,
 * so the token can be piped on its own. Revocation first settles on exactly one account, by name
 * or id.
 */
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "cli/commands.hpp"
#include "cli/error.hpp"
#include "cli/find.hpp"
#include "cli/json_views.hpp"
#include "cli/output.hpp"
#include "client/service_accounts.hpp"
#include "client/sharing.hpp"
#include "client/views.hpp"
#include "core/uuid.hpp"

namespace corvellan::cli {
namespace {

// Adds no escaping: a quote inside `text` comes out as it is.
std::string in_quotes(std::string_view text) {
  std::string out = "\"";
  out += text;
  out += '"';
  return out;
}

std::uint32_t token_create(client::Client& client, const TokenCommand::Create& command) {
  const std::vector<client::VaultSummary> vaults = client::vault_list(client);
  // Every vault is found before anything changes on the server.
  std::vector<const client::VaultSummary*> shared;
  // The pointers point into `vaults`, which is not changed after this, so they stay valid through
  // the sharing loop.
  shared.reserve(command.vaults.size());
  for (const std::string& text : command.vaults) {
    shared.push_back(&find_vault(vaults, text));
  }
  const client::NewServiceAccount created = client::create_service_account(client, command.name);
  for (const client::VaultSummary* vault : shared) {
    // The new account's email is the grantee, and every vault gets the same role from the command.
    client::share_vault(client, vault->id, created.account.email, command.role);
    write_stderr("Shared " + in_quotes(vault->name) + " with the token as " + command.role + ".\n");
  }
  if (shared.empty()) {
    write_stderr("The token has no access yet. Share vaults with " + created.account.email +
                 " to grant it.\n");
  }
  // Only the token reaches standard output: for example, `token create ci > token.txt` captures
  // just the token line, while the notes still show on the terminal.
  write_stderr("This is the only time the token is shown:\n");
  write_stdout(created.token.view());
  write_stdout("\n");
  return 0;
}

std::uint32_t token_list(client::Client& client, const TokenCommand::List& command) {
  const std::vector<client::ServiceAccount> accounts = client::list_service_accounts(client);
  if (command.json) {
    print_json(accounts);
    return 0;
  }
  for (const client::ServiceAccount& account : accounts) {
    // An account without a creation time prints an empty third column, so every line keeps three
    // fields.
    write_stdout(account.name + "\t" + account.id.to_string() + "\t" +
                 account.created_at.value_or("") + "\n");
  }
  return 0;
}

// The names, in vault-list order, of the listed vaults among `ids`.
std::string vault_names(const std::vector<client::VaultSummary>& vaults,
                        const std::vector<core::Uuid>& ids) {
  // Order follows `vaults`, not `ids`. With vaults A, B, C and ids {C, A}, the result is "A, C".
  // Ids missing from the list are left out.
  std::string names;
  for (const client::VaultSummary& vault : vaults) {
    for (const core::Uuid& id : ids) {
      if (vault.id == id) {
        if (!names.empty()) {
          names += ", ";
        }
        names += vault.name;
        // Stops at the first matching id, so an id repeated in `ids` names its vault only once.
        break;
      }
    }
  }
  return names;
}

std::uint32_t token_revoke(client::Client& client, const TokenCommand::Revoke& command) {
  const std::vector<client::ServiceAccount> accounts = client::list_service_accounts(client);
  // Text that does not parse as a UUID leaves this empty, so only names can match.
  const std::optional<core::Uuid> as_id = core::Uuid::parse(command.token);
  std::vector<const client::ServiceAccount*> matches;
  for (const client::ServiceAccount& account : accounts) {
    // An account matches on its name or on its id, so the user may give either.
    if (account.name == command.token || (as_id && account.id == *as_id)) {
      matches.push_back(&account);
    }
  }
  if (matches.empty()) {
    throw CommandError("no token named " + in_quotes(command.token));
  }
  if (matches.size() > 1) {
    // An ambiguous name is refused, so one command never revokes more than one account.
    throw CommandError("several tokens are named " + in_quotes(command.token) + "; use the id");
  }
  const client::ServiceAccount& revoked = *matches.front();
  const std::vector<core::Uuid> not_rotated = client::revoke_service_account(client, revoked.id);
  write_stderr("Revoked " + in_quotes(revoked.name) + ".\n");
  if (!not_rotated.empty()) {
    // The vault list is fetched only here, after revocation, just to turn the ids into names.
    write_stderr("You are not an admin of these vaults, so their keys were not rotated: " +
                 vault_names(client::vault_list(client), not_rotated) +
                 ". Ask an admin to rotate them.\n");
  }
  return 0;
}

}  // namespace

// The static_assert in the last branch means a new TokenCommand alternative stops this from
// compiling until it gets its own branch.
std::uint32_t run_token(client::Client& client, const TokenCommand& command) {
  return std::visit(
      [&client](const auto& sub) -> std::uint32_t {
        using T = std::decay_t<decltype(sub)>;
        if constexpr (std::is_same_v<T, TokenCommand::Create>) {
          return token_create(client, sub);
        } else if constexpr (std::is_same_v<T, TokenCommand::List>) {
          return token_list(client, sub);
        } else {
          static_assert(std::is_same_v<T, TokenCommand::Revoke>);
          return token_revoke(client, sub);
        }
      },
      command.value);
}

}  // namespace corvellan::cli
