#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "support/fd.hpp"

namespace corvellan::support {

// How a body run in a child process of its own went.
struct Forked {
  bool in_time = false;  // false: it was killed when its time was up
  int status = 0;        // waitpid's status
  std::string report;    // what the body gave back
};

// Runs `body` in a forked child process, for a test that changes what belongs
// to the whole process (descriptors, limits, the controlling terminal). The
// text it returns comes back through a pipe; a child still running after
// `allowed` is killed, so a body that would hang fails the test instead.
inline Forked run_forked(const std::function<std::string()>& body,
                         std::chrono::milliseconds allowed) {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return Forked{false, 0, "pipe2 failed"};
  }
  Fd read_end(ends[0]);
  Fd write_end(ends[1]);
  const pid_t child = ::fork();
  if (child < 0) {
    return Forked{false, 0, "fork failed"};
  }
  if (child == 0) {
    read_end.reset();
    std::string report;
    try {
      report = body();
    } catch (const std::exception& error) {
      report = std::string("threw: ") + error.what();
    }
    for (std::string_view rest = report; !rest.empty();) {
      const ssize_t wrote = ::write(write_end.get(), rest.data(), rest.size());
      if (wrote <= 0) {
        break;
      }
      rest.remove_prefix(static_cast<std::size_t>(wrote));
    }
    // No exit handlers, no test-framework epilogue: the parent reports.
    ::_exit(0);
  }
  write_end.reset();
  Forked forked;
  forked.in_time = true;
  const auto deadline = std::chrono::steady_clock::now() + allowed;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd readable{read_end.get(), POLLIN, 0};
    const int ready = left.count() > 0 ? ::poll(&readable, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      forked.in_time = false;
      ::kill(child, SIGKILL);
      break;
    }
    char chunk[512];
    const ssize_t got = ::read(read_end.get(), chunk, sizeof chunk);
    if (got <= 0) {
      break;
    }
    forked.report.append(chunk, static_cast<std::size_t>(got));
  }
  ::waitpid(child, &forked.status, 0);
  return forked;
}

}  // namespace corvellan::support
