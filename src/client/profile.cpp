#include "client/profile.hpp"

#include <array>
#include <cstddef>

#include "core/base64_member.hpp"
#include "core/json.hpp"
#include "core/kdf.hpp"

namespace corvellan::client {
namespace {

using core::JsonReader;
using core::JsonToken;

std::string read_text(JsonReader& reader) {
  if (reader.peek() != JsonToken::String) {
    throw reader.error("expected a string");
  }
  return reader.read_string();
}

core::Uuid read_uuid(JsonReader& reader) {
  std::optional<core::Uuid> id = core::Uuid::parse(read_text(reader));
  if (!id) {
    throw reader.error("expected a UUID");
  }
  return *id;
}

// Reads a record of `names.size()` members from an object (any order, unknown
// members skipped, each member once, none missing) or from an array of exactly
// that many values; `read_member(index)` reads the value of member `index`.
template <std::size_t N, typename ReadMember>
void read_record(JsonReader& reader, const std::array<std::string_view, N>& names,
                 ReadMember read_member) {
  const JsonToken token = reader.peek();
  if (token == JsonToken::Array) {
    reader.begin_array();
    for (std::size_t index = 0; index < N; ++index) {
      if (!reader.next_element()) {
        throw reader.error("array too short");
      }
      read_member(index);
    }
    if (reader.next_element()) {
      throw reader.error("array too long");
    }
    return;
  }
  if (token != JsonToken::Object) {
    throw reader.error("expected an object or an array");
  }
  reader.begin_object();
  std::array<bool, N> seen{};
  std::string name;
  while (reader.next_member(name)) {
    std::size_t index = 0;
    while (index < N && names[index] != name) {
      ++index;
    }
    if (index == N) {
      reader.skip_value();
      continue;
    }
    if (seen[index]) {
      throw reader.error("duplicate field");
    }
    seen[index] = true;
    read_member(index);
  }
  for (bool present : seen) {
    if (!present) {
      throw reader.error("missing field");
    }
  }
}

}  // namespace

std::string write_profile(const Profile& profile) {
  core::JsonWriter writer(core::JsonWriter::Style::Compact);
  writer.begin_object();
  writer.key("server");
  writer.string(profile.server);
  writer.key("email");
  writer.string(profile.email);
  writer.key("name");
  writer.string(profile.name);
  writer.key("user_id");
  writer.string(profile.user_id.to_string());
  writer.key("kdf");
  core::write_kdf_params(writer, profile.kdf);
  writer.key("encrypted_private_key");
  core::serialize_base64(writer, profile.encrypted_private_key);
  writer.end_object();
  return writer.take();
}

std::optional<Profile> read_profile(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kNames{
      "server", "email", "name", "user_id", "kdf", "encrypted_private_key"};
  try {
    JsonReader reader(text);
    Profile profile;
    read_record(reader, kNames, [&](std::size_t index) {
      switch (index) {
        case 0:
          profile.server = read_text(reader);
          break;
        case 1:
          profile.email = read_text(reader);
          break;
        case 2:
          profile.name = read_text(reader);
          break;
        case 3:
          profile.user_id = read_uuid(reader);
          break;
        case 4:
          profile.kdf = core::read_kdf_params(reader);
          break;
        default:
          profile.encrypted_private_key = core::deserialize_base64(reader);
          break;
      }
    });
    reader.finish();
    return profile;
  } catch (const core::JsonError&) {
    return std::nullopt;
  }
}

}  // namespace corvellan::client
