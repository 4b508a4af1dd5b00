#include <exception>
#include <string>
#include <vector>

#include "cli/app.hpp"
#include "cli/error.hpp"
#include "cli/inherited_descriptors.hpp"
#include "cli/platform.hpp"
#include "cli/standard_streams.hpp"

int main(int argc, char** argv) {
  // First, so that running out of memory from here on is the fatal report; it opens nothing.
  std::set_terminate(corvellan::cli::stop_on_terminate);
  // Before anything opens a file: what is open now is what a run child may have.
  const auto inherited = corvellan::cli::platform::InheritedDescriptors::note_open();
  corvellan::cli::platform::guard_standard_streams();
  corvellan::cli::platform::make_undumpable();
  corvellan::cli::platform::ignore_broken_pipe();
  const std::vector<std::string> args = corvellan::cli::platform::process_args(argc, argv);
  return static_cast<int>(corvellan::cli::run_main(args, inherited));
}
