#include "client/item_listing.hpp"

#include <optional>
#include <string>
#include <utility>

#include "client/error.hpp"
#include "core/base64.hpp"
#include "core/json.hpp"
#include "core/uuid.hpp"

namespace corvellan::client {
namespace {

using core::JsonReader;
using core::JsonToken;

// Every reader below steps over its whole value, also one that does not read
// as its type (none then), so that the rest of the text is still checked as
// parse_json checks it: a later member of the same name may yet replace it.

std::optional<std::int64_t> read_i64(JsonReader& reader) {
  if (reader.peek() != JsonToken::Number) {
    reader.skip_value();
    return std::nullopt;
  }
  return reader.read_number().to_i64();
}

std::optional<std::int32_t> read_i32(JsonReader& reader) {
  if (reader.peek() != JsonToken::Number) {
    reader.skip_value();
    return std::nullopt;
  }
  return reader.read_number().to_i32();
}

std::optional<core::Uuid> read_uuid(JsonReader& reader) {
  if (reader.peek() != JsonToken::String) {
    reader.skip_value();
    return std::nullopt;
  }
  return core::Uuid::parse(reader.read_string());
}

// A blob member: no bytes for a deletion (null or left out), else the
// decoded text, or `undecodable` when the text is not valid Base64.
struct Blob {
  std::optional<core::Bytes> bytes;
  bool undecodable = false;
};

std::optional<Blob> read_blob(JsonReader& reader) {
  switch (reader.peek()) {
    case JsonToken::Null:
      reader.read_null();
      return Blob{};
    case JsonToken::String: {
      const std::string text = reader.read_string();
      try {
        return Blob{core::base64_decode(text), false};
      } catch (const core::Base64Error&) {
        return Blob{std::nullopt, true};
      }
    }
    default:
      reader.skip_value();
      return std::nullopt;
  }
}

// The last value of one object member, as the parsed value would keep it:
// whether the member was met, and whether its last value read.
template <typename T>
class Last {
 public:
  void met(std::optional<T> value) {
    met_ = true;
    value_ = std::move(value);
  }
  bool was_met() const { return met_; }
  bool reads() const { return value_.has_value(); }
  T& value() { return *value_; }

 private:
  bool met_ = false;
  std::optional<T> value_;
};

struct Item {
  ItemChange change;
  bool undecodable = false;
};

Item item_of(core::Uuid id, std::int64_t revision, Blob blob) {
  return Item{ItemChange{id, revision, std::move(blob.bytes)}, blob.undecodable};
}

// Steps through an object, each member read by read(name), which gives false
// for a name the record does not have; that member is stepped over.
template <typename Read>
void read_members(JsonReader& reader, Read read) {
  reader.begin_object();
  std::string name;
  while (reader.next_member(name)) {
    if (!read(name)) {
      reader.skip_value();
    }
  }
}

std::optional<Item> read_item_object(JsonReader& reader) {
  Last<core::Uuid> id;
  Last<std::int64_t> revision;
  Last<Blob> blob;
  read_members(reader, [&](std::string_view name) {
    if (name == "id") {
      id.met(read_uuid(reader));
    } else if (name == "revision") {
      revision.met(read_i64(reader));
    } else if (name == "blob") {
      blob.met(read_blob(reader));
    } else {
      return false;
    }
    return true;
  });
  if (!id.reads() || !revision.reads() || (blob.was_met() && !blob.reads())) {
    return std::nullopt;
  }
  return item_of(id.value(), revision.value(), blob.was_met() ? std::move(blob.value()) : Blob{});
}

// Steps through an array, element `index` read by read(index) while the
// record has members left and stepped over after; whether the array had
// exactly `size` elements.
template <typename Read>
bool read_elements(JsonReader& reader, std::size_t size, Read read) {
  std::size_t count = 0;
  reader.begin_array();
  while (reader.next_element()) {
    if (count < size) {
      read(count);
    } else {
      reader.skip_value();
    }
    ++count;
  }
  return count == size;
}

// Exactly three elements: id, revision, blob (null for a deletion).
std::optional<Item> read_item_array(JsonReader& reader) {
  std::optional<core::Uuid> id;
  std::optional<std::int64_t> revision;
  std::optional<Blob> blob;
  const bool whole = read_elements(reader, 3, [&](std::size_t index) {
    if (index == 0) {
      id = read_uuid(reader);
    } else if (index == 1) {
      revision = read_i64(reader);
    } else {
      blob = read_blob(reader);
    }
  });
  if (!whole || !id || !revision || !blob) {
    return std::nullopt;
  }
  return item_of(*id, *revision, std::move(*blob));
}

std::optional<Item> read_item(JsonReader& reader) {
  switch (reader.peek()) {
    case JsonToken::Object:
      return read_item_object(reader);
    case JsonToken::Array:
      return read_item_array(reader);
    default:
      reader.skip_value();
      return std::nullopt;
  }
}

struct Items {
  std::vector<ItemChange> changes;
  bool undecodable = false;
};

// Every element must read; after one that does not, the rest is only checked.
std::optional<Items> read_items(JsonReader& reader) {
  if (reader.peek() != JsonToken::Array) {
    reader.skip_value();
    return std::nullopt;
  }
  Items items;
  bool reads = true;
  reader.begin_array();
  while (reader.next_element()) {
    if (!reads) {
      reader.skip_value();
      continue;
    }
    std::optional<Item> item = read_item(reader);
    if (!item) {
      reads = false;
      items.changes = {};
      continue;
    }
    items.undecodable = items.undecodable || item->undecodable;
    items.changes.push_back(std::move(item->change));
  }
  if (!reads) {
    return std::nullopt;
  }
  return items;
}

ItemListing listing_of(std::int64_t seq, std::int32_t key_version, Items items) {
  return ItemListing{seq, key_version, std::move(items.changes), items.undecodable};
}

[[noreturn]] void refuse() {
  throw ClientError::unexpected_response();
}

ItemListing read_listing_object(JsonReader& reader) {
  Last<std::int64_t> seq;
  Last<std::int32_t> key_version;
  Last<Items> items;
  read_members(reader, [&](std::string_view name) {
    if (name == "seq") {
      seq.met(read_i64(reader));
    } else if (name == "key_version") {
      key_version.met(read_i32(reader));
    } else if (name == "items") {
      items.met(read_items(reader));
    } else {
      return false;
    }
    return true;
  });
  if (!seq.reads() || !key_version.reads() || !items.reads()) {
    refuse();
  }
  return listing_of(seq.value(), key_version.value(), std::move(items.value()));
}

// Exactly three elements: seq, key_version, items.
ItemListing read_listing_array(JsonReader& reader) {
  std::optional<std::int64_t> seq;
  std::optional<std::int32_t> key_version;
  std::optional<Items> items;
  const bool whole = read_elements(reader, 3, [&](std::size_t index) {
    if (index == 0) {
      seq = read_i64(reader);
    } else if (index == 1) {
      key_version = read_i32(reader);
    } else {
      items = read_items(reader);
    }
  });
  if (!whole || !seq || !key_version || !items) {
    refuse();
  }
  return listing_of(*seq, *key_version, std::move(*items));
}

}  // namespace

ItemListing read_item_listing(std::string_view text) {
  try {
    JsonReader reader(text);
    ItemListing listing;
    switch (reader.peek()) {
      case JsonToken::Object:
        listing = read_listing_object(reader);
        break;
      case JsonToken::Array:
        listing = read_listing_array(reader);
        break;
      default:
        refuse();
    }
    reader.finish();
    return listing;
  } catch (const core::JsonError&) {
    refuse();
  }
}

}  // namespace corvellan::client
