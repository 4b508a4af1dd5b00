/*
 * Checks three things: where the config file is looked for, given environment lookups served from
 * a map by `fake_env`; which texts `read_config` accepts or refuses with `core::JsonError`; and
 * the exact bytes `write_config` produces. A config is a server and an email, each optional, read
 * from an object or from a two-element array.
 */
#include "cli/config.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace corvellan::cli {
namespace {

// A name absent from the map gives nullopt, which the path cases keep apart from a name that is
// set to the empty string; `std::less<>` lets `find` take the `string_view` without building a
// string.
client::EnvironmentLookup fake_env(std::map<std::string, std::string, std::less<>> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) {
      return std::nullopt;
    }
    return it->second;
  };
}

// The cases rank CORVELLAN_CONFIG_DIR over APPDATA over XDG_CONFIG_HOME over HOME. Only HOME gets
// ".config" put in between, and the joined path has a single slash even after "/appdata/". With no
// variable set, there is no path at all.
TEST(ConfigPath, FirstSetVariableWinsAndCorvellanIsAlwaysAppended) {
  struct Case {
    std::map<std::string, std::string, std::less<>> vars;
    std::optional<std::string> path;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{{"HOME", "/home/u"}}, "/home/u/.config/corvellan/cli.json"},
      {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/xdg"}}, "/xdg/corvellan/cli.json"},
      {{{"XDG_CONFIG_HOME", "/xdg"}, {"APPDATA", "/appdata/"}}, "/appdata/corvellan/cli.json"},
      {{{"APPDATA", "/appdata"}, {"CORVELLAN_CONFIG_DIR", "/cfg"}}, "/cfg/corvellan/cli.json"},
      // Set but empty still counts, and gives a path under the current folder.
      {{{"CORVELLAN_CONFIG_DIR", ""}, {"HOME", "/home/u"}}, "corvellan/cli.json"},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}}, "corvellan/cli.json"},
      {{{"HOME", ""}}, ".config/corvellan/cli.json"},
  };
  for (const Case& c : cases) {
    const std::optional<std::filesystem::path> path = config_path(fake_env(c.vars));
    ASSERT_EQ(path.has_value(), c.path.has_value());
    if (path) {
      // The native string is compared, so the expected text must match byte for byte, separators
      // included.
      EXPECT_EQ(path->native(), *c.path);
    }
  }
}

// Key order and surrounding whitespace do not matter, and null is the same as absent. Keys other
// than server and email are skipped whatever their shape. Strings are kept untrimmed with their
// escapes decoded to UTF-8, and a two-element array gives server then email.
TEST(ReadConfig, AcceptedForms) {
  struct Case {
    std::string text;
    Config config;
  };
  const std::vector<Case> cases = {
      {R"({"server": "https://s", "email": "a@b"})", {"https://s", "a@b"}},
      {R"({"email":"a@b","server":"https://s"})", {"https://s", "a@b"}},
      {" \t\r\n{\"server\": null, \"email\": null}\n ", {}},
      {R"({})", {}},
      {R"({"email": "  Mixed@Case "})", {std::nullopt, "  Mixed@Case "}},
      {R"({"theme": {"nested": [1, 2.5, true, null]}, "server": "s", "server_old": 3})",
       {"s", std::nullopt}},
      {R"({"server": "q\"uote\u00e9"})", {"q\"uote\xc3\xa9", std::nullopt}},
      {R"(["s", "e"])", {"s", "e"}},
      {R"([null, "e"])", {std::nullopt, "e"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_config(c.text), c.config) << c.text;
  }
}

// Refused texts include empty input, a leading byte order mark, trailing commas, a key given twice
// even when its first value is null, and values that are not strings or null. So are arrays that
// are not exactly two strings or nulls, top-level scalars, and anything after the value.
TEST(ReadConfig, RefusedForms) {
  const std::vector<std::string> cases = {
      "",
      "\xEF\xBB\xBF{\"server\": \"s\"}",
      R"({"server": "s",})",
      R"({"server": "a", "server": "b"})",
      R"({"email": null, "email": "b"})",
      R"({"server": 5})",
      R"({"email": ["a"]})",
      R"(["s"])",
      R"(["s", "e", "x"])",
      R"([])",
      R"(["s", 1])",
      R"("server")",
      R"(null)",
      R"({"server": "s"} {})",
      R"({"server": "s"} x)",
  };
  for (const std::string& text : cases) {
    EXPECT_THROW(read_config(text), core::JsonError) << text;
  }
}

// `nested(n)` is the object plus n-1 brackets, so nested(2) is {"deep": []}; 127 levels in all are
// read and 128 are refused.
TEST(ReadConfig, NestingLimitCountsTheOuterObject) {
  const auto nested = [](std::size_t levels) {
    return R"({"deep": )" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_EQ(read_config(nested(127)), Config{});
  EXPECT_THROW(read_config(nested(128)), core::JsonError);
}

// Output has two-space indents, server before email, null for an absent value and no final
// newline. Quote, backslash and newline are escaped while UTF-8 bytes pass through, and a tab and
// an empty email survive the round trip.
TEST(WriteConfig, ExactBytes) {
  EXPECT_EQ(write_config({"https://vault.example", "a@b"}),
            "{\n  \"server\": \"https://vault.example\",\n  \"email\": \"a@b\"\n}");
  EXPECT_EQ(write_config({}), "{\n  \"server\": null,\n  \"email\": null\n}");
  EXPECT_EQ(write_config({"q\"\\\n", "caf\xc3\xa9"}),
            "{\n  \"server\": \"q\\\"\\\\\\n\",\n  \"email\": \"caf\xc3\xa9\"\n}");
  const Config odd{"q\"uote\t", ""};
  EXPECT_EQ(read_config(write_config(odd)), odd);
}

}  // namespace
}  // namespace corvellan::cli
