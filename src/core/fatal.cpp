/*
 * Prints a one-line report to standard error, flushes it because std::_Exit runs no cleanup, then
 * ends the process with status 101.
 */
#include "core/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace corvellan::core {

void fatal(std::string_view message) {
  std::fprintf(stderr, "corvellan fatal error: %.*s\n", static_cast<int>(message.size()),
               message.data());
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace corvellan::core
