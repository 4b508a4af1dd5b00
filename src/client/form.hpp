#pragma once

#include <string>
#include <string_view>

namespace corvellan::client {

// A query value in form encoding: ASCII letters and digits and "*", "-", ".",
// "_" kept, a blank as "+", every other byte as "%" and two upper-case
// hexadecimal digits.
std::string form_encode(std::string_view value);

}  // namespace corvellan::client
