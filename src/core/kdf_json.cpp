#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/base64_member.hpp"
#include "core/kdf.hpp"

namespace corvellan::core {
namespace {

constexpr std::array<std::string_view, 4> kMembers = {"m_cost_kib", "t_cost", "p_cost", "salt"};
constexpr std::string_view kRecord = "struct KdfParams";

std::string missing(std::string_view name) {
  return "missing field `" + std::string(name) + "`";
}

std::string too_short(std::size_t found) {
  return "invalid length " + std::to_string(found) + ", expected " + std::string(kRecord) +
         " with 4 elements";
}

// The message for a number that is not an unsigned 32-bit integer, or nothing.
std::optional<std::string> u32_fault(const JsonValue& value) {
  if (value.to_u32()) {
    return std::nullopt;
  }
  if (value.is_integer()) {
    return "invalid value: " + describe_found(value) + ", expected u32";
  }
  return "invalid type: " + describe_found(value) + ", expected u32";
}

// Fields as they are read, before the missing ones are reported.
struct Partial {
  std::optional<std::uint32_t> counts[3];
  std::optional<Bytes> salt;

  KdfParams finish(const auto& fail) {
    for (std::size_t i = 0; i < 3; ++i) {
      if (!counts[i]) {
        fail(missing(kMembers[i]));
      }
    }
    if (!salt) {
      fail(missing(kMembers[3]));
    }
    return KdfParams{*counts[0], *counts[1], *counts[2], std::move(*salt)};
  }
};

std::optional<std::size_t> member_index(std::string_view name) {
  for (std::size_t i = 0; i < kMembers.size(); ++i) {
    if (kMembers[i] == name) {
      return i;
    }
  }
  return std::nullopt;
}

void read_value_field(Partial& partial, std::size_t index, const JsonValue& value) {
  if (index == 3) {
    partial.salt = deserialize_base64(value);
    return;
  }
  if (auto fault = u32_fault(value)) {
    throw JsonError(*fault);
  }
  partial.counts[index] = *value.to_u32();
}

void read_text_field(Partial& partial, std::size_t index, JsonReader& reader) {
  if (index == 3) {
    if (reader.peek() != JsonToken::String) {
      reader.fail_invalid_type("a string");
    }
    partial.salt = deserialize_base64(reader);
    return;
  }
  if (reader.peek() != JsonToken::Number) {
    reader.fail_invalid_type("u32");
  }
  const JsonValue number = reader.read_number();
  if (auto fault = u32_fault(number)) {
    throw reader.error(*fault);
  }
  partial.counts[index] = *number.to_u32();
}

}  // namespace

KdfParams read_kdf_params(const JsonValue& value) {
  Partial partial;
  const auto fail = [](std::string message) { throw JsonError(std::move(message)); };
  if (value.is_object()) {
    for (const JsonMember& member : value.as_object()) {
      if (auto index = member_index(member.name)) {
        read_value_field(partial, *index, member.value);
      }
    }
    return partial.finish(fail);
  }
  if (value.is_array()) {
    const JsonValue::Array& elements = value.as_array();
    for (std::size_t i = 0; i < elements.size() && i < kMembers.size(); ++i) {
      read_value_field(partial, i, elements[i]);
    }
    if (elements.size() < kMembers.size()) {
      fail(too_short(elements.size()));
    }
    if (elements.size() > kMembers.size()) {
      fail("invalid length " + std::to_string(elements.size()) +
           ", expected fewer elements in array");
    }
    return partial.finish(fail);
  }
  throw JsonError("invalid type: " + describe_found(value) + ", expected " + std::string(kRecord));
}

KdfParams read_kdf_params(JsonReader& reader) {
  Partial partial;
  const auto fail = [&reader](std::string message) { throw reader.error(std::move(message)); };
  switch (reader.peek()) {
    case JsonToken::Object: {
      reader.begin_object();
      std::array<bool, 4> seen{};
      std::string name;
      while (reader.next_member(name)) {
        const auto index = member_index(name);
        if (!index) {
          reader.skip_value();
          continue;
        }
        if (seen[*index]) {
          fail("duplicate field `" + name + "`");
        }
        seen[*index] = true;
        read_text_field(partial, *index, reader);
      }
      return partial.finish(fail);
    }
    case JsonToken::Array: {
      reader.begin_array();
      for (std::size_t i = 0; i < kMembers.size(); ++i) {
        if (!reader.next_element()) {
          fail(too_short(i));
        }
        read_text_field(partial, i, reader);
      }
      if (reader.next_element()) {
        fail("trailing characters");
      }
      return partial.finish(fail);
    }
    default:
      reader.fail_invalid_type(kRecord);
  }
}

void write_kdf_params(JsonWriter& writer, const KdfParams& params) {
  writer.begin_object();
  writer.key("m_cost_kib");
  writer.number(std::uint64_t{params.m_cost_kib});
  writer.key("t_cost");
  writer.number(std::uint64_t{params.t_cost});
  writer.key("p_cost");
  writer.number(std::uint64_t{params.p_cost});
  writer.key("salt");
  serialize_base64(writer, params.salt);
  writer.end_object();
}

JsonValue kdf_params_to_value(const KdfParams& params) {
  JsonValue out = JsonValue::object();
  out.set("m_cost_kib", JsonValue(params.m_cost_kib));
  out.set("t_cost", JsonValue(params.t_cost));
  out.set("p_cost", JsonValue(params.p_cost));
  out.set("salt", serialize_base64(params.salt));
  return out;
}

}  // namespace corvellan::core
