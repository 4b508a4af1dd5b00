/*
 * Builds the argument definition of the `corvellan` command line and turns what the generic parser
 * matched into the typed Cli. define_cli puts the two environment values into the global --server
 * and --email options, and define_subcommands appends each subcommand's definition. parser::parse
 * matches the arguments against that definition, and Converter walks the matched subcommand names
 * into Command and TokenCommand values. Help, version and usage errors travel as a thrown
 * parser::ParseStop. parse_cli catches it and returns it, so the front end can print its text and
 * status.
 */
#include "cli/args.hpp"

#include <utility>

#include "cli/platform.hpp"

namespace corvellan::cli {
namespace {

using parser::ArgDef;
using parser::CommandDef;
using parser::Matches;
using parser::ValueKind;

// A --json switch with id "json". Converter reads it with flag(sub, "json"), so each subcommand
// whose branch calls that must define an argument with this id.
ArgDef json_flag(std::string help = {}) {
  return ArgDef{
      .id = "json", .long_name = "json", .help = std::move(help), .kind = ValueKind::Flag};
}

// The --vault option with id "vault": read with one("vault") where it is optional and with text()
// for `import`, where `required` is set.
ArgDef vault_option(std::string help, bool required) {
  return ArgDef{.id = "vault",
                .long_name = "vault",
                .value_name = "VAULT",
                .help = std::move(help),
                .required = required};
}

// No long name, so it is matched by position. It is always marked required, which is why the
// converters read it with text().
ArgDef positional(std::string id, std::string value_name, std::string help,
                  ValueKind kind = ValueKind::Text) {
  return ArgDef{.id = std::move(id),
                .value_name = std::move(value_name),
                .help = std::move(help),
                .kind = kind,
                .required = true};
}

CommandDef token_command() {
  // The option is --vault but its id is "vaults", read with all("vaults"). `role` is read with
  // text(), which gives the missing-argument usage error only if the parser leaves it without a
  // value.
  CommandDef create{
      .name = "create",
      .about = "Create a token and give it access to vaults. The token is printed once",
      .args = {
          ArgDef{.id = "name", .long_name = "name", .value_name = "NAME", .required = true},
          ArgDef{.id = "vaults",
                 .long_name = "vault",
                 .value_name = "VAULTS",
                 .help = "Vault to share with the token; may be given several times",
                 .multiple = true},
          ArgDef{.id = "role",
                 .long_name = "role",
                 .value_name = "ROLE",
                 .help = "Access level in those vaults",
                 .possible_values = {"reader", "editor"},
                 .default_value = "reader"},
      }};
  CommandDef list{.name = "list", .about = "List your tokens", .args = {json_flag()}};
  CommandDef revoke{
      .name = "revoke",
      .about = "Revoke a token (by name or id) and rotate the keys of the vaults it could read",
      .args = {positional("token", "TOKEN", "")}};
  // The three subcommand names here must equal the names Converter::token compares.
  return CommandDef{.name = "token",
                    .about = "Manage API tokens for scripts and CI",
                    .subcommands = {std::move(create), std::move(list), std::move(revoke)},
                    .subcommand_required = true,
                    .help_without_args = true};
}

// Refusals of the conversion; a successful parse never meets them.
class Converter {
 public:
  // Keeps a reference and a view, so the definition and program name must outlive the converter;
  // cli_from_matches holds both for its whole life.
  Converter(const CommandDef& definition, std::string_view program)
      : definition_(definition), program_(program) {}

  // Every refusal is thrown as a parser usage error, so it reaches parse_cli as a ParseStop, like
  // the errors the parser raises itself.
  [[noreturn]] void fail(std::string_view message) const {
    throw parser::usage_error(definition_, {}, program_, message);
  }

  [[noreturn]] void missing(std::string_view id) const {
    fail("the following required argument was not provided: " + std::string(id));
  }

  // A flag id absent from matches.flags is refused as a missing required argument; a present one
  // gives its stored bool.
  bool flag(const Matches& matches, std::string_view id) const {
    const auto it = matches.flags.find(id);
    if (it == matches.flags.end()) {
      missing(id);
    }
    return it->second;
  }

