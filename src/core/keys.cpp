#include "core/keys.hpp"

#include <sys/random.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "core/fatal.hpp"

namespace corvellan::core {

void fill_random(std::span<std::uint8_t> out) {
  // Straight from the kernel, so that a failing source ends in our own fatal
  // report with the system's error code; nothing is pooled here.
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int code = errno;
      fatal("the operating system's random source failed: " + std::system_category().message(code) +
            " (os error " + std::to_string(code) + ")");
    }
    filled += static_cast<std::size_t>(got);
  }
}

SymmetricKey random_key() {
  SymmetricKey key;
  fill_random(key.bytes());
  return key;
}

Bytes random_bytes(std::size_t count) {
  Bytes out(count);
  fill_random(out);
  return out;
}

}  // namespace corvellan::core
