#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/args.hpp"
#include "client/environment.hpp"

namespace corvellan::cli {

// The settings remembered in cli.json, stored exactly as given.
struct Config {
  std::optional<std::string> server;
  std::optional<std::string> email;

  bool operator==(const Config&) const = default;
};

// The path of cli.json, or none when no configuration folder is known.
std::optional<std::filesystem::path> config_path();
std::optional<std::filesystem::path> config_path(const client::EnvironmentLookup& env);

// The remembered settings; anything missing, unreadable or invalid gives the empty Config.
Config load_config();

// Reads cli.json text. Throws core::JsonError on anything it refuses.
Config read_config(std::string_view text);

// The exact bytes written to cli.json.
std::string write_config(const Config& config);

// Saves the server and e-mail of the command line; prints "Saved to <path>" on
// standard error. Throws CommandError.
void configure(const Cli& cli);

}  // namespace corvellan::cli
