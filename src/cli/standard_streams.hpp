#pragma once

namespace corvellan::cli::platform {

// Opens a read-only /dev/null, close-on-exec, on each of 0, 1 and 2 that is
// closed, so that no file, socket or terminal the program opens later takes a
// standard stream's number. A write there still fails as on a closed stream
// (EBADF), and a run child still finds it closed. Where /dev/null cannot be
// opened, the number stays closed. Call it right after noting the inherited
// descriptors.
void guard_standard_streams();

}  // namespace corvellan::cli::platform
