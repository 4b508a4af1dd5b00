#include "cli/console.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "cli/console_internal.hpp"
#include "cli/error.hpp"
#include "support/fd.hpp"
#include "support/forked.hpp"

namespace corvellan::cli::platform {
namespace {

// A signal that comes after echo is off but before the wait for input has
// begun is taken by that wait: the prompt ends as interrupted, echo back on,
// instead of waiting for a line that never comes. The prompt runs in a process
// of its own whose controlling terminal is a pseudo-terminal.
TEST(PasswordPrompt, ASignalJustBeforeTheWaitEndsIt) {
  support::Fd terminal(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_GE(terminal.get(), 0);
  ASSERT_EQ(::grantpt(terminal.get()), 0);
  ASSERT_EQ(::unlockpt(terminal.get()), 0);
  const std::string name = ::ptsname(terminal.get());
  for (const int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    const support::Forked forked = support::run_forked(
        [&name, signal]() -> std::string {
          if (::setsid() < 0) {
            return "setsid failed";
          }
          const support::Fd controlling(::open(name.c_str(), O_RDWR | O_CLOEXEC));
          if (controlling.get() < 0 || ::ioctl(controlling.get(), TIOCSCTTY, 0) != 0) {
            return "no controlling terminal";
          }
          std::string outcome;
          try {
            prompt_password_with("Password: ", [signal] { ::raise(signal); });
            outcome = "a password was read";
          } catch (const CommandError& error) {
            outcome = error.what();
          }
          termios after{};
          if (::tcgetattr(controlling.get(), &after) != 0 || (after.c_lflag & ECHO) == 0) {
            outcome += ", echo left off";
          }
          return outcome;
        },
        std::chrono::seconds(5));
    EXPECT_TRUE(forked.in_time) << "the prompt still waited after signal " << signal;
    EXPECT_EQ(forked.report, "the password prompt was interrupted") << signal;
  }
}

}  // namespace
}  // namespace corvellan::cli::platform
