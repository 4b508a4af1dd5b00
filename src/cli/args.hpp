#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "cli/parser.hpp"

namespace corvellan::cli {

struct TokenCommand {
  struct Create {
    std::string name;
    std::vector<std::string> vaults;
    std::string role;
  };
  struct List {
    bool json = false;
  };
  struct Revoke {
    std::string token;
  };
  std::variant<Create, List, Revoke> value;
};

struct Command {
  struct Configure {};
  struct Vaults {
    bool json = false;
  };
  struct List {
    std::optional<std::string> vault;
    bool json = false;
  };
  struct Get {
    std::string item;
    std::optional<std::string> vault;
    std::optional<std::string> field;
    bool json = false;
  };
  struct Totp {
    std::string item;
    std::optional<std::string> vault;
  };
  struct Run {
    std::vector<std::string> env;
    std::vector<std::string> command;
  };
  struct Import {
    std::filesystem::path file;
    std::string vault;
  };
  struct Token {
    TokenCommand command;
  };
  std::variant<Configure, Vaults, List, Get, Totp, Run, Import, Token> value;
};

// The parsed command line.
struct Cli {
  std::optional<std::string> server;
  std::optional<std::string> email;
  Command command;
};

// The top-level command; reads CORVELLAN_SERVER and CORVELLAN_EMAIL.
parser::CommandDef define_cli();

// The same with the two variables' raw values given (absent: unset).
parser::CommandDef define_cli(std::optional<std::string> server_env,
                              std::optional<std::string> email_env);

parser::CommandDef define_subcommands(parser::CommandDef command);

// Parses `args` (the program path first) against `definition`. Throws
// parser::ParseStop for help, version and usage errors.
Cli parse_args(const parser::CommandDef& definition, std::span<const std::string> args);

// Turns parsed matches into a Cli; refuses what the definition should have
// made impossible with a usage error (parser::ParseStop).
Cli cli_from_matches(const parser::CommandDef& definition, const parser::Matches& matches,
                     std::string_view program);

// The whole parse of the process's arguments: the command line, or the stop
// (help, version or a usage error) whose text the front end prints before it
// ends the run with the stop's status.
std::variant<Cli, parser::ParseStop> parse_cli(std::span<const std::string> args);

}  // namespace corvellan::cli
