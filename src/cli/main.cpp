#include <exception>
#include <string>
#include <vector>

#include "cli/app.hpp"
#include "cli/error.hpp"
#include "cli/platform.hpp"

int main(int argc, char** argv) {
  corvellan::cli::platform::make_undumpable();
  std::set_terminate(corvellan::cli::stop_on_terminate);
  corvellan::cli::platform::ignore_broken_pipe();
  const std::vector<std::string> args = corvellan::cli::platform::process_args(argc, argv);
  return static_cast<int>(corvellan::cli::run_main(args));
}
