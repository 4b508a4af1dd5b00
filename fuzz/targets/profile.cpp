// The stored profile: what reads is written back and reads again equal, and
// is written the same way twice.

#include "client/profile.hpp"
#include "fuzz_support.hpp"

using namespace corvellan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<client::Profile> profile = client::read_profile(fuzz::text_of(data, size));
  if (!profile) {
    return 0;
  }
  const std::string written = client::write_profile(*profile);
  const std::optional<client::Profile> again = client::read_profile(written);
  fuzz::require(again == profile, "a written profile reads back equal");
  fuzz::require(client::write_profile(*again) == written,
                "a profile is written the same way twice");
  return 0;
}
