/*
 * Builds the usage line, help text and usage-error text for the command reached by a path of
 * subcommand names. resolve turns the path into the chain of CommandDefs, and visible_args gathers
 * what the target accepts. render_help lays these out as an about paragraph, the usage line and
 * aligned Commands, Arguments and Options sections. usage_error wraps a message for standard error
 * with status 2.
 */
#include "cli/parser.hpp"

#include <algorithm>
#include <utility>

#include "cli/platform.hpp"
#include "core/fatal.hpp"

namespace corvellan::cli::parser {
namespace {

constexpr std::string_view kHelpAbout = "Print this message or the help of the given subcommand(s)";

// The parser passes only paths it has matched, so an unknown name here is a program fault, not a
// usage error.
std::vector<const CommandDef*> resolve(const CommandDef& root, std::span<const std::string> path) {
  std::vector<const CommandDef*> chain{&root};
  for (const std::string& name : path) {
    const auto& subs = chain.back()->subcommands;
    const auto found =
        std::find_if(subs.begin(), subs.end(), [&](const CommandDef& c) { return c.name == name; });
    if (found == subs.end()) {
      core::fatal("help path names a defined subcommand");
    }
    chain.push_back(&*found);
  }
  return chain;
}

// The target's own arguments, then the inherited global options.
std::vector<const ArgDef*> visible_args(const std::vector<const CommandDef*>& chain) {
  std::vector<const ArgDef*> args;
  for (const ArgDef& arg : chain.back()->args) {
    args.push_back(&arg);
  }
  // At the root the globals are already among its own arguments, so they are added only below it.
  if (chain.size() > 1) {
    for (const ArgDef& arg : chain.front()->args) {
      if (arg.global) {
        args.push_back(&arg);
      }
    }
  }
  return args;
}

std::string join_words(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    if (!text.empty()) {
      text += ", ";
    }
    text += word;
  }
  return text;
}

std::string extras(const ArgDef& arg) {
  std::vector<std::string> parts;
  if (!arg.env_name.empty()) {
    // Shows the variable's current value, or nothing after '=' when it is unset: "[env: NAME=]".
    parts.push_back("[env: " + arg.env_name + "=" +
                    platform::display_lossy(arg.env_value.value_or("")) + "]");
  }
  if (arg.default_value) {
    parts.push_back("[default: " + *arg.default_value + "]");
  }
  if (!arg.possible_values.empty()) {
    parts.push_back("[possible values: " + join_words(arg.possible_values) + "]");
  }
  std::string text = arg.help;
  for (const std::string& part : parts) {
    if (!text.empty()) {
      text += ' ';
    }
    text += part;
  }
  return text;
}

using Row = std::pair<std::string, std::string>;

void append_section(std::string& out, std::string_view heading, const std::vector<Row>& rows) {
  if (rows.empty()) {
    return;
  }
  // The right column starts two spaces past the widest left text: lefts "ab" and "abcd" get four
  // and two spaces.
  std::size_t width = 0;
  for (const Row& row : rows) {
    width = std::max(width, row.first.size());
  }
  out += '\n';
  out += heading;
  out += ":\n";
  for (const auto& [left, right] : rows) {
    out += "  ";
    out += left;
    // No padding when there is no description, so lines carry no trailing spaces.
    if (!right.empty()) {
      out.append(width - left.size() + 2, ' ');
      out += right;
    }
    out += '\n';
  }
}

}  // namespace

std::string arg_display(const ArgDef& arg) {
  if (arg.positional()) {
    // Positionals show as "<NAME>", with "..." when multiple; flags get no value part.
    return "<" + arg.value_name + ">" + (arg.multiple ? "..." : "");
  }
  std::string text = "--" + arg.long_name;
  if (arg.kind != ValueKind::Flag) {
    text += " <" + arg.value_name + ">";
  }
  return text;
}

std::string usage_line(const CommandDef& root, std::span<const std::string> path,
                       std::string_view program) {
  const std::vector<const CommandDef*> chain = resolve(root, path);
  std::string line = "Usage: ";
  line += program;
  for (const std::string& name : path) {
    line += ' ';
    line += name;
  }
  // -h/--help is always an option, so [OPTIONS] always has something to stand for.
  line += " [OPTIONS]";
  const std::vector<const ArgDef*> args = visible_args(chain);
  for (const ArgDef* arg : args) {
    // Required options follow [OPTIONS]. Positionals come next, optional ones in brackets and a
    // last-marked one after " -- ", for example "Usage: p x [OPTIONS] <A> -- [<B>]".
    if (!arg->positional() && arg->required) {
      line += ' ' + arg_display(*arg);
    }
  }
  for (const ArgDef* arg : args) {
    if (!arg->positional()) {
      continue;
    }
    const std::string shown = arg_display(*arg);
    line += arg->last ? " -- " : " ";
    line += arg->required ? shown : "[" + shown + "]";
  }
  if (!chain.back()->subcommands.empty()) {
    line += " <COMMAND>";
  }
  return line;
}

ParseStop usage_error(const CommandDef& root, std::span<const std::string> path,
                      std::string_view program, std::string_view message) {
  std::string text = "error: ";
  text += message;
  text += "\n\n";
  text += usage_line(root, path, program);
  text += "\n\nFor more information, try '--help'.\n";
  return ParseStop{2, false, std::move(text)};
}

std::string render_help(const CommandDef& root, std::span<const std::string> path,
                        std::string_view program, bool long_form) {
  const std::vector<const CommandDef*> chain = resolve(root, path);
  const CommandDef& command = *chain.back();

  std::vector<Row> commands;
  for (const CommandDef& sub : command.subcommands) {
    commands.emplace_back(sub.name, sub.about);
  }
  if (!command.subcommands.empty()) {
    // The implicit help subcommand is listed only where subcommands exist, since the parser
    // accepts it only there.
    commands.emplace_back("help", kHelpAbout);
  }
  std::vector<Row> positionals;
  std::vector<Row> options;
  for (const ArgDef* arg : visible_args(chain)) {
    if (arg->positional()) {
      positionals.emplace_back(arg_display(*arg), extras(*arg));
    } else {
      // Four spaces line the options up with "--help" after "-h, ".
      options.emplace_back("    " + arg_display(*arg), extras(*arg));
    }
  }
  // The short form points to --help only when there is a long about for it to show.
  options.emplace_back("-h, --help", !long_form && !command.long_about.empty()
                                         ? "Print help (see more with '--help')"
                                         : "Print help");
  // -V is listed only at the root, where the parser accepts it.
  if (chain.size() == 1 && !command.version.empty()) {
    options.emplace_back("-V, --version", "Print version");
  }

  // --help and the help subcommand use the long about when one exists; -h and the bare-invocation
  // help use the short one.
  std::string out = long_form && !command.long_about.empty() ? command.long_about : command.about;
  if (!out.empty()) {
    out += "\n\n";
  }
  out += usage_line(root, path, program);
  out += '\n';
  append_section(out, "Commands", commands);
  append_section(out, "Arguments", positionals);
  append_section(out, "Options", options);
  return out;
}

}  // namespace corvellan::cli::parser
