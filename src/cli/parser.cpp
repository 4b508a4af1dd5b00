/*
 * Parses a command line against a CommandDef tree into one Matches per level, linked through
 * subcommand pointers. Parser walks the words once and pushes a Level when a subcommand name is
 * entered, so the words after it belong to that subcommand. After the walk it moves global options
 * to the top, applies environment fallbacks, then validates every level and fills defaults. Help,
 * version and usage errors all leave by throwing ParseStop.
 */
#include "cli/parser.hpp"

#include <algorithm>
#include <utility>

#include "cli/platform.hpp"

namespace corvellan::cli::parser {
namespace {

// Appended piece by piece: g++ 12 at -O3 misreads "'" + text + "'" as an
// overlapping copy and warns.
std::string quote_word(std::string_view word) {
  // Invalid UTF-8 bytes appear as U+FFFD in the quoted word.
  const std::string shown = platform::display_lossy(word);
  std::string out;
  out.reserve(shown.size() + 2);
  out += '\'';
  out += shown;
  out += '\'';
  return out;
}

// Each defined subcommand, then the implicit help: subcommands a and b give "a, b, help".
std::string subcommand_list(const CommandDef& command) {
  std::string text;
  for (const CommandDef& sub : command.subcommands) {
    text += sub.name + ", ";
  }
  return text + "help";
}

// One level of the command line: the command, how it was reached and what it got.
struct Level {
  std::vector<const CommandDef*> chain;
  std::vector<std::string> path;
  // The top Matches is run()'s local; each deeper one is owned by its parent's shared_ptr, so the
  // pointer stays valid while levels_ grows.
  Matches* matches = nullptr;
  bool had_words = false;
};

class Parser {
 public:
  Parser(const CommandDef& root, std::span<const std::string> args)
      : root_(root), args_(args), program_(program_name(root, args)) {}

  // Word 0 is the program path. Checks and defaults wait until the whole line is read and the
  // globals are settled.
  Matches run() {
    Matches top;
    levels_.push_back(Level{{&root_}, {}, &top, false});
    parse_level(0, 1);
    settle_globals();
    for (std::size_t i = 0; i < levels_.size(); ++i) {
      validate(levels_[i]);
    }
    return top;
  }

 private:
  [[noreturn]] void fail(const Level& level, std::string_view message) const {
    throw usage_error(root_, level.path, program_, message);
  }

  const CommandDef& command(const Level& level) const { return *level.chain.back(); }

  // The current command's own options come first; a global option of the root is accepted at any
  // level.
  const ArgDef* find_option(const Level& level, std::string_view name) const {
    for (const ArgDef& arg : command(level).args) {
      if (!arg.positional() && arg.long_name == name) {
        return &arg;
      }
    }
    for (const ArgDef& arg : root_.args) {
      if (arg.global && arg.long_name == name) {
        return &arg;
      }
    }
    return nullptr;
  }

  void check_value(const Level& level, const ArgDef& arg, std::string_view value,
                   std::string_view source) const {
    // source names the environment variable a value came from, so the error reads "... from NAME";
    // it is empty for values typed on the command line.
    const std::string from = source.empty() ? "" : " from " + std::string(source);
    if (arg.kind == ValueKind::Text && !platform::is_valid_utf8(value)) {
      fail(level, "invalid UTF-8 was detected in the value of '" + arg_display(arg) + "'" + from);
    }
    if (arg.kind == ValueKind::Path && value.empty()) {
      fail(level,
           "a value is required for '" + arg_display(arg) + "' but none was supplied" + from);
    }
    if (!arg.possible_values.empty() &&
        std::find(arg.possible_values.begin(), arg.possible_values.end(), value) ==
            arg.possible_values.end()) {
      std::string possible;
      for (const std::string& v : arg.possible_values) {
        possible += (possible.empty() ? "" : ", ") + v;
      }
      fail(level, "invalid value " + quote_word(value) + " for '" + arg_display(arg) + "'" + from +
                      "\n  [possible values: " + possible + "]");
    }
  }

