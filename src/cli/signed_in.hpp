#pragma once

#include <cstdint>

#include "cli/args.hpp"
#include "cli/inherited_descriptors.hpp"

namespace corvellan::cli {

// Every command but `configure`: sign in, run the command, sign out. Returns
// the command's exit status; throws the error whose message ends the run.
// `inherited` is what a `run` child is handed.
std::uint32_t run_signed_in(const Cli& cli, const platform::InheritedDescriptors& inherited);

}  // namespace corvellan::cli
