#include "cli/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <new>
#include <utility>

#include "cli/error.hpp"
#include "cli/platform.hpp"
#include "core/fatal.hpp"

extern char** environ;

namespace corvellan::cli::platform {
namespace {

// While the child runs: SIGCHLD, SIGTERM and SIGHUP are blocked so the wait
// can take them with sigwaitinfo, SIGINT and SIGQUIT are ignored, and SIGCHLD
// is at its default so the child is not reaped behind our back. All of it is
// undone when the wait is over.
class WaitSignals {
 public:
  WaitSignals() {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGCHLD);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &blocked, &old_mask_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int_);
    sigaction(SIGQUIT, &ignore, &old_quit_);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(SIGCHLD, &standard, &old_chld_);
  }
  ~WaitSignals() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGQUIT, &old_quit_, nullptr);
    sigaction(SIGCHLD, &old_chld_, nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  WaitSignals(const WaitSignals&) = delete;
  WaitSignals& operator=(const WaitSignals&) = delete;

  const sigset_t& old_mask() const { return old_mask_; }
  // The signals the child must get at their default action: SIGINT and
  // SIGQUIT unless this process was started with them ignored (as system(3)),
  // and SIGPIPE, which only this program ignores for its own writes.
  sigset_t child_defaults() const {
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (old_int_.sa_handler != SIG_IGN) {
      sigaddset(&defaults, SIGINT);
    }
    if (old_quit_.sa_handler != SIG_IGN) {
      sigaddset(&defaults, SIGQUIT);
    }
    return defaults;
  }

 private:
  sigset_t old_mask_{};
  struct sigaction old_int_ {};
  struct sigaction old_quit_ {};
  struct sigaction old_chld_ {};
};

// The first failure among the calls that describe a child; the child is not
// started when there is one.
class FirstFailure {
 public:
  // `error` is what a posix_spawnattr_* or posix_spawn_file_actions_* call gave.
  void note(int error) {
    if (error != 0 && !first_) {
      first_ = std::error_code(error, std::system_category());
    }
  }
  const std::error_code& get() const { return first_; }

 private:
  std::error_code first_;
};

class SpawnAttributes {
 public:
  explicit SpawnAttributes(const WaitSignals& signals) {
    // Initialising can fail only for want of memory.
    if (posix_spawnattr_init(&attributes_) != 0) {
      throw std::bad_alloc();
    }
    const sigset_t defaults = signals.child_defaults();
    failure_.note(posix_spawnattr_setsigmask(&attributes_, &signals.old_mask()));
    failure_.note(posix_spawnattr_setsigdefault(&attributes_, &defaults));
    failure_.note(
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  const posix_spawnattr_t* get() const { return &attributes_; }
  const std::error_code& failure() const { return failure_.get(); }

 private:
  posix_spawnattr_t attributes_{};
  FirstFailure failure_;
};

// The child gets the descriptors that were open when the program started and
// none that it opened since (the connection the sign-out goes on, the terminal
// it prompted on, the sockets of libcurl): each of ours below the highest
// inherited one is closed by number, everything above that at once. All of
// ours are below the soft limit, so nothing at or above it is closed: a
// descriptor there is one the caller kept open as it lowered the limit, and
// glibc refuses to name such a number anyway.
class SpawnFileActions {
 public:
  explicit SpawnFileActions(const InheritedDescriptors& inherited) {
    if (posix_spawn_file_actions_init(&actions_) != 0) {
      throw std::bad_alloc();
    }
    const std::span<const int> open = inherited.open();
    const int highest = open.empty() ? -1 : open.back();
    const int limit = descriptor_limit();
    for (int descriptor = 0; descriptor < std::min(highest, limit); ++descriptor) {
      if (!inherited.contains(descriptor) && ::fcntl(descriptor, F_GETFD) != -1) {
        failure_.note(posix_spawn_file_actions_addclose(&actions_, descriptor));
      }
    }
    if (highest + 1 < limit) {
      failure_.note(posix_spawn_file_actions_addclosefrom_np(&actions_, highest + 1));
    }
  }
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;

  const posix_spawn_file_actions_t* get() const { return &actions_; }
  const std::error_code& failure() const { return failure_.get(); }

 private:
  posix_spawn_file_actions_t actions_{};
  FirstFailure failure_;
};

// Why the child cannot be started as described, if it cannot. Out of memory
// is the program's fatal stop here as anywhere; any other failure is the
// command's.
std::error_code description_failure(const SpawnAttributes& attributes,
                                    const SpawnFileActions& actions) {
  for (const std::error_code& failure : {attributes.failure(), actions.failure()}) {
    if (failure == std::errc::not_enough_memory) {
      throw std::bad_alloc();
    }
    if (failure) {
      return failure;
    }
  }
  return {};
}

// Blocks until the child ends, passing SIGTERM and SIGHUP on to it.
int wait_for(pid_t child) {
  sigset_t wanted;
  sigemptyset(&wanted);
  sigaddset(&wanted, SIGCHLD);
  sigaddset(&wanted, SIGTERM);
  sigaddset(&wanted, SIGHUP);
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) {
      return status;
    }
    if (ended < 0 && errno != EINTR) {
      core::fatal("lost the child process: " + error_text({errno, std::system_category()}));
    }
    siginfo_t info{};
    const int signal = ::sigwaitinfo(&wanted, &info);
    if (signal == SIGTERM || signal == SIGHUP) {
      ::kill(child, signal);
    }
  }
}

}  // namespace

