#include "cli/child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/error.hpp"
#include "cli/platform.hpp"
#include "support/fd.hpp"
#include "support/numbers.hpp"

namespace corvellan::cli {
namespace {

namespace fs = std::filesystem;

// A fresh folder for one test's files, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "corvellan-child-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp failed";
    }
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  fs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  fs::path path_;
};

// A child handed the standard streams only, as by a caller that left no other
// descriptor open.
platform::ChildCommand child_of(std::span<const std::string> words) {
  return platform::ChildCommand(words, platform::InheritedDescriptors({0, 1, 2}));
}

std::uint32_t exit_code_of(platform::ChildCommand& child) {
  const std::vector<std::string> shell = {"/bin/sh"};
  return child_exit_result(child.run(), shell);
}

// The words that run `script` with /bin/sh; `args` become $1, $2, ...
std::vector<std::string> sh(const std::string& script, std::vector<std::string> args = {}) {
  std::vector<std::string> words = {"/bin/sh", "-c", script, "sh"};
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

std::string read_text(const fs::path& path) {
  return platform::read_file(path).value_or("<no file>");
}

// The dispositions a test changes, put back afterwards.
class DefaultInterrupt {
 public:
  DefaultInterrupt() {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(SIGINT, &standard, &old_int_);
    sigaction(SIGQUIT, &standard, &old_quit_);
  }
  ~DefaultInterrupt() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGQUIT, &old_quit_, nullptr);
  }

 private:
  struct sigaction old_int_ {};
  struct sigaction old_quit_ {};
};

TEST(ChildProcess, EnvironmentIsOursEditedLaterNameWins) {
  ASSERT_EQ(::setenv("CORVELLAN_CHILD_KEEP", "kept", 1), 0);
  ASSERT_EQ(::setenv("CORVELLAN_CHILD_DROP", "dropped", 1), 0);
  ASSERT_EQ(::setenv("CORVELLAN_CHILD_OVER", "inherited", 1), 0);
  TempFolder folder;
  const fs::path out = folder / "out";
  platform::ChildCommand child =
      child_of(sh(R"(printf '%s|%s|%s|%s|%s' "$A" "${B}" "${CORVELLAN_CHILD_KEEP-unset}" )"
                  R"("${CORVELLAN_CHILD_DROP-unset}" "$CORVELLAN_CHILD_OVER" > "$1")",
                  {out.string()}));
  set_child_env(child, "A", "first");
  set_child_env(child, "B", "with = and spaces");
  set_child_env(child, "A", "second");
  set_child_env(child, "CORVELLAN_CHILD_OVER", "replaced");
  child.remove_env("CORVELLAN_CHILD_DROP");
  child.remove_env("NOT_THERE_AT_ALL");

  std::size_t a_entries = 0;
  for (const platform::EnvEntry& entry : child.environment()) {
    a_entries += entry.name() == "A" ? 1 : 0;
    EXPECT_NE(entry.name(), "CORVELLAN_CHILD_DROP");
  }
  EXPECT_EQ(a_entries, 1u);

  EXPECT_EQ(exit_code_of(child), 0u);
  EXPECT_EQ(read_text(out), "second|with = and spaces|kept|unset|replaced");
  ::unsetenv("CORVELLAN_CHILD_KEEP");
  ::unsetenv("CORVELLAN_CHILD_DROP");
  ::unsetenv("CORVELLAN_CHILD_OVER");
}

TEST(ChildProcess, WordsReachTheChildOneEachUntouched) {
  TempFolder folder;
  const fs::path out = folder / "out";
  const std::vector<std::string> words = {"a b", "\"q\"", "'s'", "$HOME", "*", "", "x\ny", "\\"};
  std::vector<std::string> args = {out.string()};
  args.insert(args.end(), words.begin(), words.end());
  platform::ChildCommand child =
      child_of(sh(R"(out=$1; shift; for word; do printf '[%s]' "$word"; done > "$out")", args));
  EXPECT_EQ(exit_code_of(child), 0u);
  std::string expected;
  for (const std::string& word : words) {
    expected += "[" + word + "]";
  }
  EXPECT_EQ(read_text(out), expected);
}

TEST(ChildProcess, ExitCodeOrSignalNumberPlus128) {
  const DefaultInterrupt interrupt;
  struct Case {
    std::string script;
    std::uint32_t code;
  };
  const std::vector<Case> cases = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -KILL $$", 137},
      {"kill -TERM $$", 143},
      // We ignore SIGINT while waiting; the child still gets it at its default.
      {"kill -INT $$", 130},
      {"kill -QUIT $$", 131},
  };
  for (const Case& c : cases) {
    platform::ChildCommand child = child_of(sh(c.script));
    EXPECT_EQ(exit_code_of(child), c.code) << c.script;
  }
}

