#include "core/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvellan::core {
namespace {

// Each sequence at every place around the scan's ASCII chunks, with ASCII
// before and after it.
TEST(Utf8Test, EverySequenceIsJudgedWhereverItStands) {
  struct Case {
    std::string_view sequence;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"\x7F", true},
      {"\xC2\x80", true},
      {"\xC3\xA9", true},
      {"\xE0\xA0\x80", true},
      {"\xE2\x82\xAC", true},
      {"\xED\x9F\xBF", true},
      {"\xEF\xBF\xBF", true},
      {"\xF0\x90\x80\x80", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},
      {"\x80", false},  // continuation without a lead
      {"\xBF", false},
      {"\xC0\xAF", false},  // overlong
      {"\xC1\xBF", false},
      {"\xE0\x9F\xBF", false},
      {"\xF0\x8F\xBF\xBF", false},
      {"\xED\xA0\x80", false},  // surrogate
      {"\xED\xBF\xBF", false},
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\xC3", false},  // cut off
      {"\xE2\x82", false},
      {"\xF0\x9F\x98", false},
      {"\xC3\x41", false},  // lead followed by ASCII
      {"\xE2\x28\xA1", false},
      {"\xF0\x9F\x98\x41", false},
  };
  for (const Case& c : cases) {
    for (std::size_t before = 0; before <= 40; ++before) {
      for (const std::size_t after : {0U, 1U, 15U, 33U}) {
        const std::string text =
            std::string(before, 'a') + std::string(c.sequence) + std::string(after, 'b');
        EXPECT_EQ(is_valid_utf8(text), c.valid)
            << "sequence of " << c.sequence.size() << " bytes after " << before << " ASCII bytes, "
            << after << " after it";
      }
    }
  }
  EXPECT_TRUE(is_valid_utf8(std::string_view()));
  EXPECT_TRUE(is_valid_utf8(std::string(100, '\0')));
}

// The encoder at each length's first and last scalar value; what it writes is
// one whole sequence of that length.
TEST(Utf8Test, AppendWritesEachLengthAtItsBounds) {
  struct Case {
    char32_t code_point;
    std::string_view bytes;
  };
  const std::vector<Case> cases = {
      {U'\0', std::string_view("\0", 1)},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xD7FF, "\xED\x9F\xBF"},
      {0xE000, "\xEE\x80\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    std::string out = "a";
    append_utf8(out, c.code_point);
    EXPECT_EQ(out.substr(1), c.bytes)
        << "U+" << std::hex << static_cast<std::uint32_t>(c.code_point);
    EXPECT_EQ(utf8_sequence_length(out, 1), c.bytes.size());
  }
}

}  // namespace
}  // namespace corvellan::core