EnvEntry::EnvEntry(std::string_view name, std::string_view value) {
  text_.reserve(name.size() + 1 + value.size());
  text_.append(name);
  text_.push_back('=');
  text_.append(value);
}

std::string_view EnvEntry::name() const {
  const std::string_view whole = text();
  return whole.substr(0, whole.find('='));
}

ChildCommand::ChildCommand(std::span<const std::string> words, InheritedDescriptors inherited)
    : words_(words.begin(), words.end()), inherited_(std::move(inherited)) {
  if (words_.empty()) {
    core::fatal("a child process needs a program");
  }
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    environment_.emplace_back(std::string_view(*entry));
  }
}

void ChildCommand::set_env(std::string_view name, std::string_view value) {
  remove_env(name);
  environment_.emplace_back(name, value);
}

void ChildCommand::remove_env(std::string_view name) {
  std::erase_if(environment_, [name](const EnvEntry& entry) { return entry.name() == name; });
}

ChildOutcome ChildCommand::run() {
  std::vector<char*> argv;
  for (std::string& word : words_) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const EnvEntry& entry : environment_) {
    // posix_spawn's signature predates const; it does not write the entries.
    envp.push_back(const_cast<char*>(entry.c_str()));
  }
  envp.push_back(nullptr);

  const WaitSignals signals;
  const SpawnAttributes attributes(signals);
  const SpawnFileActions actions(inherited_);
  if (const std::error_code failure = description_failure(attributes, actions)) {
    return ChildOutcome{failure, 0};
  }
  pid_t child = 0;
  // posix_spawnp looks the program up in this process's own PATH.
  const int error =
      ::posix_spawnp(&child, argv[0], actions.get(), attributes.get(), argv.data(), envp.data());
  if (error != 0) {
    return ChildOutcome{std::error_code(error, std::system_category()), 0};
  }
  return ChildOutcome{{}, wait_for(child)};
}

}  // namespace corvellan::cli::platform

namespace corvellan::cli {

void set_child_env(platform::ChildCommand& child, std::string_view name, std::string_view value) {
  // An environment entry ends at its first NUL: the child would get a cut secret.
  if (value.find('\0') != std::string_view::npos) {
    throw CommandError("the value for " + std::string(name) +
                       " holds U+0000, which an environment variable cannot carry");
  }
  child.set_env(name, value);
}

std::uint32_t child_exit_result(const platform::ChildOutcome& outcome,
                                std::span<const std::string> command) {
  if (outcome.start_error) {
    throw CommandError("could not run " + command.front() + ": " +
                       platform::error_text(outcome.start_error));
  }
  const int status = outcome.wait_status;
  if (WIFSIGNALED(status)) {
    return 128 + static_cast<std::uint32_t>(WTERMSIG(status));
  }
  return static_cast<std::uint32_t>(WEXITSTATUS(status));
}

std::uint32_t run_exit_status(std::uint32_t exit_code) {
  return exit_code < 256 ? exit_code : 1;
}

}  // namespace corvellan::cli
