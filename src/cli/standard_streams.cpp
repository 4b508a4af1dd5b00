#include "cli/standard_streams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace corvellan::cli::platform {

void guard_standard_streams() {
  for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(stream, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0 || null == stream) {
      continue;
    }
    // Only where a lower stream is still closed does the open land below this
    // one; dup3, unlike dup2, keeps the copy close-on-exec.
    ::dup3(null, stream, O_CLOEXEC);
    ::close(null);
  }
}

}  // namespace corvellan::cli::platform
