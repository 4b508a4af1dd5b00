/*
 * The `run` command here always throws a CommandError and uses neither argument.
 */
#include "cli/commands.hpp"
#include "cli/error.hpp"

namespace corvellan::cli {

std::uint32_t run_run(client::Client& /*client*/, const Command::Run& /*command*/) {
  throw CommandError("`run` is not available in this build yet");
}

}  // namespace corvellan::cli
