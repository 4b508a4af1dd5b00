#pragma once

// The fallback of InheritedDescriptors::note_open, for tests on a system that
// has /proc; nothing else includes this.

#include <vector>

namespace corvellan::cli::platform {

// The open descriptors found by trying every number, as where there is no /proc
// to list them.
std::vector<int> tried_descriptors();

}  // namespace corvellan::cli::platform
