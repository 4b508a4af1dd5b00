#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "cli/inherited_descriptors.hpp"

namespace corvellan::cli {

// Starts libsodium for the whole process (its failure is the fatal stop), runs
// the main body and returns its exit status.
std::uint32_t run_main(std::span<const std::string> args,
                       const platform::InheritedDescriptors& inherited);

// The main body: parse, then `configure` at once or the signed-in run; the
// only place that prints the "corvellan: " error line.
// It runs to its end as a plain call on the program's one thread: nothing in
// the program is scheduled or awaited.
std::uint32_t async_main(std::span<const std::string> args,
                         const platform::InheritedDescriptors& inherited);

}  // namespace corvellan::cli
