#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/inherited_descriptors.hpp"
#include "core/secret_text.hpp"

namespace corvellan::cli::platform {

// One "NAME=value" entry of a child's environment block: the values are
// secrets.
class EnvEntry {
 public:
  EnvEntry(std::string_view name, std::string_view value);
  // An entry exactly as the process's own environment holds it.
  explicit EnvEntry(std::string_view whole) : text_(whole) {}

  std::string_view text() const { return text_.view(); }
  // The part before the first "=" (all of it when there is none).
  std::string_view name() const;
  const char* c_str() const { return text_.c_str(); }

 private:
  core::SecretText text_;
};

// How starting and waiting for a child went.
struct ChildOutcome {
  // Set when no child was started: it could not be described or spawned.
  std::error_code start_error;
  int wait_status = 0;  // waitpid's status otherwise
};

// A program to start: its words (the program, then its arguments, each passed
// as one argument, no shell), the environment it gets, which begins as a copy
// of this process's own, and the descriptors it is handed: `inherited`.
class ChildCommand {
 public:
  ChildCommand(std::span<const std::string> words, InheritedDescriptors inherited);

  // NAME gets `value`, replacing what it had.
  void set_env(std::string_view name, std::string_view value);
  void remove_env(std::string_view name);
  const std::vector<EnvEntry>& environment() const { return environment_; }

  // Starts the child with the inherited descriptors and none other, and
  // blocks until it ends. Meanwhile SIGINT and SIGQUIT are
  // ignored (the terminal sends them to the child as well), and SIGTERM and
  // SIGHUP are passed on to the child. Out of memory is std::bad_alloc.
  ChildOutcome run();

 private:
  std::vector<std::string> words_;
  InheritedDescriptors inherited_;
  std::vector<EnvEntry> environment_;
};

}  // namespace corvellan::cli::platform

namespace corvellan::cli {

// Sets NAME in the child's environment to `value`. A value holding U+0000 is
// CommandError naming NAME, never showing the value.
void set_child_env(platform::ChildCommand& child, std::string_view name, std::string_view value);

// The child's exit code (128 + N for a child killed by signal N); a child that
// could not be started is CommandError "could not run {}: {}".
std::uint32_t child_exit_result(const platform::ChildOutcome& outcome,
                                std::span<const std::string> command);

// The exit status of `run` for a child's exit code: codes from 256 up give 1.
std::uint32_t run_exit_status(std::uint32_t exit_code);

}  // namespace corvellan::cli
