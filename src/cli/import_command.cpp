#include "cli/commands.hpp"
#include "cli/error.hpp"

namespace corvellan::cli {

std::uint32_t run_import(client::Client& /*client*/, const Command::Import& /*command*/) {
  throw CommandError("`import` is not available in this build yet");
}

}  // namespace corvellan::cli
