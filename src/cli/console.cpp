#include "cli/console.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <functional>
#include <string>
#include <system_error>

#include "cli/console_internal.hpp"
#include "cli/error.hpp"
#include "cli/output.hpp"
#include "cli/platform.hpp"

namespace corvellan::cli::platform {
namespace {

std::string os_error(int error) {
  return error_text(std::error_code(error, std::system_category()));
}

class TerminalDevice {
 public:
  TerminalDevice() : fd_(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (fd_ < 0) {
      throw CommandError("cannot open the terminal for the password prompt: " + os_error(errno));
    }
  }
  ~TerminalDevice() { ::close(fd_); }
  TerminalDevice(const TerminalDevice&) = delete;
  TerminalDevice& operator=(const TerminalDevice&) = delete;

  int fd() const { return fd_; }

 private:
  int fd_;
};

// Echo off for the lifetime of the object; the saved settings come back on
// every path out of the prompt.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) {
      throw CommandError("cannot read the terminal's settings: " + os_error(errno));
    }
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    if (::tcsetattr(fd_, TCSAFLUSH, &quiet) != 0) {
      throw CommandError("cannot turn off the terminal's echo: " + os_error(errno));
    }
  }
  ~EchoOff() { ::tcsetattr(fd_, TCSANOW, &saved_); }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  termios saved_{};
};

void interrupted(int /*signal*/) {}

// The signals that would end the process while echo is off: each only
// interrupts the wait for input instead, so the settings can be restored
// first. They stay blocked but in that wait, which unblocks them atomically:
// one that comes just before it is taken by it, not lost ahead of a read that
// would then block for good.
class InterruptibleRead {
 public:
  InterruptibleRead() {
    sigset_t ours;
    sigemptyset(&ours);
    for (const int signal : kSignals) {
      sigaddset(&ours, signal);
    }
    pthread_sigmask(SIG_BLOCK, &ours, &old_mask_);
    struct sigaction action {};
    action.sa_handler = interrupted;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      ::sigaction(kSignals[i], &action, &saved_[i]);
    }
  }
  ~InterruptibleRead() {
    // Dispositions first, so a signal still pending meets its own, not ours.
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      ::sigaction(kSignals[i], &saved_[i], nullptr);
    }
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  InterruptibleRead(const InterruptibleRead&) = delete;
  InterruptibleRead& operator=(const InterruptibleRead&) = delete;

  // Waits until `fd` has input; false when one of the signals came first.
  bool wait_for_input(int fd) const {
    pollfd input{fd, POLLIN, 0};
    if (::ppoll(&input, 1, nullptr, &old_mask_) < 0) {
      if (errno == EINTR) {
        return false;
      }
      throw CommandError("cannot read the password: " + os_error(errno));
    }
    return true;
  }

 private:
  static constexpr std::array<int, 4> kSignals{SIGINT, SIGQUIT, SIGTERM, SIGHUP};
  std::array<struct sigaction, kSignals.size()> saved_{};
  sigset_t old_mask_{};
};

// Room for any password typed by hand, so the line seldom has to grow.
constexpr std::size_t kLineReserve = 256;

void write_text(int fd, std::string_view text) {
  if (const int error = write_all(fd, text); error != 0) {
    throw CommandError("cannot write the password prompt: " + os_error(error));
  }
}

// The line feed that hidden input does not echo; the prompt ends the same way
// when it cannot be written.
void end_line(int fd) {
  static_cast<void>(write_all(fd, "\n"));
}

}  // namespace

bool stdin_is_terminal() {
  return ::isatty(STDIN_FILENO) == 1;
}

core::SecretText prompt_password(std::string_view prompt) {
  return prompt_password_with(prompt, {});
}

core::SecretText prompt_password_with(std::string_view prompt,
                                      const std::function<void()>& before_wait) {
  const TerminalDevice terminal;
  write_text(terminal.fd(), prompt);
  core::SecretText line;
  line.reserve(kLineReserve);
  {
    // Handlers first, so no signal can end the process while echo is off.
    const InterruptibleRead interruptible;
    const EchoOff echo_off(terminal.fd());
    for (;;) {
      char c = 0;
      if (before_wait) {
        before_wait();
      }
      // Input is waiting once the wait is over, so the read returns at once.
      const bool input = interruptible.wait_for_input(terminal.fd());
      const ssize_t got = input ? ::read(terminal.fd(), &c, 1) : -1;
      if (!input || (got < 0 && errno == EINTR)) {
        end_line(terminal.fd());
        throw CommandError("the password prompt was interrupted");
      }
      if (got < 0) {
        throw CommandError("cannot read the password: " + os_error(errno));
      }
      if (got == 0) {
        end_line(terminal.fd());
        throw CommandError("no password entered: the input ended");
      }
      if (c == '\n') {
        break;
      }
      line.push_back(c);
    }
  }
  // The line feed typed at the end was not echoed.
  end_line(terminal.fd());
  if (!line.empty() && line.view().back() == '\r') {
    line.pop_back();
  }
  return line;
}

}  // namespace corvellan::cli::platform
