#include <optional>
#include <string>
#include <string_view>

#include "cli/child_process.hpp"
#include "cli/commands.hpp"
#include "cli/error.hpp"
#include "cli/find.hpp"
#include "core/secret_text.hpp"

namespace corvellan::cli {

std::uint32_t run_program(client::Client& client, const Command::Run& command,
                          const platform::InheritedDescriptors& inherited) {
  platform::ChildCommand child(command.command, inherited);
  // Every value is read before anything starts: a failing reference ends the
  // command with no process made.
  for (const std::string& env : command.env) {
    const std::size_t equals = env.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == env.size()) {
      throw CommandError("--env expects NAME=REFERENCE, got \"" + env + "\"");
    }
    const std::string_view name = std::string_view(env).substr(0, equals);
    const FieldRef reference = split_field_ref(std::string_view(env).substr(equals + 1));
    const core::SecretText value =
        core::SecretText::take(read_field(client, reference.item, std::nullopt, reference.field));
    set_child_env(child, name, value.view());
  }
  // After the references, so an --env that names a credential does not pass it on either.
  child.remove_env("CORVELLAN_TOKEN");
  child.remove_env("CORVELLAN_PASSWORD");
  return run_exit_status(child_exit_result(child.run(), command.command));
}

}  // namespace corvellan::cli
