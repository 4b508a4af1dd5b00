#pragma once

#include <set>
#include <sstream>
#include <string>

namespace corvellan::support {

// The whole numbers in `text`, separated by white space, up to the first word
// that is not one.
inline std::set<int> numbers_in(const std::string& text) {
  std::set<int> numbers;
  std::istringstream words(text);
  for (int number = 0; words >> number;) {
    numbers.insert(number);
  }
  return numbers;
}

}  // namespace corvellan::support
