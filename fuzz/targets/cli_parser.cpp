// The command-line parser. The input, cut at NUL bytes: the program's
// arguments; a first byte below 4 first sets CORVELLAN_SERVER and
// CORVELLAN_EMAIL (its two low bits). A parse gives a Cli or stops with help
// or version (status 0, standard output) or a usage error (status 2,
// standard error), always with a text.

#include "cli/args.hpp"
#include "cli/parser.hpp"
#include "fuzz_support.hpp"

using namespace corvellan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::text_of(data, size);
  std::optional<std::string> server_env;
  std::optional<std::string> email_env;
  if (!input.empty() && static_cast<unsigned char>(input[0]) < 4) {
    if ((input[0] & 1) != 0) {
      server_env = "https://vault.test";
    }
    if ((input[0] & 2) != 0) {
      email_env = "";
    }
    input.remove_prefix(1);
  }
  std::vector<std::string> args = {"corvellan"};
  if (!input.empty()) {
    for (std::string& part : fuzz::split_nul(input)) {
      args.push_back(std::move(part));
    }
  }
  const cli::parser::CommandDef definition = cli::define_cli(server_env, email_env);
  try {
    const cli::Cli parsed = cli::parse_args(definition, args);
    if (server_env && !parsed.server) {
      fuzz::fail("CORVELLAN_SERVER gives a server");
    }
  } catch (const cli::parser::ParseStop& stop) {
    fuzz::require(stop.status == 0 || stop.status == 2, "a parse stops with status 0 or 2");
    fuzz::require(stop.to_stdout == (stop.status == 0), "only help and version go to stdout");
    fuzz::require(!stop.text.empty() && stop.text.ends_with('\n'), "a stop prints whole lines");
  }
  return 0;
}
