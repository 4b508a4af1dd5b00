#include "cli/app.hpp"

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cli/args.hpp"
#include "cli/config.hpp"
#include "cli/error.hpp"
#include "cli/signed_in.hpp"
#include "client/startup.hpp"

namespace corvellan::cli {
namespace {

// The one error line of a run.
std::uint32_t report(std::string_view message) {
  const std::string line = "corvellan: " + std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return 1;
}

}  // namespace

std::uint32_t run_main(std::span<const std::string> args) {
  std::uint32_t status = 0;
  {
    const client::LibraryStartup libsodium;
    status = async_main(args);
  }
  return status;
}

std::uint32_t async_main(std::span<const std::string> args) {
  try {
    const Cli cli = parse_cli(args);
    if (std::holds_alternative<Command::Configure>(cli.command.value)) {
      configure(cli);
      return 0;
    }
    return run_signed_in(cli);
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    if (const std::optional<std::string> text = error_line_text(error)) {
      return report(*text);
    }
    stop_on_unknown(error);
  }
}

}  // namespace corvellan::cli
