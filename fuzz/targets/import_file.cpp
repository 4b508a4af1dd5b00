// The import file reader: items, or a BadImport error with its prefix; every
// item read is written and reads back equal.

#include "client/error.hpp"
#include "client/import.hpp"
#include "core/item.hpp"
#include "fuzz_support.hpp"

using namespace corvellan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<core::Item> items;
  try {
    items = client::parse_import(fuzz::text_of(data, size));
  } catch (const client::ClientError& error) {
    fuzz::require(error.kind() == client::ClientError::Kind::BadImport &&
                      std::string_view(error.what()).starts_with("cannot import: "),
                  "an import file is refused only as a bad import");
    return 0;
  }
  for (const core::Item& item : items) {
    fuzz::require(core::item_from_json(core::item_to_json(item)) == item,
                  "an imported item writes and reads back equal");
  }
  return 0;
}
