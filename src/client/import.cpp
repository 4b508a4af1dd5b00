#include "client/import.hpp"

#include <string>
#include <utility>

#include "client/error.hpp"
#include "core/json.hpp"

namespace corvellan::client {
namespace {

constexpr std::string_view kFormatTag = "corvellan-import";

// The reader's nesting limit keeps its recursion shallow, so a file nested
// thousands of levels deep fails here instead of exhausting the stack.
core::JsonValue parse_json_value(std::string_view text) {
  try {
    return core::parse_json(text);
  } catch (const core::JsonError& error) {
    throw ClientError::bad_import("not valid JSON (" + std::string(error.what()) + ")");
  }
}

// The "items" array of the wrapped form, after its "format" check.
core::JsonValue import_items_member(core::JsonValue& wrapped) {
  const core::JsonValue* format = wrapped.find("format");
  if (format != nullptr && format->is_string() && format->as_string() != kFormatTag) {
    throw ClientError::bad_import("unknown format");
  }
  core::JsonValue* items = wrapped.find("items");
  if (items == nullptr) {
    throw ClientError::bad_import("no \"items\" list");
  }
  if (!items->is_array()) {
    throw ClientError::bad_import("\"items\" is not a list");
  }
  return std::move(*items);
}

std::vector<core::Item> read_import_items(const core::JsonValue::Array& elements) {
  std::vector<core::Item> items;
  items.reserve(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    try {
      items.push_back(core::read_item_value(elements[i]));
    } catch (const core::JsonError& error) {
      throw ClientError::bad_import("item " + std::to_string(i + 1) + ": " + error.what());
    }
  }
  return items;
}

}  // namespace

std::vector<core::Item> parse_import(std::string_view text) {
  core::JsonValue value = parse_json_value(text);
  if (value.is_array()) {
    return read_import_items(value.as_array());
  }
  if (value.is_object()) {
    const core::JsonValue items = import_items_member(value);
    return read_import_items(items.as_array());
  }
  throw ClientError::bad_import("expected a list of items");
}

}  // namespace corvellan::client