  void add_value(Level& level, const ArgDef& arg, std::string value) {
    check_value(level, arg, value, "");
    std::vector<std::string>& values = level.matches->values[arg.id];
    if (!values.empty() && !arg.multiple) {
      fail(level, "the argument '" + arg_display(arg) + "' cannot be used multiple times");
    }
    values.push_back(std::move(value));
  }

  void add_flag(Level& level, const ArgDef& arg) {
    // emplace does not insert when the flag was already given at this level; the same global flag
    // at two levels is allowed and merged by settle_globals.
    auto [it, inserted] = level.matches->flags.emplace(arg.id, true);
    if (!inserted) {
      fail(level, "the argument '" + arg_display(arg) + "' cannot be used multiple times");
    }
  }

  std::size_t parse_long(Level& level, std::size_t pos) {
    const std::string_view word = args_[pos];
    const std::string_view body = word.substr(2);
    // Split at the first '=', so "--x=a=b" names x with the value "a=b".
    const std::size_t equals = body.find('=');
    const std::string_view name = body.substr(0, equals);
    const bool inline_value = equals != std::string_view::npos;

    if (name == "help" && !inline_value) {
      throw ParseStop{0, true, render_help(root_, level.path, program_, true)};
    }
    // --version exists only at the root level, and only when the root has a version.
    if (name == "version" && !inline_value && level.chain.size() == 1 && !root_.version.empty()) {
      throw ParseStop{0, true, root_.name + " " + root_.version + "\n"};
    }
    const ArgDef* arg = find_option(level, name);
    if (arg == nullptr) {
      fail(level, "unexpected argument " + quote_word(word) + " found");
    }
    if (arg->kind == ValueKind::Flag) {
      if (inline_value) {
        fail(level, "unexpected value " + quote_word(body.substr(equals + 1)) + " for '" +
                        arg_display(*arg) + "' found; no more were expected");
      }
      add_flag(level, *arg);
      return pos + 1;
    }
    if (inline_value) {
      add_value(level, *arg, std::string(body.substr(equals + 1)));
      return pos + 1;
    }
    // The following word is taken as the value even when it begins with '-'; only "--" or the end
    // of the line counts as a missing value.
    if (pos + 1 >= args_.size() || args_[pos + 1] == "--") {
      fail(level, "a value is required for '" + arg_display(*arg) + "' but none was supplied");
    }
    add_value(level, *arg, args_[pos + 1]);
    return pos + 2;
  }

  void parse_short(const Level& level, std::string_view word) const {
    // -h gives the short help and --help the long one. These two and -V are the only short
    // options, so any other is an error.
    if (word == "-h") {
      throw ParseStop{0, true, render_help(root_, level.path, program_, false)};
    }
    if (word == "-V" && level.chain.size() == 1 && !root_.version.empty()) {
      throw ParseStop{0, true, root_.name + " " + root_.version + "\n"};
    }
    fail(level, "unexpected argument " + quote_word(word) + " found");
  }

  void add_positional(Level& level, const std::string& word, bool after_double_dash) {
    const ArgDef* last = nullptr;
    for (const ArgDef& arg : command(level).args) {
      if (arg.positional() && arg.last) {
        last = &arg;
      }
    }
    // After "--" the last-marked positional takes every remaining word, however many; without one,
    // the words fall through to the ordinary positionals.
    if (after_double_dash && last != nullptr) {
      check_value(level, *last, word, "");
      level.matches->values[last->id].push_back(word);
      return;
    }
    for (const ArgDef& arg : command(level).args) {
      // Positionals fill in definition order: a single one is passed over once it holds a value,
      // and a multiple one takes every word that reaches it.
      if (arg.positional() && !arg.last &&
          (arg.multiple || level.matches->values.count(arg.id) == 0)) {
        check_value(level, arg, word, "");
        level.matches->values[arg.id].push_back(word);
        return;
      }
    }
    std::string message = "unexpected argument " + quote_word(word) + " found";
    // The tip appears only when a last-marked positional exists that "--" would route the word to.
    if (last != nullptr) {
      message += "\n\n  tip: to pass " + quote_word(word) + " as a value, use '-- " +
                 platform::display_lossy(word) + "'";
    }
    fail(level, message);
  }

