#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A small declarative command-line parser: long options, positionals, repeated
// options, environment fallbacks, possible values, defaults, nested subcommands,
// generated help, usage and version text.
namespace corvellan::cli::parser {

enum class ValueKind {
  Flag,  // no value; given or not
  Text,  // must be valid UTF-8
  Path,  // any bytes, but not empty
};

struct ArgDef {
  std::string id{};
  std::string long_name{};  // empty for a positional
  std::string value_name{};
  std::string help{};
  ValueKind kind = ValueKind::Text;
  bool required = false;
  bool multiple =
      false;            // an option collects one value per occurrence; a positional takes the rest
  bool last = false;    // a positional that takes words only after "--"
  bool global = false;  // defined at the top level, accepted at every level
  std::vector<std::string> possible_values{};
  std::optional<std::string> default_value{};
  std::string env_name{};
  std::optional<std::string> env_value{};  // raw, read when the definition is built
  std::vector<std::string> conflicts_with{};

  bool positional() const { return long_name.empty(); }
};

struct CommandDef {
  std::string name{};
  std::string version{};  // empty: no version option
  std::string about{};
  std::string long_about{};  // shown by --help and the help subcommand when not empty
  std::vector<ArgDef> args{};
  std::vector<CommandDef> subcommands{};
  bool subcommand_required = false;
  bool help_without_args = false;  // no argument at all shows the help (status 2)
};

// What one level of the command line gave.
struct Matches {
  std::map<std::string, std::vector<std::string>, std::less<>> values;
  std::map<std::string, bool, std::less<>> flags;
  std::string subcommand_name;
  std::shared_ptr<Matches> subcommand;

  std::optional<std::string> one(std::string_view id) const;
  std::vector<std::string> all(std::string_view id) const;
};

// The parse ended the run: help, version or a usage error, with its text,
// stream and exit status.
struct ParseStop {
  int status = 0;
  bool to_stdout = false;
  std::string text;
};

// The program name shown in usage lines: the last component of the first
// argument, or the command's own name when there is none or it is not UTF-8.
std::string program_name(const CommandDef& root, std::span<const std::string> args);

// Parses `args` (the program path first) against `root`. Throws ParseStop.
Matches parse(const CommandDef& root, std::span<const std::string> args);

// How an argument is named in usage lines and messages: "--vault <VAULT>", "<ITEM>".
std::string arg_display(const ArgDef& arg);

// The "Usage: ..." line of the command reached through `path`, without a line break.
std::string usage_line(const CommandDef& root, std::span<const std::string> path,
                       std::string_view program);

// A usage error for the command reached through `path` (subcommand names below the root).
ParseStop usage_error(const CommandDef& root, std::span<const std::string> path,
                      std::string_view program, std::string_view message);

// Help text of the command reached through `path`; `long_form` prefers the long about.
std::string render_help(const CommandDef& root, std::span<const std::string> path,
                        std::string_view program, bool long_form);

}  // namespace corvellan::cli::parser