  // An absent value is refused, so this is only for arguments the definition makes required or
  // gives a default.
  std::string text(const Matches& matches, std::string_view id) const {
    std::optional<std::string> value = matches.one(id);
    if (!value) {
      missing(id);
    }
    return std::move(*value);
  }

  // Does what command() does, one level down: a missing subcommand is a usage error and a name
  // matching no branch falls to unrecognized.
  Command::Token token(const Matches& matches) const {
    if (matches.subcommand == nullptr) {
      fail("a subcommand is required but one was not provided");
    }
    const Matches& sub = *matches.subcommand;
    // The name lives on the parent matches; `sub` holds only the subcommand's own arguments.
    const std::string& name = matches.subcommand_name;
    if (name == "create") {
      return {{TokenCommand::Create{text(sub, "name"), sub.all("vaults"), text(sub, "role")}}};
    }
    if (name == "list") {
      return {{TokenCommand::List{flag(sub, "json")}}};
    }
    if (name == "revoke") {
      return {{TokenCommand::Revoke{text(sub, "token")}}};
    }
    // unrecognized is [[noreturn]], so no path leaves this function without a value.
    unrecognized(name);
  }

  [[noreturn]] void unrecognized(std::string_view name) const {
    fail("the subcommand '" + platform::display_lossy(name) + "' wasn't recognized");
  }

  // Dispatches on the top-level subcommand name. Each branch reads the ids its definition in
  // define_subcommands gives: one() for optional values, all() for repeated ones, and text() or
  // flag() for those that must be there.
  Command command(const Matches& matches) const {
    if (matches.subcommand == nullptr) {
      fail("a subcommand is required but one was not provided");
    }
    const Matches& sub = *matches.subcommand;
    const std::string& name = matches.subcommand_name;
    if (name == "configure") {
      // `configure` has no arguments of its own; the global --server and --email are read from the
      // top-level matches by cli_from_matches.
      return {Command::Configure{}};
    }
    if (name == "vaults") {
      return {Command::Vaults{flag(sub, "json")}};
    }
    if (name == "list") {
      return {Command::List{sub.one("vault"), flag(sub, "json")}};
    }
    if (name == "get") {
      return {
          Command::Get{text(sub, "item"), sub.one("vault"), sub.one("field"), flag(sub, "json")}};
    }
    if (name == "totp") {
      return {Command::Totp{text(sub, "item"), sub.one("vault")}};
    }
    if (name == "run") {
      // Both ids are required and repeated, and all() keeps their order, so the command's words
      // reach the child in the order they were given.
      return {Command::Run{sub.all("env"), sub.all("command")}};
    }
    if (name == "import") {
      // `vault` is read with text() because vault_option is given required = true for `import`.
      return {Command::Import{std::filesystem::path(text(sub, "file")), text(sub, "vault")}};
    }
    if (name == "token") {
      return {token(sub)};
    }
    unrecognized(name);
  }