  // `help` names a subcommand path below this level; its help goes to standard output.
  [[noreturn]] void show_help_of(const Level& level, std::size_t pos) const {
    // Each following word must name a subcommand of the one before, so "help a b" shows the help
    // of b under a; an unknown name is a usage error at this level.
    std::vector<std::string> path = level.path;
    const CommandDef* current = level.chain.back();
    for (; pos < args_.size(); ++pos) {
      const std::string& name = args_[pos];
      const auto found = std::find_if(current->subcommands.begin(), current->subcommands.end(),
                                      [&](const CommandDef& c) { return c.name == name; });
      if (found == current->subcommands.end()) {
        fail(level, "unrecognized subcommand " + quote_word(name));
      }
      current = &*found;
      path.push_back(name);
    }
    throw ParseStop{0, true, render_help(root_, path, program_, true)};
  }

  void parse_level(std::size_t index, std::size_t pos) {
    levels_[index].had_words = pos < args_.size();
    bool after_double_dash = false;
    while (pos < args_.size()) {
      Level& level = levels_[index];
      const std::string& word = args_[pos];
      if (after_double_dash) {
        add_positional(level, word, true);
        ++pos;
      } else if (word == "--") {
        after_double_dash = true;
        ++pos;
      } else if (word.size() > 2 && word.starts_with("--")) {
        pos = parse_long(level, pos);
      } else if (word.size() > 1 && word.starts_with("-")) {
        parse_short(level, word);
      } else if (!command(level).subcommands.empty()) {
        enter_subcommand(index, pos);
        return;
      } else {
        add_positional(level, word, false);
        ++pos;
      }
    }
  }

  void enter_subcommand(std::size_t index, std::size_t pos) {
    const std::string& name = args_[pos];
    const Level& level = levels_[index];
    if (name == "help") {
      show_help_of(level, pos + 1);
    }
    const auto& subs = command(level).subcommands;
    const auto found =
        std::find_if(subs.begin(), subs.end(), [&](const CommandDef& c) { return c.name == name; });
    if (found == subs.end()) {
      fail(level, "unrecognized subcommand " + quote_word(name));
    }
    // The parent's Matches lives outside levels_, so this reference survives the push_back below;
    // `level` itself is not used after it.
    Matches& parent = *level.matches;
    parent.subcommand_name = name;
    parent.subcommand = std::make_shared<Matches>();
    Level next{level.chain, level.path, parent.subcommand.get(), false};
    next.chain.push_back(&*found);
    next.path.push_back(name);
    levels_.push_back(std::move(next));
    // The child consumes the rest of the line and this level never resumes, so later options
    // belong to the child or are globals.
    parse_level(levels_.size() - 1, pos + 1);
  }

  // A global option given at several levels takes the deepest value; when it
  // is given nowhere, its environment variable stands in for it.
  void settle_globals() {
    Level& top = levels_.front();
    for (const ArgDef& arg : root_.args) {
      if (!arg.global) {
        continue;
      }
      // Levels are in depth order, so each deeper value replaces the whole vector copied before
      // it: given as x at the root and y in a subcommand, the top level ends with just y.
      for (std::size_t i = 1; i < levels_.size(); ++i) {
        const Matches& deeper = *levels_[i].matches;
        if (const auto it = deeper.values.find(arg.id); it != deeper.values.end()) {
          top.matches->values[arg.id] = it->second;
        }
        if (const auto it = deeper.flags.find(arg.id); it != deeper.flags.end()) {
          top.matches->flags[arg.id] = true;
        }
      }
      // The environment value is checked like a typed one, with the variable's name in any error,
      // and is used only when no level gave the option.
      if (arg.env_value && top.matches->values.count(arg.id) == 0) {
        check_value(top, arg, *arg.env_value, arg.env_name);
        top.matches->values[arg.id] = {*arg.env_value};
      }
    }
  }

