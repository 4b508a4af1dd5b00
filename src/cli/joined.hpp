#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace corvellan::cli {

// The parts in order with `separator` between each two. A brace list reads
// as string views, so joined({"no item named \"", name, "\""}) concatenates.
template <typename Parts = std::initializer_list<std::string_view>>
std::string joined(const Parts& parts, std::string_view separator = {}) {
  std::string out;
  bool first = true;
  for (const auto& part : parts) {
    if (!first) {
      out += separator;
    }
    first = false;
    out += part;
  }
  return out;
}

}  // namespace corvellan::cli
