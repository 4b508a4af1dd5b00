#pragma once

#include <string_view>

namespace corvellan::cli {

// Writes all of `text` to standard output and flushes it. A failed write
// (a closed pipe, a full disk) is CommandError, so the command ends with an
// error line after its sign-out instead of seeming to succeed.
void write_stdout(std::string_view text);

// write(2) until all of `text` is out on `fd`; the errno of the first
// failure, or 0.
int write_all(int fd, std::string_view text);

// A confirmation, notice or warning on standard error; its failure is ignored.
void write_stderr(std::string_view text);

}  // namespace corvellan::cli