  // An environment value for any global counts as input, so help_without_args then reports a
  // missing subcommand instead of showing help.
  bool any_env_set() const {
    return std::any_of(root_.args.begin(), root_.args.end(),
                       [](const ArgDef& arg) { return arg.global && arg.env_value.has_value(); });
  }

  void validate(const Level& level) const {
    const CommandDef& cmd = command(level);
    Matches& matches = *level.matches;
    for (const ArgDef& arg : cmd.args) {
      if (!given(matches, arg)) {
        continue;
      }
      for (const std::string& other_id : arg.conflicts_with) {
        for (const ArgDef& other : cmd.args) {
          if (other.id == other_id && given(matches, other)) {
            fail(level, "the argument '" + arg_display(arg) + "' cannot be used with '" +
                            arg_display(other) + "'");
          }
        }
      }
    }
    std::string missing;
    for (const ArgDef& arg : cmd.args) {
      if (arg.required && !given(matches, arg)) {
        missing += "\n  " + arg_display(arg);
      }
    }
    if (!missing.empty()) {
      fail(level, "the following required arguments were not provided:" + missing);
    }
    if (cmd.subcommand_required && matches.subcommand == nullptr) {
      if (cmd.help_without_args && !level.had_words && !any_env_set()) {
        // Help for a bare invocation goes to standard error with status 2, like a usage error.
        throw ParseStop{2, false, render_help(root_, level.path, program_, false)};
      }
      fail(level, "a subcommand is required but one was not provided\n  [subcommands: " +
                      subcommand_list(cmd) + "]");
    }
    // Filled last, so a default never counts as given for conflicts or requirements; every flag
    // gets an entry, false when absent.
    for (const ArgDef& arg : cmd.args) {
      if (arg.kind == ValueKind::Flag) {
        matches.flags.emplace(arg.id, false);
      } else if (arg.default_value && matches.values.count(arg.id) == 0) {
        matches.values[arg.id] = {*arg.default_value};
      }
    }
  }

  static bool given(const Matches& matches, const ArgDef& arg) {
    if (arg.kind == ValueKind::Flag) {
      return matches.flags.count(arg.id) != 0;
    }
    return matches.values.count(arg.id) != 0;
  }

  const CommandDef& root_;
  std::span<const std::string> args_;
  std::string program_;
  std::vector<Level> levels_;
};

}  // namespace

// The first value in the list; for a settled global, that list is the deepest level's.
std::optional<std::string> Matches::one(std::string_view id) const {
  const auto it = values.find(id);
  if (it == values.end() || it->second.empty()) {
    return std::nullopt;
  }
  return it->second.front();
}

std::vector<std::string> Matches::all(std::string_view id) const {
  const auto it = values.find(id);
  return it == values.end() ? std::vector<std::string>{} : it->second;
}

std::string program_name(const CommandDef& root, std::span<const std::string> args) {
  if (args.empty()) {
    return root.name;
  }
  std::string_view path = args.front();
  // Trailing slashes go but a lone "/" stays, so "/bin/tool/" gives "tool", while "/" leaves an
  // empty last part and falls back to the root name.
  while (path.size() > 1 && path.ends_with('/')) {
    path.remove_suffix(1);
  }
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == ".." || !platform::is_valid_utf8(last)) {
    return root.name;
  }
  return std::string(last);
}

Matches parse(const CommandDef& root, std::span<const std::string> args) {
  return Parser(root, args).run();
}

}  // namespace corvellan::cli::parser
