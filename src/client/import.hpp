#pragma once

#include <string_view>
#include <vector>

#include "core/item.hpp"

namespace corvellan::client {

// The items of an import file's whole text, in file order: either a JSON
// array of items, or an object whose "items" array holds them (with an
// optional "format" of "corvellan-import"). An empty list is a valid result.
// Touches neither the network nor the Store.
//
// Throws ClientError BadImport ("cannot import: ...") with one of:
//   "not valid JSON (...)"        the text is not one JSON value (nesting of
//                                 128 levels or more, trailing text, empty text)
//   "expected a list of items"    the top-level value is no array or object
//   "unknown format"              "format" is a string other than "corvellan-import"
//   "no \"items\" list"           an object without "items"
//   "\"items\" is not a list"     "items" is no array
//   "item N: ..."                 the element at position N (from 1) does not
//                                 read as an item; the item reader's message
std::vector<core::Item> parse_import(std::string_view text);

}  // namespace corvellan::client
