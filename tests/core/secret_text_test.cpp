/*
 * Checks the SecretText buffer: text grown in different ways keeps its content and its closing
 * NUL, and moves to a new buffer only when it outgrows the first one. Moving hands the same buffer
 * over and leaves an empty, reusable source. take() zeroes the std::string it consumed. Equality
 * compares the whole text, and copy() gives an independent buffer.
 */
#include "core/secret_text.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvellan::core {
namespace {

// Repeats a to z so that a dropped or shifted byte changes the text; length 28 gives
// "abcdefghijklmnopqrstuvwxyzab".
std::string patterned(std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    text += static_cast<char>('a' + i % 26);
  }
  return text;
}

TEST(SecretText, GrowingKeepsTheTextAndItsEnding) {
  struct Case {
    const char* name;
    std::function<void(SecretText&)> build;
    std::string expected;
  };
  const std::string long_text = patterned(1000);
  const std::vector<Case> cases = {
      {"one character at a time",
       [&](SecretText& text) {
         for (const char c : long_text) {
           text.push_back(c);
         }
       },
       long_text},
      {"in pieces",
       [&](SecretText& text) {
         for (std::size_t at = 0; at < long_text.size(); at += 70) {
           text.append(std::string_view(long_text).substr(at, 70));
         }
       },
       long_text},
      {"reserved first",
       [&](SecretText& text) {
         text.reserve(10);
         text.append("pre");
         text.reserve(500);
         text.append(long_text);
       },
       "pre" + long_text},
      {"its own bytes appended",
       [&](SecretText& text) {
         text.append(std::string_view(long_text).substr(0, 40));
         for (int i = 0; i < 3; ++i) {
           // The view points into the buffer that append may reallocate, so this checks that
           // appending a text to itself still copies the right bytes.
           text.append(text.view());
         }
       },
       [&] {
         std::string doubled = "seed" + long_text.substr(0, 40);
         for (int i = 0; i < 3; ++i) {
           doubled += doubled;
         }
         return doubled.substr(4);
       }()},
      {"held NULs", [](SecretText& text) { text.append(std::string_view("a\0b", 3)); },
       std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SecretText text("seed");
    const char* const first_buffer = text.c_str();
    const std::size_t first_capacity = text.capacity();
    c.build(text);
    const std::string expected = "seed" + c.expected;
    EXPECT_EQ(std::string(text.view()), expected) << c.name;
    EXPECT_EQ(text.size(), expected.size()) << c.name;
    EXPECT_GE(text.capacity(), text.size()) << c.name;
    // The byte just past size() must still be NUL after every kind of growth.
    EXPECT_EQ(text.c_str()[text.size()], '\0') << c.name;
    // A new buffer is expected exactly when the final size is larger than the capacity right after
    // construction from "seed", and never otherwise.
    EXPECT_EQ(text.c_str() != first_buffer, expected.size() > first_capacity) << c.name;
  }
}

// A short std::string is moved by copying its bytes, which stay behind in the
// source; here the buffer itself changes hands.
TEST(SecretText, MovingHandsTheBufferOverAndLeavesTheSourceEmpty) {
  SecretText source("pw");
  const char* const buffer = source.c_str();

  SecretText moved(std::move(source));
  EXPECT_EQ(moved.c_str(), buffer);
  EXPECT_EQ(moved, "pw");
  EXPECT_TRUE(source.empty());
  EXPECT_EQ(source.capacity(), 0U);
  EXPECT_STREQ(source.c_str(), "");

  SecretText assigned("an older, longer secret text");
  assigned = std::move(moved);
  EXPECT_EQ(assigned.c_str(), buffer);
  EXPECT_EQ(assigned, "pw");
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(moved.capacity(), 0U);

  // Self-move through a reference must leave the text as it was.
  SecretText& same = assigned;
  assigned = std::move(same);
  EXPECT_EQ(assigned, "pw");

  // A moved-from object must accept new text again.
  source.append("reused");
  EXPECT_EQ(source, "reused");
}

TEST(SecretText, TakingAStringLeavesZerosWhereItsBytesWere) {
  // Lengths of 15 and 16 sit on either side of the short-string size of common std::string
  // implementations, so both inline and heap storage are checked.
  for (const std::size_t length : {1U, 7U, 15U, 16U, 200U}) {
    const std::string expected = patterned(length);
    std::string source = expected;
    const SecretText text = SecretText::take(std::move(source));
    EXPECT_EQ(text, expected) << length;
    // The source keeps its length, but every byte is overwritten with NUL.
    EXPECT_EQ(source, std::string(length, '\0')) << length;
  }
}

TEST(SecretText, ComparesWholeTexts) {
  struct Case {
    std::string_view left;
    std::string_view right;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"secret", "secret", true},
      {"", "", true},
      {"secret", "secre", false},
      {"secre", "secret", false},
      {"secret", "secreT", false},
      {"", "s", false},
      {std::string_view("a\0b", 3), std::string_view("a\0c", 3), false},
  };
  for (const Case& c : cases) {
    const SecretText left(c.left);
    // Each pair is compared once against a string_view and once against a SecretText; a length
    // difference and a difference after an embedded NUL both count.
    EXPECT_EQ(left == c.right, c.equal) << c.left << " / " << c.right;
    EXPECT_EQ(left == SecretText(c.right), c.equal) << c.left << " / " << c.right;
  }
}

TEST(SecretText, CopiesAreExplicitAndOwnTheirBuffer) {
  SecretText original("token");
  const SecretText copied = original.copy();
  EXPECT_EQ(copied, "token");
  // The copy lives in its own buffer, so the later append to the original cannot change it.
  EXPECT_NE(copied.c_str(), original.c_str());
  original.append("-changed");
  EXPECT_EQ(copied, "token");
}

TEST(SecretText, PopBackDropsTheLastCharacter) {
  SecretText text("line\r");
  text.pop_back();
  EXPECT_EQ(text, "line");
  // strlen stops at 4 only if pop_back wrote a NUL over the removed character.
  EXPECT_EQ(std::strlen(text.c_str()), 4U);
}

}  // namespace
}  // namespace corvellan::core
