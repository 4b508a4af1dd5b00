/*
 * Sorts exceptions into those that get an error line and those that stop the program.
 * error_line_text gives the message of the three known kinds and none for any other.
 * stop_on_unknown and stop_on_terminate end the process through core::fatal, with a message naming
 * what was caught.
 */
#include "cli/error.hpp"

#include <new>

#include "client/error.hpp"
#include "core/error.hpp"
#include "core/fatal.hpp"

namespace corvellan::cli {

std::optional<std::string> error_line_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const core::CoreError& e) {
    return e.what();
  } catch (const client::ClientError& e) {
    return e.what();
  } catch (const CommandError& e) {
    return e.what();
  } catch (...) {
    return std::nullopt;
  }
}

void stop_on_unknown(const std::exception_ptr& error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    core::fatal("out of memory");
  } catch (const std::exception& e) {
    core::fatal(std::string("unexpected exception: ") + e.what());
  } catch (...) {
    core::fatal("unexpected exception of an unknown type");
  }
}

void stop_on_terminate() noexcept {
  if (const std::exception_ptr error = std::current_exception()) {
    stop_on_unknown(error);
  }
  // Reached when no exception is current, or if stop_on_unknown ever returned.
  core::fatal("terminated");
}

}  // namespace corvellan::cli
