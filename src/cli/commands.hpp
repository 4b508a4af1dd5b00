#pragma once

#include <cstdint>

#include "cli/args.hpp"
#include "cli/inherited_descriptors.hpp"
#include "client/client.hpp"

namespace corvellan::cli {

// The body of every command but `configure`, on a signed-in client. Returns
// the exit status; a failure throws the error whose message ends the run.
// `inherited` is what a `run` child is handed.
std::uint32_t run_command(client::Client& client, const Cli& cli,
                          const platform::InheritedDescriptors& inherited);

// The bodies dispatched to, each in its own file.
std::uint32_t run_vaults(client::Client& client, const Command::Vaults& command);
std::uint32_t run_list(client::Client& client, const Command::List& command);
std::uint32_t run_get(client::Client& client, const Command::Get& command);
std::uint32_t run_totp(client::Client& client, const Command::Totp& command);
// `run`: starts the program with the referenced secrets in its environment.
std::uint32_t run_program(client::Client& client, const Command::Run& command,
                          const platform::InheritedDescriptors& inherited);
std::uint32_t run_import(client::Client& client, const Command::Import& command);
std::uint32_t run_token(client::Client& client, const TokenCommand& command);

}  // namespace corvellan::cli
