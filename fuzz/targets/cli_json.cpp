// cli.json: what reads is written back in the exact form and reads again
// equal.

#include "cli/config.hpp"
#include "core/json.hpp"
#include "fuzz_support.hpp"

using namespace corvellan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  cli::Config config;
  try {
    config = cli::read_config(fuzz::text_of(data, size));
  } catch (const core::JsonError&) {
    return 0;
  }
  const std::string written = cli::write_config(config);
  fuzz::require(written.starts_with("{\n  \"server\": ") && written.ends_with("\n}"),
                "cli.json has its written form");
  fuzz::require(cli::read_config(written) == config, "written settings read back equal");
  return 0;
}
