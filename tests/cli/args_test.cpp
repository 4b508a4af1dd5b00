/*
 * Tests the command-line parser built by define_cli and parse_args. Each case runs a list of
 * words, with the server and email environment values passed in, and checks either the resulting
 * Cli or the ParseStop thrown for help, version and usage errors. stop_of, command_as and token_as
 * turn a wrong outcome into a recorded failure plus a default value, so one bad case does not end
 * the test. The last test feeds cli_from_matches hand-built Matches that the parser would never
 * produce.
 */
#include "cli/args.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace corvellan::cli {
namespace {

using parser::ParseStop;

// The server and email environment values given to define_cli. nullopt is an unset variable and an
// empty string is a set but empty one; MissingSubcommand shows that the two behave differently.
struct Env {
  std::optional<std::string> server;
  std::optional<std::string> email;
};

std::vector<std::string> words(std::initializer_list<std::string> rest) {
  // A full path as argv[0]. ProgramNameFromTheFirstArgument shows that only its last component,
  // here corvellan, reaches the usage text.
  std::vector<std::string> args{"/usr/local/bin/corvellan"};
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

Cli parse(std::vector<std::string> args, const Env& env = {}) {
  return parse_args(define_cli(env.server, env.email), args);
}

// Returns the ParseStop a parse throws. A parse that returns a Cli is recorded as a failure and
// yields a default ParseStop, whose checks then fail as well.
ParseStop stop_of(std::vector<std::string> args, const Env& env = {}) {
  try {
    parse(std::move(args), env);
  } catch (const ParseStop& stop) {
    return stop;
  }
  ADD_FAILURE() << "the parse did not stop";
  return {};
}

template <class T>
T command_as(const Cli& cli) {
  // get_if yields null for another alternative, so a wrong command is reported and a default T
  // returned, rather than an exception ending the test.
  const T* value = std::get_if<T>(&cli.command.value);
  if (value == nullptr) {
    ADD_FAILURE() << "wrong command variant";
    return T{};
  }
  return *value;
}

template <class T>
T token_as(const Cli& cli) {
  // Token commands sit one level deeper, in the TokenCommand variant held by Command::Token.
  const TokenCommand token = command_as<Command::Token>(cli).command;
  const T* value = std::get_if<T>(&token.value);
  if (value == nullptr) {
    ADD_FAILURE() << "wrong token variant";
    return T{};
  }
  return *value;
}

TEST(ParseCli, RunKeepsEveryWordAfterDoubleDash) {
  const Cli cli =
      parse(words({"run", "--env", "A=x", "--env", "B=y", "--", "tool", "-x", "--server", "y"}));
  const auto run = command_as<Command::Run>(cli);
  EXPECT_EQ(run.env, (std::vector<std::string>{"A=x", "B=y"}));
  EXPECT_EQ(run.command, (std::vector<std::string>{"tool", "-x", "--server", "y"}));
  EXPECT_FALSE(cli.server.has_value());
}

TEST(ParseCli, GlobalOptionsAtEveryLevel) {
  struct Case {
    std::vector<std::string> args;
    Env env;
    std::optional<std::string> server;
    std::optional<std::string> email;
  };
  // Options may come before or after a subcommand, at any depth. "--server top" followed by
  // "--server deep" at a deeper level gives deep, while the same option twice at one level is
  // refused in UsageErrors. An option overrides the environment, "--email=" gives an empty email,
  // and without an option the environment value is used as given, even when empty.
  const std::vector<Case> cases = {
      {words({"--server", "a", "vaults"}), {}, "a", std::nullopt},
      {words({"vaults", "--server", "a"}), {}, "a", std::nullopt},
      {words({"vaults", "--server=a", "--email="}), {}, "a", ""},
      {words({"token", "--server", "a", "list"}), {}, "a", std::nullopt},
      {words({"token", "list", "--email", "e@x"}), {}, std::nullopt, "e@x"},
      {words({"--server", "top", "vaults", "--server", "deep"}), {}, "deep", std::nullopt},
      {words({"vaults"}), {"env-server", ""}, "env-server", ""},
      {words({"vaults", "--server", "given"}), {"env-server", std::nullopt}, "given", std::nullopt},
      {words({"--email", "given", "vaults"}), {std::nullopt, "env"}, std::nullopt, "given"},
  };
  for (const Case& c : cases) {
    const Cli cli = parse(c.args, c.env);
    // args[1] labels each case by its first word.
    EXPECT_EQ(cli.server, c.server) << c.args[1];
    EXPECT_EQ(cli.email, c.email) << c.args[1];
  }
}

TEST(ParseCli, SubcommandFields) {
  {
    const auto get = command_as<Command::Get>(parse(words({"get", "--vault=V", "Infra/pg"})));
    EXPECT_EQ(get.item, "Infra/pg");
    EXPECT_EQ(get.vault, "V");
    EXPECT_FALSE(get.field.has_value());
    EXPECT_FALSE(get.json);
  }
  {
    // After "--" a word that starts with a dash is taken as the item.
    const auto get = command_as<Command::Get>(parse(words({"get", "--json", "--", "-odd"})));
    EXPECT_EQ(get.item, "-odd");
    EXPECT_TRUE(get.json);
  }
  EXPECT_EQ(command_as<Command::Get>(parse(words({"get", "i", "--field", "user"}))).field, "user");
  {
    // An empty value is kept for --vault, though an empty <FILE> is refused in UsageErrors.
    const auto list = command_as<Command::List>(parse(words({"list", "--vault", ""})));
    EXPECT_EQ(list.vault, "");
    EXPECT_FALSE(list.json);
  }
  EXPECT_TRUE(command_as<Command::Vaults>(parse(words({"vaults", "--json"}))).json);
  EXPECT_FALSE(command_as<Command::Vaults>(parse(words({"vaults"}))).json);
  {
    const auto totp = command_as<Command::Totp>(parse(words({"totp", "mail"})));
    EXPECT_EQ(totp.item, "mail");
    EXPECT_FALSE(totp.vault.has_value());
  }
  {
    // A path need not be UTF-8.
    const auto import =
        command_as<Command::Import>(parse(words({"import", "--vault", "V", "dump\xff.json"})));
    // The path keeps the 0xFF byte as given, whereas an <ITEM> must be UTF-8 (UsageErrors).
    EXPECT_EQ(import.file.native(), "dump\xff.json");
    EXPECT_EQ(import.vault, "V");
  }
  EXPECT_TRUE(
      std::holds_alternative<Command::Configure>(parse(words({"configure"})).command.value));
}

TEST(ParseCli, TokenSubcommands) {
  {
    const auto create =
        token_as<TokenCommand::Create>(parse(words({"token", "create", "--name", "ci"})));
    EXPECT_EQ(create.name, "ci");
    EXPECT_TRUE(create.vaults.empty());
    // role defaults to reader when --role is absent.
    EXPECT_EQ(create.role, "reader");
  }
  {
    const auto create = token_as<TokenCommand::Create>(parse(words(
        {"token", "create", "--vault", "B", "--name", "ci", "--vault", "A", "--role=editor"})));
    // Repeated --vault values are kept in the order given, not sorted.
    EXPECT_EQ(create.vaults, (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(create.role, "editor");
  }
  EXPECT_TRUE(token_as<TokenCommand::List>(parse(words({"token", "list", "--json"}))).json);
  EXPECT_EQ(token_as<TokenCommand::Revoke>(parse(words({"token", "revoke", "ci"}))).token, "ci");
}

TEST(ParseCli, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    Env env;
    std::string expected;  // part of the message
  };
  // Among the rules shown here: --json and --field exclude each other, --role values are matched
  // case-sensitively, --version and -V exist only on the top command, and an option given twice at
  // one level is refused. An empty positional is refused, invalid UTF-8 in a value is refused, and
  // a bad environment value names its variable.
  const std::vector<Case> cases = {
      {words({"get", "i", "--json", "--field", "f"}), {}, "'--json' cannot be used with '--field"},
      {words({"get"}), {}, "required arguments were not provided:\n  <ITEM>"},
      {words({"run", "--env", "A=x", "tool"}), {}, "unexpected argument 'tool' found"},
      {words({"run", "--env", "A=x", "--"}), {}, "not provided:\n  <COMMAND>..."},
      {words({"run", "--", "tool"}), {}, "not provided:\n  --env <NAME=REFERENCE>"},
      {words({"token", "create", "--name", "n", "--role", "admin"}),
       {},
       "invalid value 'admin' for '--role <ROLE>'\n  [possible values: reader, editor]"},
      {words({"token", "create", "--name", "n", "--role", "Reader"}), {}, "invalid value 'Reader'"},
      {words({"token", "create"}), {}, "not provided:\n  --name <NAME>"},
      {words({"list", "--vault", "a", "--vault", "b"}),
       {},
       "'--vault <VAULT>' cannot be used multiple times"},
      {words({"vaults", "--json", "--json"}), {}, "'--json' cannot be used multiple times"},
      {words({"--server", "a", "--server", "b", "vaults"}), {}, "cannot be used multiple times"},
      {words({"import", "", "--vault", "V"}), {}, "a value is required for '<FILE>'"},
      {words({"import", "f.json"}), {}, "not provided:\n  --vault <VAULT>"},
      {words({"frobnicate"}), {}, "unrecognized subcommand 'frobnicate'"},
      {words({"token", "mint"}), {}, "unrecognized subcommand 'mint'"},
      {words({"vaults", "--version"}), {}, "unexpected argument '--version' found"},
      {words({"vaults", "-V"}), {}, "unexpected argument '-V' found"},
      {words({"vaults", "--json=yes"}), {}, "unexpected value 'yes' for '--json'"},
      {words({"vaults", "--server"}), {}, "a value is required for '--server <SERVER>'"},
      // "--" ends the options; it is never an option's value.
      {words({"get", "--vault", "--", "item"}), {}, "a value is required for '--vault <VAULT>'"},
      {words({"run", "--env", "--", "tool"}), {}, "a value is required for '--env <NAME"},
      {words({"vaults", "extra"}), {}, "unexpected argument 'extra' found"},
      {words({"vaults", "--vault", "x"}), {}, "unexpected argument '--vault' found"},
      {words({"get", "caf\xe9"}), {}, "invalid UTF-8 was detected in the value of '<ITEM>'"},
      {words({"--email", "\xc0\xaf", "vaults"}), {}, "invalid UTF-8"},
      {words({"vaults"}), {std::nullopt, "bad\xff"}, "'--email <EMAIL>' from CORVELLAN_EMAIL"},
      {words({"--server", "a"}), {}, "a subcommand is required but one was not provided"},
      {words({"token", "--json"}), {}, "unexpected argument '--json' found"},
      {words({"help", "nothing"}), {}, "unrecognized subcommand 'nothing'"},
  };
  // Every usage error has status 2 and goes to standard error. Its text starts with "error: " and
  // ends with the hint to try '--help'. Each case's expected text need only appear somewhere in
  // the message.
  for (const Case& c : cases) {
    const ParseStop stop = stop_of(c.args, c.env);
    EXPECT_EQ(stop.status, 2) << c.expected;
    EXPECT_FALSE(stop.to_stdout) << c.expected;
    EXPECT_NE(stop.text.find(c.expected), std::string::npos) << stop.text;
    EXPECT_TRUE(stop.text.starts_with("error: ")) << stop.text;
    EXPECT_TRUE(stop.text.ends_with("\n\nFor more information, try '--help'.\n")) << stop.text;
  }
}

TEST(ParseCli, ErrorsShowTheUsageOfTheCommandReached) {
  // The usage line is that of the deepest command reached, with its required options spelled out.
  EXPECT_NE(stop_of(words({"token", "create"}))
                .text.find("\n\nUsage: corvellan token create "
                           "[OPTIONS] --name <NAME>\n\n"),
            std::string::npos);
  EXPECT_NE(
      stop_of(words({"run", "--", "x"}))
          .text.find("Usage: corvellan run [OPTIONS] --env <NAME=REFERENCE> -- <COMMAND>...\n"),
      std::string::npos);
}

TEST(ParseCli, MissingSubcommand) {
  // No argument at all: the help, on standard error.
  const ParseStop bare = stop_of(words({}));
  EXPECT_EQ(bare.status, 2);
  EXPECT_FALSE(bare.to_stdout);
  EXPECT_TRUE(
      bare.text.starts_with("Command-line access to a Corvellan server\n\nUsage: corvellan "
                            "[OPTIONS] <COMMAND>\n"))
      << bare.text;

  // A set variable counts as an argument, even when empty.
  for (const Env& env : {Env{"", std::nullopt}, Env{std::nullopt, "e@x"}}) {
    const ParseStop stop = stop_of(words({}), env);
    EXPECT_EQ(stop.status, 2);
    EXPECT_FALSE(stop.to_stdout);
    EXPECT_TRUE(
        stop.text.starts_with("error: a subcommand is required but one was not provided\n"
                              "  [subcommands: configure, vaults, list, get, totp, run, "
                              "import, token, help]\n"))
        << stop.text;
  }

  // A command group named without its subcommand prints that group's help, also with status 2 on
  // standard error.
  const ParseStop token = stop_of(words({"token"}));
  EXPECT_EQ(token.status, 2);
  EXPECT_FALSE(token.to_stdout);
  EXPECT_TRUE(
      token.text.starts_with("Manage API tokens for scripts and CI\n\nUsage: corvellan "
                             "token [OPTIONS] <COMMAND>\n"))
      << token.text;

  // With an environment value set, the same input becomes an error that lists the token
  // subcommands.
  const ParseStop token_env = stop_of(words({"token"}), {"s", std::nullopt});
  EXPECT_NE(token_env.text.find("[subcommands: create, list, revoke, help]"), std::string::npos)
      << token_env.text;
}

TEST(ParseCli, HelpAndVersionGoToStandardOutput) {
  // --version prints only the name and version, with status 0, to standard output. -V also works
  // after a global option.
  const ParseStop version = stop_of(words({"--version"}));
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.to_stdout);
  EXPECT_EQ(version.text, "corvellan 0.1.0\n");
  EXPECT_EQ(stop_of(words({"--server", "x", "-V"})).text, "corvellan 0.1.0\n");

  // All three ways to ask for a subcommand's help (help token create, token create --help, token
  // help create) give the same text.
  const ParseStop via_help = stop_of(words({"help", "token", "create"}));
  const ParseStop via_flag = stop_of(words({"token", "create", "--help"}));
  EXPECT_EQ(via_help.status, 0);
  EXPECT_TRUE(via_help.to_stdout);
  EXPECT_EQ(via_help.text, via_flag.text);
  EXPECT_TRUE(via_help.text.starts_with(
      "Create a token and give it access to vaults. The token is printed once\n\nUsage: "
      "corvellan token create [OPTIONS] --name <NAME>\n"))
      << via_help.text;
  EXPECT_EQ(stop_of(words({"token", "help", "create"})).text, via_help.text);

  // --help prefers the long about; -h keeps the short one.
  const std::string long_help = stop_of(words({"run", "--help"})).text;
  const std::string short_help = stop_of(words({"run", "-h"})).text;
  EXPECT_NE(long_help.find("Run a command with secrets in its environment\n\nExample: corvellan "
                           "run --env DB_PASSWORD=Infra/Postgres --env "
                           "DB_USER=Infra/Postgres#username -- ./migrate\n"),
            std::string::npos);
  EXPECT_EQ(short_help.find("Example:"), std::string::npos);
  EXPECT_NE(
      stop_of(words({"help", "import"}))
          .text.find(
              "\n\nItems the vault already has (same type, name and host or user) are skipped."),
      std::string::npos);
}

TEST(ParseCli, HelpListsEverythingInDefinitionOrder) {
  const std::string top = stop_of(words({"--help"}), {"https://s.example", std::nullopt}).text;
  std::size_t at = 0;
  for (const char* name :
       {"configure", "vaults", "list", "get", "totp", "run", "import", "token", "help",
        "--server <SERVER>", "--email <EMAIL>", "-h, --help", "-V, --version"}) {
    // Each name is searched for from where the previous one was found, so the help must list them
    // in this order.
    const std::size_t found = top.find(name, at);
    ASSERT_NE(found, std::string::npos) << name << "\n" << top;
    at = found;
  }
  // The environment's value is shown beside its option. The unset email still appears, as
  // CORVELLAN_EMAIL= with nothing after it.
  EXPECT_NE(top.find("[env: CORVELLAN_SERVER=https://s.example]"), std::string::npos) << top;
  EXPECT_NE(top.find("Not needed with CORVELLAN_TOKEN [env: CORVELLAN_EMAIL=]\n"),
            std::string::npos)
      << top;

  // Subcommand help shows default and possible values, names the repeatable --vault's value
  // VAULTS, and has no --version.
  const std::string create = stop_of(words({"token", "create", "-h"})).text;
  EXPECT_NE(create.find("Access level in those vaults [default: reader] [possible values: reader, "
                        "editor]\n"),
            std::string::npos)
      << create;
  EXPECT_NE(create.find("--vault <VAULTS>"), std::string::npos);
  EXPECT_EQ(create.find("--version"), std::string::npos);
  // Options without help text stand alone on their line.
  EXPECT_NE(create.find("      --name <NAME>\n"), std::string::npos) << create;
  const std::string get = stop_of(words({"get", "-h"})).text;
  EXPECT_NE(get.find("      --vault <VAULT>\n"), std::string::npos) << get;
  EXPECT_NE(get.find("<ITEM>  Item name, id, or vault/name\n"), std::string::npos) << get;
}

TEST(ParseCli, ProgramNameFromTheFirstArgument) {
  struct Case {
    std::string argv0;
    std::string usage;
  };
  // The program name is the last path component of argv[0]; an argv[0] that is not UTF-8 falls
  // back to corvellan.
  const std::vector<Case> cases = {
      {"corvellan", "Usage: corvellan vaults "},
      {"/opt/tools/cv.exe", "Usage: cv.exe vaults "},
      {"./bin/corvellan-dev", "Usage: corvellan-dev vaults "},
      {"/opt/\xff\xfe", "Usage: corvellan vaults "},
  };
  for (const Case& c : cases) {
    // argv[0] is given directly here rather than through words; --bad makes the parse fail and
    // print the vaults usage.
    const ParseStop stop = stop_of({c.argv0, "vaults", "--bad"});
    EXPECT_NE(stop.text.find(c.usage), std::string::npos) << stop.text;
  }
}

// cli_from_matches gets hand-built Matches that lack what the definition requires. Its errors name
// the argument ids (json, item, file, name) and still use status 2 on standard error.
TEST(CliFromMatches, RefusesWhatTheDefinitionRulesOut) {
  const parser::CommandDef definition = define_cli(std::nullopt, std::nullopt);
  const auto stop_for = [&](const parser::Matches& matches) -> ParseStop {
    try {
      cli_from_matches(definition, matches, "corvellan");
    } catch (const ParseStop& stop) {
      return stop;
    }
    ADD_FAILURE() << "conversion did not fail";
    return {};
  };
  // Wraps sub as the matches of the named subcommand under an otherwise empty top level.
  const auto with_sub = [](std::string name, parser::Matches sub) {
    parser::Matches top;
    top.subcommand_name = std::move(name);
    top.subcommand = std::make_shared<parser::Matches>(std::move(sub));
    return top;
  };
  struct Case {
    parser::Matches matches;
    std::string text;
  };
  // token with a create subcommand whose matches are empty, so the name is missing one level down.
  parser::Matches token_without_name;
  token_without_name.subcommand_name = "create";
  token_without_name.subcommand = std::make_shared<parser::Matches>();
  // vaults with no entries fails on json: a Matches without a json entry is refused even though
  // --json is a flag.
  const std::vector<Case> cases = {
      {parser::Matches{}, "a subcommand is required but one was not provided"},
      {with_sub("vaults", {}), "the following required argument was not provided: json"},
      {with_sub("get", {}), "the following required argument was not provided: item"},
      {with_sub("import", {}), "the following required argument was not provided: file"},
      {with_sub("token", {}), "a subcommand is required but one was not provided"},
      {with_sub("token", token_without_name),
       "the following required argument was not provided: name"},
      {with_sub("sync", {}), "the subcommand 'sync' wasn't recognized"},
  };
  for (const Case& c : cases) {
    const ParseStop stop = stop_for(c.matches);
    EXPECT_EQ(stop.status, 2);
    EXPECT_FALSE(stop.to_stdout);
    // Comparing the start with "error: " plus the text and a newline pins the whole first line.
    EXPECT_TRUE(stop.text.starts_with("error: " + c.text + "\n")) << stop.text;
  }
}

}  // namespace
}  // namespace corvellan::cli