// The child signals us while we wait: SIGTERM and SIGHUP go on to it, SIGINT and
// SIGQUIT are ignored; we live on and every disposition is back afterwards.
TEST(ChildProcess, SignalsWhileWaiting) {
  const DefaultInterrupt interrupt;
  sigset_t mask_before;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &mask_before), 0);
  const std::vector<int> signals = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD};
  std::vector<void (*)(int)> handlers_before;
  for (const int signal : signals) {
    struct sigaction now {};
    ASSERT_EQ(sigaction(signal, nullptr, &now), 0);
    handlers_before.push_back(now.sa_handler);
  }
  struct Case {
    std::string script;
    std::uint32_t code;
  };
  // The loop ends by itself after about five seconds, so a signal that is not
  // passed on shows as status 9 rather than a hang.
  const std::string wait_loop =
      "i=0; while [ $i -lt 500 ]; do sleep 0.01; i=$((i+1)); done; exit 9";
  const std::vector<Case> cases = {
      {"trap 'exit 7' TERM; kill -TERM $PPID; " + wait_loop, 7},
      {"trap 'exit 8' HUP; kill -HUP $PPID; " + wait_loop, 8},
      // The TERM comes last: an INT or QUIT passed on would end the child before it does.
      {"trap 'exit 5' TERM; kill -INT $PPID; kill -QUIT $PPID; kill -TERM $PPID; " + wait_loop, 5},
  };
  for (const Case& c : cases) {
    platform::ChildCommand child = child_of(sh(c.script));
    EXPECT_EQ(exit_code_of(child), c.code) << c.script;
  }

  sigset_t mask;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &mask), 0);
  for (std::size_t i = 0; i < signals.size(); ++i) {
    EXPECT_EQ(sigismember(&mask, signals[i]), sigismember(&mask_before, signals[i])) << signals[i];
    struct sigaction now {};
    ASSERT_EQ(sigaction(signals[i], nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, handlers_before[i]) << signals[i];
  }
}

// An interrupt ignored by whoever started us stays ignored in the child; the
// broken pipe that this program ignores for itself does not.
TEST(ChildProcess, InheritedIgnoredSignals) {
  struct sigaction ignore {};
  struct sigaction old_int {};
  struct sigaction old_pipe {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGINT, &ignore, &old_int), 0);
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  platform::ChildCommand interrupted = child_of(sh("kill -INT $$; exit 4"));
  EXPECT_EQ(exit_code_of(interrupted), 4u);
  platform::ChildCommand piped = child_of(sh("kill -PIPE $$; exit 4"));
  EXPECT_EQ(exit_code_of(piped), 128u + SIGPIPE);
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
}

TEST(ChildProcess, ProgramThatCannotStart) {
  TempFolder folder;
  const fs::path plain = folder / "plain";
  ASSERT_FALSE(platform::write_file_atomically(plain, "#!/bin/sh\nexit 0\n"));
  ASSERT_EQ(::chmod(plain.c_str(), 0644), 0);
  struct Case {
    std::string program;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"corvellan-no-such-program",
       "could not run corvellan-no-such-program: No such file or "
       "directory"},
      {plain.string(), "could not run " + plain.string() + ": Permission denied"},
      {(folder / "missing" / "tool").string(),
       "could not run " + (folder / "missing" / "tool").string() + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> words = {c.program, "arg"};
    platform::ChildCommand child = child_of(words);
    const platform::ChildOutcome outcome = child.run();
    try {
      child_exit_result(outcome, words);
      ADD_FAILURE() << c.program << " started";
    } catch (const CommandError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

// Both ends of a pipe, closed when it goes.
class Pipe {
 public:
  Pipe() {
    int ends[2] = {-1, -1};
    if (::pipe(ends) != 0) {
      ADD_FAILURE() << "pipe failed";
    }
    read_.adopt(ends[0]);
    write_.adopt(ends[1]);
  }

  int read_end() const { return read_.get(); }
  void write_and_close(std::string_view text) {
    EXPECT_EQ(::write(write_.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    write_.reset();
  }

 private:
  support::Fd read_;
  support::Fd write_;
};

// The child is handed the inherited descriptors and no other: the caller's
// pipe reaches it, ours (below and above that number) do not, and a standard
// stream that was not open at the start stays closed, whatever holds its
// number now.
TEST(ChildProcess, HandedTheInheritedDescriptorsOnly) {
  TempFolder folder;
  const fs::path out = folder / "out";
  for (const bool stdin_inherited : {true, false}) {
    const Pipe ours_below;
    Pipe callers;
    callers.write_and_close("from the caller");
    const Pipe ours_above;
    std::set<int> inherited = {1, 2, callers.read_end()};
    if (stdin_inherited) {
      inherited.insert(0);
    }
    // bash, since dash keeps a descriptor of its own open after a redirection.
    const std::vector<std::string> words = {
        "/bin/bash", "-c",         R"(cat <&"$2" > "$1.text"; ls /proc/$$/fd > "$1.fds")",
        "bash",      out.string(), std::to_string(callers.read_end())};
    platform::ChildCommand child(
        words, platform::InheritedDescriptors({inherited.begin(), inherited.end()}));
    EXPECT_EQ(exit_code_of(child), 0u);
    EXPECT_EQ(support::numbers_in(read_text(out.string() + ".fds")), inherited) << stdin_inherited;
    EXPECT_EQ(read_text(out.string() + ".text"), "from the caller") << stdin_inherited;
  }
}

TEST(ChildProcess, ExitStatusOfRun) {
  struct Case {
    std::uint32_t code;
    std::uint32_t status;
  };
  const std::vector<Case> cases = {
      {0, 0},   {3, 3},   {137, 137},       {255, 255},
      {256, 1}, {300, 1}, {0x80000000u, 1}, {0xFFFFFFFFu, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_exit_status(c.code), c.status) << c.code;
  }
}

}  // namespace
}  // namespace corvellan::cli
