// UUID text: what parses is shown as hyphenated lower case, which parses back
// to the same UUID, as do the simple and the other accepted forms.

#include "core/uuid.hpp"
#include "fuzz_support.hpp"

using namespace corvellan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<core::Uuid> id = core::Uuid::parse(fuzz::text_of(data, size));
  if (!id) {
    return 0;
  }
  const std::string shown = id->to_string();
  fuzz::require(shown.size() == 36 && shown[8] == '-' && shown[13] == '-' && shown[18] == '-' &&
                    shown[23] == '-',
                "a UUID is shown hyphenated");
  for (const char c : shown) {
    fuzz::require(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'),
                  "a UUID is shown in lower case hexadecimal");
  }
  for (const std::string& form :
       {shown, id->to_simple_string(), "{" + shown + "}", "urn:uuid:" + shown}) {
    fuzz::require(core::Uuid::parse(form) == id, "every shown form parses back");
  }
  return 0;
}
