/*
 * Sends text to the standard streams with raw write(2) calls, after flushing the matching stdio
 * buffer so that anything printed through stdio earlier stays ahead of it. write_all retries
 * interrupted calls and short writes. write_stdout turns a failure into CommandError, while
 * write_stderr drops it.
 */
#include "cli/output.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "cli/error.hpp"
#include "cli/platform.hpp"

namespace corvellan::cli {

int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    // A short write, common on pipes, leaves only the unwritten tail to send on the next pass.
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

void write_stdout(std::string_view text) {
  // Whatever stdio holds must go first, or the order of the output breaks.
  std::fflush(stdout);
  if (const int error = write_all(STDOUT_FILENO, text); error != 0) {
    throw CommandError("cannot write to standard output: " +
                       platform::error_text(std::error_code(error, std::system_category())));
  }
}

void write_stderr(std::string_view text) {
  std::fflush(stderr);
  static_cast<void>(write_all(STDERR_FILENO, text));
}

}  // namespace corvellan::cli
