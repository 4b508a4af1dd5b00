#include "cli/signed_in.hpp"

#include "cli/error.hpp"

namespace corvellan::cli {

// Placeholder until the client library can sign in: such a command must not
// look as if it had run.
std::uint32_t run_signed_in(const Cli& /*cli*/) {
  throw CommandError("signing in is not available in this build yet");
}

}  // namespace corvellan::cli
