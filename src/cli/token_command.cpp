#include "cli/commands.hpp"
#include "cli/error.hpp"

namespace corvellan::cli {

std::uint32_t run_token(client::Client& /*client*/, const TokenCommand& /*command*/) {
  throw CommandError("`token` is not available in this build yet");
}

}  // namespace corvellan::cli
