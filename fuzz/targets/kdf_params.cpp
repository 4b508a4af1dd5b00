// Key-derivation settings: the text road and the value road agree where the
// text reads; written settings read back equal; small settings derive keys
// or fail with a KeyDerivation error, nothing else.

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/kdf.hpp"
#include "fuzz_support.hpp"

using namespace corvellan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  try {
    core::read_kdf_params(core::parse_json(text));
  } catch (const core::JsonError&) {
  }
  core::KdfParams params;
  try {
    core::JsonReader reader(text);
    params = core::read_kdf_params(reader);
    reader.finish();
  } catch (const core::JsonError&) {
    return 0;
  }
  fuzz::require(core::read_kdf_params(core::parse_json(text)) == params,
                "the value road reads what the text road reads");
  core::JsonWriter writer;
  core::write_kdf_params(writer, params);
  const std::string written = writer.take();
  core::JsonReader again(written);
  fuzz::require(core::read_kdf_params(again) == params, "written settings read back equal");
  fuzz::require(core::read_kdf_params(core::kdf_params_to_value(params)) == params,
                "the settings as a value read back equal");
  // Only settings small enough to run in a moment.
  if (params.m_cost_kib <= 64 && params.t_cost <= 2 && params.p_cost <= 4) {
    try {
      core::derive_keys(std::string_view("password"), params);
    } catch (const core::CoreError& error) {
      fuzz::require(error.kind() == core::CoreError::Kind::KeyDerivation,
                    "derivation fails only with a KeyDerivation error");
    }
  }
  return 0;
}
