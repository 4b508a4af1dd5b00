#include "cli/app.hpp"

#include <cstdio>
#include <string>
#include <string_view>
#include <variant>

#include "cli/args.hpp"
#include "cli/config.hpp"
#include "cli/error.hpp"
#include "cli/signed_in.hpp"
#include "client/error.hpp"
#include "client/startup.hpp"
#include "core/error.hpp"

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
    const client::LibraryStartup runtime;
    status = async_main(args);
  }
  return status;
}

std::uint32_t async_main(std::span<const std::string> args) {
  const Cli cli = parse_cli(args);
  try {
    if (std::holds_alternative<Command::Configure>(cli.command.value)) {
      configure(cli);
      return 0;
    }
    return run_signed_in(cli);
  } catch (const core::CoreError& error) {
    return report(error.what());
  } catch (const client::ClientError& error) {
    return report(error.what());
  } catch (const CommandError& error) {
    return report(error.what());
  }
}

}  // namespace corvellan::cli
