/*
 * Runs the command-line program and turns its outcome into an exit status. run_main keeps
 * libsodium started for the whole of async_main. async_main parses the arguments, runs `configure`
 * at once or hands the command line to the signed-in run. A parse stop prints its own text to its
 * chosen stream and returns its status. An exception that has a known error line becomes one
 * "corvellan: " line on stderr with status 1, and any other goes to stop_on_unknown.
 */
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
  // Flushed at once so the line is out before the returned status ends the process.
  std::fflush(stderr);
  return 1;
}

// Help, version or a usage error: its text on its stream, then its status.
std::uint32_t print_stop(const parser::ParseStop& stop) {
  std::FILE* stream = stop.to_stdout ? stdout : stderr;
  std::fwrite(stop.text.data(), 1, stop.text.size(), stream);
  std::fflush(stream);
  return static_cast<std::uint32_t>(stop.status);
}

}  // namespace

std::uint32_t run_main(std::span<const std::string> args,
                       const platform::InheritedDescriptors& inherited) {
  std::uint32_t status = 0;
  {
    // The startup object lives until the block closes, so libsodium stays started for all of
    // async_main.
    const client::LibraryStartup libsodium;
    status = async_main(args, inherited);
  }
  return status;
}

std::uint32_t async_main(std::span<const std::string> args,
                         const platform::InheritedDescriptors& inherited) {
  try {
    const std::variant<Cli, parser::ParseStop> parsed = parse_cli(args);
    if (const parser::ParseStop* stop = std::get_if<parser::ParseStop>(&parsed)) {
      return print_stop(*stop);
    }
    const Cli& cli = std::get<Cli>(parsed);
    if (std::holds_alternative<Command::Configure>(cli.command.value)) {
      configure(cli);
      return 0;
    }
    return run_signed_in(cli, inherited);
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    if (const std::optional<std::string> text = error_line_text(error)) {
      return report(*text);
    }
    stop_on_unknown(error);
  }
}

}  // namespace corvellan::cli
