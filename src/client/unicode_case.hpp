#pragma once

#include <string>
#include <string_view>

namespace corvellan::client {

// `text` lower-cased by the full Unicode mapping of the root locale (final
// sigma and one-to-many mappings included). Bytes that are no valid UTF-8
// come out as U+FFFD.
std::string unicode_lowercase(std::string_view text);

}  // namespace corvellan::client
