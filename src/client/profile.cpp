/*
 * Converts a Profile to JSON text and back. write_profile emits the six members in a fixed order
 * through a compact JsonWriter. read_profile hands the text to core::read_record with kForm, and
 * the member index it passes back picks the field to fill in the switch. Any JsonError raised
 * along the way becomes no profile.
 */
#include "client/profile.hpp"

#include <cstddef>

#include "core/base64_member.hpp"
#include "core/json.hpp"
#include "core/kdf.hpp"
#include "core/record_reader.hpp"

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

constexpr core::RecordMember kMembers[] = {{"server"},  {"email"}, {"name"},
                                           {"user_id"}, {"kdf"},   {"encrypted_private_key"}};
// The position of each name in kMembers is the case number read_profile switches on, so reordering
// this list changes which field each member fills.
constexpr core::RecordForm kForm{"struct Profile", kMembers, 6};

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
  try {
    JsonReader reader(text);
    Profile profile;
    core::read_record(reader, kForm, core::RecordFaults::at(reader), [&](std::size_t index) {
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
        // With six members in kForm, index 5 (encrypted_private_key) is the one left for this
        // branch.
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
