#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.hpp"

namespace corvellan::client {

// The encodings of the WHATWG Encoding Standard, by their canonical names.
enum class Encoding {
  Utf8,
  Ibm866,
  Iso8859_2,
  Iso8859_3,
  Iso8859_4,
  Iso8859_5,
  Iso8859_6,
  Iso8859_7,
  Iso8859_8,
  Iso8859_8I,
  Iso8859_10,
  Iso8859_13,
  Iso8859_14,
  Iso8859_15,
  Iso8859_16,
  Koi8R,
  Koi8U,
  Macintosh,
  Windows874,
  Windows1250,
  Windows1251,
  Windows1252,
  Windows1253,
  Windows1254,
  Windows1255,
  Windows1256,
  Windows1257,
  Windows1258,
  XMacCyrillic,
  Gbk,
  Gb18030,
  Big5,
  EucJp,
  Iso2022Jp,
  ShiftJis,
  EucKr,
  Replacement,
  Utf16Be,
  Utf16Le,
  XUserDefined,
};

// Decodes bytes of one encoding to UTF-8, undecodable bytes as U+FFFD. No BOM handling.
std::string decode(Encoding encoding, core::ByteView bytes);

// A reply body as text: a byte-order mark first (removed), else the content
// type's charset, else UTF-8. Well-formed UTF-8 keeps the body's buffer.
std::string decode_body(std::string body, std::optional<std::string_view> content_type);

}  // namespace corvellan::client
