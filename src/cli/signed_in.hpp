#pragma once

#include <cstdint>

#include "cli/args.hpp"

namespace corvellan::cli {

// Every command but `configure`: sign in, run the command, sign out. Returns
// the command's exit status; throws the error whose message ends the run.
std::uint32_t run_signed_in(const Cli& cli);

}  // namespace corvellan::cli
