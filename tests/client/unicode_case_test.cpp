#include "client/unicode_case.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvellan::client {
namespace {

TEST(UnicodeLowercase, FullMappingNotAsciiOnly) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"Alpha ZETA", "alpha zeta"},
      {"\xC3\x84"
       "b",
       "\xC3\xA4"
       "b"},                                                     // Äb
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},  // ΣΑΣ -> σας, final sigma
      {"\xC4\xB0", "i\xCC\x87"},                                 // İ -> i + combining dot
      {"STRA\xC3\x9F"
       "E",
       "stra\xC3\x9F"
       "e"},  // ß has no lower-case change
      {"A\xFF"
       "B",
       "a\xEF\xBF\xBD"
       "b"},                                     // invalid byte -> U+FFFD
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret, outside the BMP
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unicode_lowercase(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace corvellan::client
