#pragma once

#include "core/bytes.hpp"
#include "core/json.hpp"

namespace corvellan::core {

// Byte members of JSON records travel as standard Base64 text with padding.
JsonValue serialize_base64(ByteView bytes);
void serialize_base64(JsonWriter& writer, ByteView bytes);

// A JSON string holding canonical standard Base64. Anything else fails with
// "invalid type: {found}, expected a string" or the Base64 message; from a
// parsed value with line 0, from JSON text at the reader's position.
Bytes deserialize_base64(const JsonValue& value);
Bytes deserialize_base64(JsonReader& reader);

}  // namespace corvellan::core
