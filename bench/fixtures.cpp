/*
 * Builds synthetic server replies for the benchmarks. Each item joins a Base64 sample blob, a
 * fresh random UUID and a revision. item_listing closes a complete listing, while
 * item_listing_bytes keeps appending items and then cuts the text to the requested size.
 */
#include "fixtures.hpp"

#include <cstdint>

#include "core/base64.hpp"
#include "core/uuid.hpp"

namespace corvellan::bench {
namespace {

constexpr std::size_t kTypicalBlobSize = 520;

void append_item(std::string& json, int index) {
  json += R"({"blob":")";
  json += core::base64_encode(sample_blob(index));
  json += R"(","id":")";
  json += core::Uuid::random_v4().to_string();
  json += R"(","revision":)";
  json += std::to_string(index + 1);
  json += '}';
}

std::string listing_head() {
  return R"({"seq":10000,"key_version":3,"items":[)";
}

}  // namespace

// Byte i is (i × 131 + 7) mod 256, so i = 2 gives 269 mod 256 = 13. Byte 0 is then replaced with
// the low byte of `index`.
core::Bytes sample_blob(int index) {
  core::Bytes blob(kTypicalBlobSize);
  for (std::size_t i = 0; i < blob.size(); ++i) {
    blob[i] = static_cast<std::uint8_t>(i * 131 + 7);
  }
  blob[0] = static_cast<std::uint8_t>(index);
  return blob;
}

std::string item_listing(int count) {
  std::string json = listing_head();
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      json += ',';
    }
    append_item(json, i);
  }
  json += "]}";
  return json;
}

std::string item_listing_bytes(std::size_t size) {
  std::string json = listing_head();
  // The extra 1024 bytes hold the item that overshoots `size`, so the loop does not reallocate
  // near the end.
  json.reserve(size + 1024);
  for (int i = 0; json.size() < size; ++i) {
    append_item(json, i);
    json += ',';
  }
  // Cuts through whatever item or comma lands at `size`.
  json.resize(size);
  return json;
}

}  // namespace corvellan::bench
