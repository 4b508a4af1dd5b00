#include "client/form.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvellan::client {
namespace {

TEST(FormEncode, KeepsBlanksAndEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"AZaz09*-._", "AZaz09*-._"},
      {"Ann Lee@Example.test", "Ann+Lee%40Example.test"},
      {"a+b&c=d/e?f#g%h~i", "a%2Bb%26c%3Dd%2Fe%3Ff%23g%25h%7Ei"},
      {"\t\n", "%09%0A"},
      // Every byte of a multi-byte character on its own, upper-case digits.
      {"\xC3\xA9", "%C3%A9"},
      {std::string("\x00\xFF", 2), "%00%FF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(form_encode(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace corvellan::client
