#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvellan::client {

// The charset parameter of a content type, when the value holds only printable
// ASCII and tabs and parses as a media type.
std::optional<std::string> charset_parameter(std::string_view content_type);

}  // namespace corvellan::client
