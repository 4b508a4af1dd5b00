// The JSON reader: what it reads writes back (compact and pretty) and reads
// again to the same value; the streaming reader agrees with parse_json.

#include "core/json.hpp"
#include "fuzz_support.hpp"

using namespace corvellan;

namespace {

// Writes the value in the Pretty style; only its reading back is checked, not that it writes the
// same way twice.
std::string pretty_json(const core::JsonValue& value) {
  core::JsonWriter writer(core::JsonWriter::Style::Pretty);
  writer.value(value);
  return writer.take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  core::JsonValue value;
  try {
    value = core::parse_json(text);
  } catch (const core::JsonError&) {
    // A refusal from either read_value or finish counts as agreeing with parse_json; fail is
    // reached only when both pass.
    try {
      core::JsonReader reader(text);
      reader.read_value();
      reader.finish();
      fuzz::fail("the streaming reader accepts what parse_json refuses");
    } catch (const core::JsonError&) {
    }
    return 0;
  }
  core::JsonReader reader(text);
  fuzz::require(reader.read_value() == value, "the streaming reader reads the same value");
  // Nothing catches here, so a finish that throws after a value parse_json accepted leaves the
  // target as a failure.
  reader.finish();

  // Compact text must read back and also be a fixed point: writing its reread value gives the same
  // bytes.
  const std::string compact = core::to_compact_json(value);
  fuzz::require(core::parse_json(compact) == value, "compact text reads back to the same value");
  fuzz::require(core::to_compact_json(core::parse_json(compact)) == compact,
                "compact text is written the same way twice");
  fuzz::require(core::parse_json(pretty_json(value)) == value,
                "pretty text reads back to the same value");
  return 0;
}
