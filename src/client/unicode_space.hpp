#pragma once

#include <string_view>

namespace corvellan::client {

// `text` without leading and trailing Unicode White_Space characters.
// Bytes that are no valid UTF-8 are kept.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace corvellan::client
