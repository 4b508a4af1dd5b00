#include "cli/runtime.hpp"

#include <sodium.h>

#include "core/fatal.hpp"

namespace corvellan::cli {

Runtime::Runtime() {
  if (sodium_init() < 0) {
    core::fatal("Failed building the Runtime: sodium_init failed");
  }
  // TODO(client): curl_global_init belongs here once the HTTP layer is linked.
}

Runtime::~Runtime() = default;

}  // namespace corvellan::cli
