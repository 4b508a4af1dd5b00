/*
 * Imports items from a file into one vault and reports the outcome on standard error. The file is
 * read and parsed and the vault resolved before import_items runs, so an unreadable file or an
 * unknown vault fails with nothing written. The report counts the imported items, names any
 * skipped as already in the vault, and reminds the user that the file holds plain-text passwords.
 */
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/commands.hpp"
#include "cli/error.hpp"
#include "cli/find.hpp"
#include "cli/joined.hpp"
#include "cli/output.hpp"
#include "cli/platform.hpp"
#include "client/import.hpp"
#include "client/views.hpp"
#include "client/writes.hpp"

namespace corvellan::cli {

std::uint32_t run_import(client::Client& client, const Command::Import& command) {
  // The file is read and parsed and the vault found before anything is written.
  std::string text;
  if (const std::error_code error = platform::read_text_file(command.file, text)) {
    throw CommandError("cannot read " + platform::display_lossy(command.file.native()) + ": " +
                       platform::error_text(error));
  }
  std::vector<core::Item> items = client::parse_import(text);
  const std::vector<client::VaultSummary> vaults = client::vault_list(client);
  // An unknown vault name, or one shared by several vaults, throws here, before the import.
  const client::VaultSummary& vault = find_vault(vaults, command.vault);
  const client::ImportOutcome outcome = client::import_items(client, vault.id, std::move(items));

  write_stderr("Imported " + std::to_string(outcome.imported) + " items.\n");
  if (!outcome.skipped.empty()) {
    write_stderr("Skipped " + std::to_string(outcome.skipped.size()) +
                 " already in the vault: " + joined(outcome.skipped, ", ") + "\n");
  }
  write_stderr("The import file holds passwords in plain text; delete it when you are done.\n");
  // Every failure leaves by an exception, so a normal return is always 0.
  return 0;
}

}  // namespace corvellan::cli
