// An item listing read in place from its text and read through the parsed
// value as read_api_items reads it, blobs decoded afterwards, agree on every
// input: the same batch, or the same error kind and text.

#include <optional>
#include <string>

#include "client/error.hpp"
#include "client/item_listing.hpp"
#include "client/records.hpp"
#include "core/base64.hpp"
#include "core/json.hpp"
#include "fuzz_support.hpp"

using namespace corvellan;

namespace {

client::ItemListing through_parsed_value(std::string_view text) {
  core::JsonValue reply;
  try {
    reply = core::parse_json(text);
  } catch (const core::JsonError&) {
    // A body that is no JSON reaches the reader as null.
  }
  const client::ApiItems items = client::read_api_items(reply);
  // Starts with no changes and the flag clear; the loop below appends one change per API item, in
  // the reply's order.
  client::ItemListing listing{items.seq, items.key_version, {}, false};
  for (const client::ApiItem& item : items.items) {
    client::ItemChange change{item.id, item.revision, std::nullopt};
    if (item.blob) {
      try {
        // A blob that is not Base64 leaves that change's blob empty and marks the whole listing,
        // so one bad blob still keeps every change in the batch.
        change.blob = core::base64_decode(*item.blob);
      } catch (const core::Base64Error&) {
        listing.undecodable_blob = true;
      }
    }
    listing.changes.push_back(std::move(change));
  }
  return listing;
}

// outcome_of sets exactly one of listing and kind; message stays empty when the read succeeds.
struct Outcome {
  std::optional<client::ItemListing> listing;
  std::optional<client::ClientError::Kind> kind;
  std::string message;
};

// Only ClientError becomes a refusal; any other exception leaves the target and stops the run.
template <typename Read>
Outcome outcome_of(Read read) {
  try {
    return Outcome{read(), std::nullopt, {}};
  } catch (const client::ClientError& error) {
    return Outcome{std::nullopt, error.kind(), error.what()};
  }
}

bool same_batch(const client::ItemListing& a, const client::ItemListing& b) {
  if (a.seq != b.seq || a.key_version != b.key_version ||
      a.undecodable_blob != b.undecodable_blob || a.changes.size() != b.changes.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.changes.size(); ++i) {
    const client::ItemChange& x = a.changes[i];
    const client::ItemChange& y = b.changes[i];
    // Blobs compare as optionals: an absent blob equals only another absent blob.
    if (x.id != y.id || x.revision != y.revision || x.blob != y.blob) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  const Outcome in_place = outcome_of([&] { return client::read_item_listing(text); });
  const Outcome parsed = outcome_of([&] { return through_parsed_value(text); });
  fuzz::require(in_place.kind == parsed.kind && in_place.message == parsed.message,
                "both roads refuse the same listings with the same error");
  // When in_place read a listing its kind is empty, so the check above forces parsed's kind empty
  // too, and parsed.listing is set before it is dereferenced.
  fuzz::require(!in_place.listing || same_batch(*in_place.listing, *parsed.listing),
                "both roads read the same batch");
  return 0;
}
