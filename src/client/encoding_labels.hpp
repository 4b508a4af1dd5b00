#pragma once

#include <optional>
#include <string_view>

#include "client/encoding.hpp"

namespace corvellan::client {

// The WHATWG "get an encoding" rule: ASCII white space trimmed, ASCII case ignored.
std::optional<Encoding> encoding_for_label(std::string_view label);

}  // namespace corvellan::client
