// The item readers: what the text road accepts, the value road reads to an
// equal item; an item written reads back equal; a sealed item opens to what
// the text road reads, or fails with the same message.

#include "core/item.hpp"
#include "core/crypto.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "fuzz_support.hpp"

using namespace corvellan;

namespace {

const core::Uuid kVault(core::Uuid::Bytes16{1, 2, 3});
const core::Uuid kItem(core::Uuid::Bytes16{4, 5, 6});

core::SymmetricKey fixed_key() {
  core::SymmetricKey key;
  key.bytes()[0] = 0x42;
  return key;
}

// The value road on the same text: an item or a JsonError, nothing else.
void read_as_value(std::string_view text) {
  try {
    const core::JsonValue value = core::parse_json(text);
    core::read_item_value(value);
  } catch (const core::JsonError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  const core::SymmetricKey key = fixed_key();
  std::string ad(kVault.bytes().begin(), kVault.bytes().end());
  ad.append(kItem.bytes().begin(), kItem.bytes().end());
  const core::Bytes blob = core::seal(key, core::as_bytes(text), core::as_bytes(ad));

  core::Item item;
  try {
    item = core::item_from_json(text);
  } catch (const core::JsonError& error) {
    read_as_value(text);
    try {
      core::open_item(key, kVault, kItem, blob);
      fuzz::fail("a sealed item opens although its text does not read");
    } catch (const core::CoreError& opened) {
      fuzz::require(opened.kind() == core::CoreError::Kind::Json &&
                        std::string_view(opened.what()) == error.what(),
                    "a sealed item that does not read fails with the reader's message");
    }
    return 0;
  }
  fuzz::require(core::read_item_value(core::parse_json(text)) == item,
                "the value road reads what the text road reads");
  const core::Bytes written = core::item_to_json(item);
  fuzz::require(core::item_from_json(written) == item, "a written item reads back equal");
  fuzz::require(core::item_to_json(core::item_from_json(written)) == written,
                "an item is written the same way twice");
  fuzz::require(core::open_item(key, kVault, kItem, blob) == item,
                "a sealed item opens to what the text road reads");
  return 0;
}