 private:
  const CommandDef& definition_;
  std::string_view program_;
};

}  // namespace

// The variables are read each time a definition is built, so a parse sees the environment as it
// was at that moment.
CommandDef define_cli() {
  return define_cli(platform::env_os("CORVELLAN_SERVER"), platform::env_os("CORVELLAN_EMAIL"));
}

// An absent value means unset. Taking the values as parameters lets a caller build the definition
// without reading the process environment.
CommandDef define_cli(std::optional<std::string> server_env, std::optional<std::string> email_env) {
  CommandDef root{.name = "corvellan",
                  .version = "0.1.0",
                  .about = "Command-line access to a Corvellan server",
                  .args = {ArgDef{.id = "server",
                                  .long_name = "server",
                                  .value_name = "SERVER",
                                  .help = "Server address, e.g. https://vault.example.com",
                                  .global = true,
                                  .env_name = "CORVELLAN_SERVER",
                                  .env_value = std::move(server_env)},
                           ArgDef{.id = "email",
                                  .long_name = "email",
                                  .value_name = "EMAIL",
                                  .help = "Account email. Not needed with CORVELLAN_TOKEN",
                                  .global = true,
                                  .env_name = "CORVELLAN_EMAIL",
                                  .env_value = std::move(email_env)}},
                  .subcommand_required = true,
                  .help_without_args = true};
  return define_subcommands(std::move(root));
}

// Appends to whatever subcommands `command` already has. The names pushed here are the ones
// Converter::command compares.
CommandDef define_subcommands(CommandDef command) {
  const std::string run_about = "Run a command with secrets in its environment";
  const std::string import_about =
      "Import items into a vault from a Corvellan import file (e.g. from the RDCMan export tool)";
  auto& subs = command.subcommands;
  subs.push_back({.name = "configure", .about = "Remember --server and --email for later runs"});
  subs.push_back(
      {.name = "vaults", .about = "List the vaults you can access", .args = {json_flag()}});
  subs.push_back({.name = "list",
                  .about = "List items, without their secrets",
                  .args = {vault_option("Only this vault (name or id)", false), json_flag()}});
  // --json carries its own help and is declared in conflict with --field, where the other
  // subcommands take json_flag().
  subs.push_back(
      {.name = "get",
       .about = "Print one field of an item: by default its password, key or note text",
       .args = {positional("item", "ITEM", "Item name, id, or vault/name"), vault_option("", false),
                ArgDef{.id = "field",
                       .long_name = "field",
                       .value_name = "FIELD",
                       .help = "username, password, totp, url, host, key, notes, ... or a custom "
                               "field label"},
                ArgDef{.id = "json",
                       .long_name = "json",
                       .help = "Print the whole item, secrets included, as JSON",
                       .kind = ValueKind::Flag,
                       .conflicts_with = {"field"}}}});
  subs.push_back({.name = "totp",
                  .about = "Print the current one-time code of a login",
                  .args = {positional("item", "ITEM", ""), vault_option("", false)}});
  // run_about is reused, so the long help starts with the same line as the short one.
  subs.push_back({.name = "run",
                  .about = run_about,
                  .long_about = run_about +
                                "\n\nExample: corvellan run --env DB_PASSWORD=Infra/Postgres --env "
                                "DB_USER=Infra/Postgres#username -- ./migrate",
                  .args = {ArgDef{.id = "env",
                                  .long_name = "env",
                                  .value_name = "NAME=REFERENCE",
                                  .help = "NAME=[vault/]item[#field]; may be given several times",
                                  .required = true,
                                  .multiple = true},
                           ArgDef{.id = "command",
                                  .value_name = "COMMAND",
                                  .required = true,
                                  .multiple = true,
                                  .last = true}}});
  subs.push_back(
      {.name = "import",
       .about = import_about,
       .long_about = import_about +
                     "\n\nItems the vault already has (same type, name and host or user) are "
                     "skipped.",
       .args = {positional("file", "FILE", "The .json file to import", ValueKind::Path),
                vault_option("Vault to import into (name or id)", true)}});
  subs.push_back(token_command());
  return command;
}

// Server and email come from the top-level matches and the command from the subcommand chain; a
// converter refusal throws before any Cli is built.
Cli cli_from_matches(const CommandDef& definition, const Matches& matches,
                     std::string_view program) {
  const Converter converter(definition, program);
  Cli cli{matches.one("server"), matches.one("email"), converter.command(matches)};
  return cli;
}

Cli parse_args(const CommandDef& definition, std::span<const std::string> args) {
  const Matches matches = parser::parse(definition, args);
  // The program name comes from the same definition and args, so usage errors thrown by the
  // converter name the program as the parser's own errors do.
  return cli_from_matches(definition, matches, parser::program_name(definition, args));
}

std::variant<Cli, parser::ParseStop> parse_cli(std::span<const std::string> args) {
  const CommandDef definition = define_cli();
  try {
    return parse_args(definition, args);
  } catch (parser::ParseStop& stop) {
    return std::move(stop);
  }
}

}  // namespace corvellan::cli
