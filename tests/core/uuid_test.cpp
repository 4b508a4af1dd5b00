/*
 * Tests Uuid parsing, printing and random generation. Every accepted textual form must print back
 * to one lowercase hyphenated form, and malformed layouts must yield no value. A random value is
 * checked for version and variant digits and for a round trip through parse.
 */
#include "core/uuid.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvellan::core {
namespace {

// The canonical output that every accepted form must produce through to_string.
constexpr std::string_view kText = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(Uuid, ReadsTheFourFormsInEitherCase) {
  const std::vector<std::string> forms = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247bb680e5fe0c8",
      "67E5504410B1426F9247BB680E5FE0C8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "{67E55044-10b1-426F-9247-bb680e5fe0c8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8",
  };
  for (const auto& form : forms) {
    auto uuid = Uuid::parse(form);
    ASSERT_TRUE(uuid.has_value()) << form;
    EXPECT_EQ(uuid->to_string(), kText) << form;
  }
  auto uuid = Uuid::parse(kText);
  // bytes() follows the order of the text: the first byte comes from "67" and the last from "c8".
  EXPECT_EQ(uuid->bytes()[0], 0x67);
  EXPECT_EQ(uuid->bytes()[15], 0xc8);
  EXPECT_EQ(uuid->to_simple_string(), "67e5504410b1426f9247bb680e5fe0c8");
}

TEST(Uuid, RefusesOtherLayouts) {
  // Rejected inputs: one digit short or long, hyphens in the wrong place, a wrong separator or
  // digit, unmatched or wrong brackets, an uppercase prefix, a prefix or braces around the
  // unhyphenated form, and leading space.
  const std::vector<std::string> bad = {
      "",
      "67e55044-10b1-426f-9247-bb680e5fe0c",
      "67e55044-10b1-426f-9247-bb680e5fe0c8a",
      "67e5504410b1-426f-9247-bb680e5fe0c8-",
      "67e55044+10b1-426f-9247-bb680e5fe0c8",
      "67e55044-10b1-426f-9247-bb680e5fe0cg",
      "67e5504410b1426f9247bb680e5fe0cz",
      "(67e55044-10b1-426f-9247-bb680e5fe0c8)",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8",
      "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "urn:uuid:67e5504410b1426f9247bb680e5fe0c8",
      "{67e5504410b1426f9247bb680e5fe0c8}",
      " 67e55044-10b1-426f-9247-bb680e5fe0c8",
  };
  for (const auto& text : bad) {
    EXPECT_FALSE(Uuid::parse(text).has_value()) << text;
  }
}

TEST(Uuid, RandomVersion4) {
  Uuid a = Uuid::random_v4();
  Uuid b = Uuid::random_v4();
  // Two draws are expected to differ.
  EXPECT_NE(a, b);
  std::string text = a.to_string();
  // Index 14 holds the version digit, and index 19 holds the variant digit, which must be one of
  // 8, 9, a or b.
  EXPECT_EQ(text[14], '4');
  EXPECT_NE(std::string_view("89ab").find(text[19]), std::string_view::npos);
  EXPECT_EQ(Uuid::parse(text), a);
}

}  // namespace
}  // namespace corvellan::core
