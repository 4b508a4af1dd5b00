#pragma once

#include <cstddef>
#include <string>

#include "core/bytes.hpp"

namespace corvellan::bench {

// Bytes of a sealed item's typical size in no pattern a codec could take a
// short cut over; the first byte differs with `index`.
core::Bytes sample_blob(int index);

// A server reply to an item listing of `count` items carrying sample blobs,
// in the compact form.
std::string item_listing(int count);

// The start of a longer listing, cut to exactly `size` bytes: reply bytes of
// that size, not JSON.
std::string item_listing_bytes(std::size_t size);

}  // namespace corvellan::bench
