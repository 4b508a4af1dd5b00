/*
 * Lower-cases UTF-8 text. Pure ASCII goes through core::ascii_lowercase; any other text is
 * converted to UTF-16 with ICU, mapped by u_strToLower in the root locale (""), and converted back
 * to UTF-8, with invalid sequences replaced by U+FFFD. Any ICU failure other than a buffer that is
 * too small is a fatal stop.
 */
#include "client/unicode_case.hpp"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "core/ascii.hpp"
#include "core/fatal.hpp"

namespace corvellan::client {
namespace {

constexpr UChar32 kReplacement = 0xFFFD;

std::u16string to_utf16(std::string_view text) {
  // ICU takes lengths as int32_t, so input longer than half of int32_t's maximum stops the program
  // instead of being truncated.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 2)) {
    core::fatal("text too long for case mapping");
  }
  const auto length = static_cast<int32_t>(text.size());
  // UTF-16 never needs more units than UTF-8 has bytes.
  std::u16string out(text.size(), u'\0');
  int32_t written = 0;
  UErrorCode status = U_ZERO_ERROR;
  // Invalid UTF-8 becomes kReplacement instead of failing, so status reports only a real
  // conversion fault.
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &written, text.data(), length,
                       kReplacement, nullptr, &status);
  if (U_FAILURE(status)) {
    core::fatal("UTF-16 conversion of valid bounds failed");
  }
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::u16string lower_utf16(const std::u16string& text) {
  std::u16string out(text.size(), u'\0');
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    // Lower-casing can lengthen the text: U+0130 becomes i followed by a combining dot, two units
    // for one. On overflow ICU returns the length it needs, the buffer grows to that, and the loop
    // runs once more.
    const int32_t needed = u_strToLower(out.data(), static_cast<int32_t>(out.size()), text.data(),
                                        static_cast<int32_t>(text.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(needed), u'\0');
      continue;
    }
    if (U_FAILURE(status)) {
      core::fatal("Unicode lower-case mapping failed");
    }
    // needed can also be shorter than the input, so the buffer is trimmed to it.
    out.resize(static_cast<std::size_t>(needed));
    return out;
  }
}

std::string to_utf8(const std::u16string& text) {
  // Three bytes per UTF-16 unit is the most any BMP character needs; a
  // surrogate pair takes four bytes for two units.
  std::string out(text.size() * 3, '\0');
  int32_t written = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &written, text.data(),
                     static_cast<int32_t>(text.size()), kReplacement, nullptr, &status);
  if (U_FAILURE(status)) {
    core::fatal("UTF-8 conversion of valid bounds failed");
  }
  // written is the length actually produced, usually below the worst-case buffer.
  out.resize(static_cast<std::size_t>(written));
  return out;
}

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    // Any byte with the high bit set sends the text to the full Unicode mapping.
    if (static_cast<unsigned char>(c) >= 0x80) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string unicode_lowercase(std::string_view text) {
  if (is_ascii(text)) {
    // The common case, and the same result as the full mapping.
    return core::ascii_lowercase(text);
  }
  return to_utf8(lower_utf16(to_utf16(text)));
}

}  // namespace corvellan::client
