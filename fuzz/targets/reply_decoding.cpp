// Reply decoding. The input is a content-type line, then the body. Whatever
// the bytes and the charset, the text is valid UTF-8; an ASCII body reads as
// itself in every encoding built on ASCII. Besides the content type's
// decoder, one more runs on the body, chosen by its length.

#include "client/content_type.hpp"
#include "client/encoding.hpp"
#include "client/encoding_labels.hpp"
#include "core/crypto.hpp"
#include "fuzz_support.hpp"

using namespace corvellan;

namespace {

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      return false;
    }
  }
  return true;
}

// UTF-16 reads pairs of bytes, replacement reads nothing, and ISO-2022-JP
// takes ESC, SO and SI as switches.
bool is_ascii_based(client::Encoding encoding) {
  using E = client::Encoding;
  return encoding != E::Utf16Be && encoding != E::Utf16Le && encoding != E::Replacement &&
         encoding != E::Iso2022Jp;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [content_type, body_text] = fuzz::split_line(fuzz::text_of(data, size));
  const core::ByteView body = core::as_bytes(body_text);
  const std::string text = client::decode_body(std::string(body_text), content_type);
  fuzz::require(fuzz::is_valid_utf8(text), "a decoded reply is valid UTF-8");
  if (const std::optional<std::string> charset = client::charset_parameter(content_type)) {
    const std::optional<client::Encoding> named = client::encoding_for_label(*charset);
    const bool has_bom = body_text.starts_with("\xEF\xBB\xBF") ||
                         body_text.starts_with("\xFE\xFF") || body_text.starts_with("\xFF\xFE");
    if (named && is_ascii_based(*named) && is_ascii(body_text) && !has_bom) {
      fuzz::require(text == body_text, "an ASCII reply reads as itself");
    }
  }
  // One decoder straight, chosen by the body's length, so each input stays cheap.
  constexpr std::size_t kEncodings = static_cast<std::size_t>(client::Encoding::XUserDefined) + 1;
  const auto encoding = static_cast<client::Encoding>(body.size() % kEncodings);
  const std::string decoded = client::decode(encoding, body);
  fuzz::require(fuzz::is_valid_utf8(decoded), "every decoder gives valid UTF-8");
  if (is_ascii_based(encoding) && is_ascii(body_text)) {
    fuzz::require(decoded == body_text, "every ASCII byte decodes to itself");
  }
  return 0;
}
