/*
 * Runs the read-only commands: listing vaults, listing items, reading an item or one of its
 * fields, and reading a TOTP code. Each function fetches what it needs through the client, then
 * either prints the whole result as JSON or writes tab-separated lines to standard output.
 * User-given vault and item names are resolved with find_vault and find_item. Every function that
 * reaches its end returns exit status 0.
 */
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "cli/find.hpp"
#include "cli/json_views.hpp"
#include "cli/output.hpp"
#include "client/views.hpp"

namespace corvellan::cli {
namespace {

// The name of the first vault with that id, or "" when none has it.
std::string_view vault_name(const std::vector<client::VaultSummary>& vaults,
                            const core::Uuid& vault_id) {
  // A linear scan, so if two vaults share an id, the first one in list order wins.
  for (const client::VaultSummary& vault : vaults) {
    if (vault.id == vault_id) {
      // The view points into `vaults`, so it stays valid only while that vector lives.
      return vault.name;
    }
  }
  // With no match the line starts with a bare "/", as in "/Mail\tlogin\tsubtitle".
  return {};
}

}  // namespace

std::uint32_t run_vaults(client::Client& client, const Command::Vaults& command) {
  const std::vector<client::VaultSummary> vaults = client::vault_list(client);
  if (command.json) {
    print_json(vaults);
    return 0;
  }
  std::string lines;
  for (const client::VaultSummary& vault : vaults) {
    // One line per vault: name, role and id, separated by tabs.
    lines += vault.name + "\t" + vault.role + "\t" + vault.id.to_string() + "\n";
  }
  write_stdout(lines);
  return 0;
}

std::uint32_t run_list(client::Client& client, const Command::List& command) {
  const std::vector<client::VaultSummary> vaults = client::vault_list(client);
  std::optional<core::Uuid> filter;
  if (command.vault) {
    // Narrows item_list to the vault the user named; without --vault the filter stays empty and
    // every vault's items are listed.
    filter = find_vault(vaults, *command.vault).id;
  }
  const std::vector<client::ItemSummary> items = client::item_list(client, filter);
  if (command.json) {
    print_json(items);
    return 0;
  }
  // The lines are built first and written at once: one write instead of one
  // per item. Nothing can fail between the list and its output.
  std::string lines;
  for (const client::ItemSummary& item : items) {
    // Appending views of the parts avoids building a temporary string for each concatenation.
    for (const std::string_view part :
         {vault_name(vaults, item.vault_id), std::string_view("/"), std::string_view(item.name),
          std::string_view("\t"), std::string_view(item.item_type), std::string_view("\t"),
          std::string_view(item.subtitle), std::string_view("\n")}) {
      lines += part;
    }
  }
  write_stdout(lines);
  return 0;
}

std::uint32_t run_get(client::Client& client, const Command::Get& command) {
  if (command.json) {
    const std::vector<client::VaultSummary> vaults = client::vault_list(client);
    // Items of every vault are listed, so find_item can resolve the name, narrowed by
    // command.vault when one is given.
    const std::vector<client::ItemSummary> items = client::item_list(client, std::nullopt);
    const client::ItemSummary& found = find_item(items, vaults, command.item, command.vault);
    print_json(client::open_item_of(client, found.vault_id, found.id));
    return 0;
  }
  write_stdout(read_field(client, command.item, command.vault, command.field) + "\n");
  return 0;
}

std::uint32_t run_totp(client::Client& client, const Command::Totp& command) {
  // A TOTP code is read the same way as any field, under the field name "totp".
  write_stdout(read_field(client, command.item, command.vault, std::string("totp")) + "\n");
  return 0;
}

}  // namespace corvellan::cli
