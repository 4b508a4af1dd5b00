/*
 * Routes a parsed command to its body by the alternative the Command variant holds. std::visit
 * calls one generic lambda, and an if-constexpr chain picks the body for that type. The client
 * goes to every body, and the inherited descriptors go only to `run`, which hands them to its
 * child.
 */
#include "cli/commands.hpp"

#include <type_traits>
#include <variant>

namespace corvellan::cli {

std::uint32_t run_command(client::Client& client, const Cli& cli,
                          const platform::InheritedDescriptors& inherited) {
  // The final else static-asserts Configure, so a new Command alternative without its own branch
  // here fails to compile.
  return std::visit(
      [&client, &inherited](const auto& command) -> std::uint32_t {
        using T = std::decay_t<decltype(command)>;
        if constexpr (std::is_same_v<T, Command::Vaults>) {
          return run_vaults(client, command);
        } else if constexpr (std::is_same_v<T, Command::List>) {
          return run_list(client, command);
        } else if constexpr (std::is_same_v<T, Command::Get>) {
          return run_get(client, command);
        } else if constexpr (std::is_same_v<T, Command::Totp>) {
          return run_totp(client, command);
        } else if constexpr (std::is_same_v<T, Command::Run>) {
          return run_program(client, command, inherited);
        } else if constexpr (std::is_same_v<T, Command::Import>) {
          return run_import(client, command);
        } else if constexpr (std::is_same_v<T, Command::Token>) {
          return run_token(client, command.command);
        } else {
          // `configure` never signs in: the main body runs it first.
          static_assert(std::is_same_v<T, Command::Configure>);
          return 0;
        }
      },
      cli.command.value);
}

}  // namespace corvellan::cli
