/*
 * Finds, reads, writes and updates the command line's settings file, which holds an optional
 * server and an optional e-mail. config_path picks a base folder from the environment, and
 * load_config reads the file there through read_config, turning any failure into an empty Config.
 * write_config renders the same two members as pretty JSON. configure lays the command line's
 * values over what was loaded, creates the folder and replaces the file atomically, so a value not
 * given on the command line keeps its saved one.
 */
#include "cli/config.hpp"

#include <cstdio>

#include "cli/error.hpp"
#include "cli/platform.hpp"
#include "core/fatal.hpp"
#include "core/json.hpp"
#include "core/record_reader.hpp"

namespace corvellan::cli {
namespace {

// A JSON null reads as no value; any other token is handed to read_string.
std::optional<std::string> read_optional_string(core::JsonReader& reader) {
  if (reader.peek() == core::JsonToken::Null) {
    reader.read_null();
    return std::nullopt;
  }
  return reader.read_string();
}

// Both members may be absent or null in the object form; the array form holds both.
constexpr core::RecordMember kMembers[] = {{"server", false}, {"email", false}};
// The count 2 matches kMembers, and the callback in read_config takes index 0 as server and any
// other index as email, so the order here must match it.
constexpr core::RecordForm kForm{"struct Config", kMembers, 2};

void write_optional_string(core::JsonWriter& writer, std::string_view name,
                           const std::optional<std::string>& value) {
  // The key is written even when the value is absent, so a saved file always names both members,
  // with null where one is unset.
  writer.key(name);
  if (value) {
    writer.string(*value);
  } else {
    writer.null();
  }
}

}  // namespace

std::optional<std::filesystem::path> config_path() {
  return config_path(platform::env_os);
}

// The first variable that is set wins, in this order. With HOME=/home/a and none of the others
// set, the result is /home/a/.config/corvellan/cli.json.
std::optional<std::filesystem::path> config_path(const client::EnvironmentLookup& env) {
  std::filesystem::path base;
  if (std::optional<std::string> dir = env("CORVELLAN_CONFIG_DIR")) {
    base = *dir;
  } else if (std::optional<std::string> appdata = env("APPDATA")) {
    base = *appdata;
  } else if (std::optional<std::string> xdg = env("XDG_CONFIG_HOME")) {
    base = *xdg;
  } else if (std::optional<std::string> home = env("HOME")) {
    base = platform::join(*home, ".config");
  } else {
    return std::nullopt;
  }
  return platform::join(platform::join(base, "corvellan"), "cli.json");
}

Config load_config() {
  const std::optional<std::filesystem::path> path = config_path();
  if (!path) {
    return {};
  }
  const std::optional<std::string> text = platform::read_file(*path);
  // Text that is not valid UTF-8 counts as a missing file and never reaches the JSON reader.
  if (!text || !platform::is_valid_utf8(*text)) {
    return {};
  }
  try {
    return read_config(*text);
  } catch (const core::JsonError&) {
    // An invalid file counts as no file.
    return {};
  }
}

Config read_config(std::string_view text) {
  core::JsonReader reader(text);
  Config config;
  core::read_record(reader, kForm, core::RecordFaults::at(reader), [&](std::size_t index) {
    std::optional<std::string>& member = index == 0 ? config.server : config.email;
    member = read_optional_string(reader);
  });
  // The reader is finished after the record, so text left after the object is part of what
  // read_config may refuse.
  reader.finish();
  return config;
}

std::string write_config(const Config& config) {
  core::JsonWriter writer(core::JsonWriter::Style::Pretty);
  writer.begin_object();
  write_optional_string(writer, "server", config.server);
  write_optional_string(writer, "email", config.email);
  writer.end_object();
  return writer.take();
}

void configure(const Cli& cli) {
  // Loading comes first so a member not given on the command line keeps its saved value; a file
  // that cannot be loaded just starts the merge from empty.
  Config config = load_config();
  if (!cli.server && !cli.email) {
    throw CommandError("nothing to save: pass --server and/or --email");
  }
  if (cli.server) {
    config.server = cli.server;
  }
  if (cli.email) {
    config.email = cli.email;
  }
  const std::optional<std::filesystem::path> path = config_path();
  if (!path) {
    throw CommandError("no configuration directory found");
  }
  const std::filesystem::path folder = path->parent_path();
  // config_path always ends in corvellan/cli.json, so an empty parent breaks an invariant and is
  // fatal rather than a CommandError.
  if (folder.empty()) {
    core::fatal("config path has a parent");
  }
  if (const std::error_code error = platform::create_folders(folder)) {
    throw CommandError(platform::error_text(error));
  }
  if (const std::error_code error = platform::write_file_atomically(*path, write_config(config))) {
    throw CommandError(platform::error_text(error));
  }
  // The confirmation goes to standard error, leaving standard output free.
  const std::string line = "Saved to " + path->native() + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace corvellan::cli
