/*
 * Reads and writes KdfParams as JSON, either from a parsed JsonValue or straight from a
 * JsonReader. Both readers go through read_record with one RecordForm, whose member order gives
 * each callback its index. Indexes 0 to 2 land in the count fields through count, and index 3 is
 * decoded from Base64 into the salt. Every count passes through u32_fault, so the two readers
 * report out-of-range and wrong-type numbers with the same texts.
 */
#include <optional>
#include <string>
#include <string_view>

#include "core/base64_member.hpp"
#include "core/kdf.hpp"
#include "core/record_reader.hpp"

namespace corvellan::core {
namespace {

constexpr RecordMember kMembers[] = {{"m_cost_kib"}, {"t_cost"}, {"p_cost"}, {"salt"}};
constexpr RecordForm kForm{"struct KdfParams", kMembers, 4};
// Index of "salt" in kMembers; the other indexes must stay in step with the switch in count.
constexpr std::size_t kSalt = 3;

// The count member `index` (any but the salt).
std::uint32_t& count(KdfParams& params, std::size_t index) {
  switch (index) {
    case 0:
      return params.m_cost_kib;
    case 1:
      return params.t_cost;
    default:
      // Index 2, and any index beyond it, lands in p_cost; both readers handle kSalt before
      // calling this.
      return params.p_cost;
  }
}

// The message for a number that is not an unsigned 32-bit integer, or nothing.
std::optional<std::string> u32_fault(const JsonValue& value) {
  if (value.to_u32()) {
    return std::nullopt;
  }
  // An integer that fails to_u32, such as -1 or 4294967296, is out of range; any other value is
  // reported as the wrong type.
  if (value.is_integer()) {
    return "invalid value: " + describe_found(value) + ", expected u32";
  }
  return invalid_type_message(describe_found(value), "u32");
}

}  // namespace

KdfParams read_kdf_params(const JsonValue& value) {
  KdfParams params;
  read_record(value, kForm, [&params](std::size_t index, const JsonValue& member) {
    if (index == kSalt) {
      params.salt = deserialize_base64(member);
      return;
    }
    if (auto fault = u32_fault(member)) {
      throw JsonError(*fault);
    }
    count(params, index) = *member.to_u32();
  });
  return params;
}

KdfParams read_kdf_params(JsonReader& reader) {
  KdfParams params;
  read_record(reader, kForm, RecordFaults::at(reader), [&](std::size_t index) {
    if (index == kSalt) {
      // The token type is checked before reading, so a non-string is reported at the reader's
      // position as a wrong type.
      if (reader.peek() != JsonToken::String) {
        reader.fail_invalid_type("a string");
      }
      params.salt = deserialize_base64(reader);
      return;
    }
    if (reader.peek() != JsonToken::Number) {
      reader.fail_invalid_type("u32");
    }
    // Read as a JsonValue first so that u32_fault can give the same texts as the JsonValue reader.
    const JsonValue number = reader.read_number();
    if (auto fault = u32_fault(number)) {
      throw reader.error(*fault);
    }
    count(params, index) = *number.to_u32();
  });
  return params;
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
  // Unlike write_kdf_params, the order of these set calls does not decide the written order.
  out.set("m_cost_kib", JsonValue(params.m_cost_kib));
  out.set("t_cost", JsonValue(params.t_cost));
  out.set("p_cost", JsonValue(params.p_cost));
  out.set("salt", serialize_base64(params.salt));
  return out;
}

}  // namespace corvellan::core
