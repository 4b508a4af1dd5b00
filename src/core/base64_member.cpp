/*
 * Carries byte values into and out of JSON as Base64 strings, turning a Base64Error into the JSON
 * layer's error.
 */
#include "core/base64_member.hpp"

#include "core/base64.hpp"

namespace corvellan::core {

JsonValue serialize_base64(ByteView bytes) {
  return JsonValue(base64_encode(bytes));
}

void serialize_base64(JsonWriter& writer, ByteView bytes) {
  writer.string(base64_encode(bytes));
}

Bytes deserialize_base64(const JsonValue& value) {
  if (!value.is_string()) {
    throw JsonError(invalid_type_message(describe_found(value), "a string"));
  }
  try {
    return base64_decode(value.as_string());
  } catch (const Base64Error& e) {
    // The Base64 message becomes the JsonError text unchanged.
    throw JsonError(e.what());
  }
}

Bytes deserialize_base64(JsonReader& reader) {
  std::string text = reader.read_string();
  try {
    return base64_decode(text);
  } catch (const Base64Error& e) {
    // reader.error ties the same message to the reader's position.
    throw reader.error(e.what());
  }
}

}  // namespace corvellan::core
