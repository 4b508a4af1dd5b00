/*
 * Turns a response body into UTF-8 text with the WHATWG Encoding Standard's decoders. decode_body
 * takes the encoding from a byte order mark, otherwise from the content type's charset, and falls
 * back to UTF-8. decode routes each Encoding to one decoder: UTF-8 and UTF-16 handled here, a few
 * single-byte tables kept here, ICU converters for the other single-byte code pages patched per
 * byte, ICU's gb18030 converter with corrections, and legacy_decoders for the other multi-byte
 * encodings. Missing ICU support ends the process through core::fatal.
 */
#include "client/encoding.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "client/content_type.hpp"
#include "client/encoding_labels.hpp"
#include "client/legacy_decoders.hpp"
#include "core/fatal.hpp"
#include "core/utf8.hpp"

namespace corvellan::client {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Ties each Encoding to its ICU converter name, or to none.
struct EncodingInfo {
  Encoding encoding;
  // ICU's converter for the encoding; empty where our own decoder serves.
  const char* converter;
};

// One row per Encoding, in its order. The converter names are ICU's canonical ones, so no
// alias can resolve differently between ICU versions.
constexpr std::array<EncodingInfo, 40> kEncodings = {{
    {Encoding::Utf8, ""},
    {Encoding::Ibm866, "ibm-866_P100-1995"},
    {Encoding::Iso8859_2, "ibm-912_P100-1995"},
    {Encoding::Iso8859_3, "ibm-913_P100-2000"},
    {Encoding::Iso8859_4, "ibm-914_P100-1995"},
    {Encoding::Iso8859_5, "ibm-915_P100-1995"},
    {Encoding::Iso8859_6, "ibm-1089_P100-1995"},
    {Encoding::Iso8859_7, "ibm-9005_X110-2007"},
    {Encoding::Iso8859_8, "ibm-5012_P100-1999"},
    // Differs from ISO-8859-8 only in how text is laid out, not in its bytes.
    {Encoding::Iso8859_8I, "ibm-5012_P100-1999"},
    {Encoding::Iso8859_10, "iso-8859_10-1998"},
    {Encoding::Iso8859_13, "ibm-921_P100-1995"},
    {Encoding::Iso8859_14, "iso-8859_14-1998"},
    {Encoding::Iso8859_15, "ibm-923_P100-1998"},
    // Debian's ICU data lacks this one; a table of our own serves.
    {Encoding::Iso8859_16, ""},
    {Encoding::Koi8R, "ibm-878_P100-1996"},
    {Encoding::Koi8U, "ibm-1168_P100-2002"},
    {Encoding::Macintosh, "macos-0_2-10.2"},
    {Encoding::Windows874, "windows-874-2000"},
    {Encoding::Windows1250, "ibm-5346_P100-1998"},
    {Encoding::Windows1251, "ibm-5347_P100-1998"},
    // ICU leaves five bytes of it unmapped that WHATWG maps to C1 controls.
    {Encoding::Windows1252, ""},
    {Encoding::Windows1253, "ibm-5349_P100-1998"},
    {Encoding::Windows1254, "ibm-5350_P100-1998"},
    {Encoding::Windows1255, "ibm-9447_P100-2002"},
    {Encoding::Windows1256, "ibm-9448_X100-2005"},
    {Encoding::Windows1257, "ibm-9449_P100-2002"},
    {Encoding::Windows1258, "ibm-5354_P100-1998"},
    {Encoding::XMacCyrillic, "macos-7_3-10.2"},
    // WHATWG decodes GBK with the gb18030 decoder.
    {Encoding::Gbk, ""},
    {Encoding::Gb18030, ""},
    // WHATWG's own decoders, which read ICU's tables themselves (legacy_decoders).
    {Encoding::Big5, ""},
    {Encoding::EucJp, ""},
    {Encoding::Iso2022Jp, ""},
    {Encoding::ShiftJis, ""},
    {Encoding::EucKr, ""},
    {Encoding::Replacement, ""},
    {Encoding::Utf16Be, ""},
    {Encoding::Utf16Le, ""},
    {Encoding::XUserDefined, ""},
}};

// Checks that row i holds the Encoding whose value is i, so info can index the array directly.
constexpr bool rows_follow_the_enum() {
  for (std::size_t i = 0; i < kEncodings.size(); ++i) {
    if (kEncodings[i].encoding != static_cast<Encoding>(i)) {
      return false;
    }
  }
  return true;
}
// Reordering either the enum or the table breaks the build instead of silently pairing the wrong
// converter.
static_assert(rows_follow_the_enum(), "kEncodings is indexed by Encoding");

const EncodingInfo& info(Encoding encoding) {
  // Indexed by the enum's numeric value, which the static_assert above keeps in step with the
  // rows.
  return kEncodings[static_cast<std::size_t>(encoding)];
}

// windows-1252 bytes 0x80 to 0x9F; the rest are their own code points.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// ISO-8859-16 bytes 0xA0 to 0xFF; the rest are their own code points.
constexpr std::array<char16_t, 96> kIso8859_16High = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB,
    0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

bool is_lead_surrogate(char32_t unit) {
  // The UTF-16 lead (high) surrogate range.
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_trail_surrogate(char32_t unit) {
  // The UTF-16 trail (low) surrogate range.
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Code units to UTF-8, a surrogate without its partner as U+FFFD.
class Utf16Sink {
 public:
  explicit Utf16Sink(std::string& out) : out_(out) {}

  // A lead is held until the next unit arrives. Lead 0xD83D followed by trail 0xDE00 gives 0x10000
  // + (0x3D << 10) + 0x200 = U+1F600.
  void unit(char32_t unit) {
    if (lead_ != 0) {
      const char32_t lead = lead_;
      lead_ = 0;
      if (is_trail_surrogate(unit)) {
        core::append_utf8(out_, 0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
        return;
      }
      // The unpaired lead becomes U+FFFD. The current unit then falls through and is handled on
      // its own, so it is not lost.
      core::append_utf8(out_, kReplacement);
    }
    if (is_lead_surrogate(unit)) {
      lead_ = unit;
    } else if (is_trail_surrogate(unit)) {
      core::append_utf8(out_, kReplacement);
    } else {
      core::append_utf8(out_, unit);
    }
  }

  // Returns whether a lead surrogate was still waiting.
  bool finish() {
    // The caller writes the replacement for a waiting lead; the sink only reports it and clears
    // its state.
    const bool pending = lead_ != 0;
    lead_ = 0;
    return pending;
  }

 private:
  std::string& out_;
  char32_t lead_ = 0;
};

// UTF-8 with every ill-formed sequence replaced by U+FFFD.
std::string replace_ill_formed_utf8(core::ByteView bytes) {
  // `needed` and `seen` count continuation bytes. `lower` and `upper` bound the next byte.
  // `code_point` collects payload bits.
  std::string out;
  out.reserve(bytes.size());
  std::size_t needed = 0;
  std::size_t seen = 0;
  char32_t code_point = 0;
  std::uint8_t lower = 0x80;
  std::uint8_t upper = 0xBF;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t b = bytes[i];
    if (needed == 0) {
      ++i;
      // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF can never start a sequence and each become one U+FFFD
      // in the else branch.
      if (b <= 0x7F) {
        out.push_back(static_cast<char>(b));
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        code_point = b & 0x1Fu;
      } else if (b >= 0xE0 && b <= 0xEF) {
        // Narrowing the second byte after E0, ED, F0 or F4 rules out overlong forms, surrogates
        // and values above U+10FFFF.
        lower = b == 0xE0 ? 0xA0 : 0x80;
        upper = b == 0xED ? 0x9F : 0xBF;
        needed = 2;
        code_point = b & 0x0Fu;
      } else if (b >= 0xF0 && b <= 0xF4) {
        lower = b == 0xF0 ? 0x90 : 0x80;
        upper = b == 0xF4 ? 0x8F : 0xBF;
        needed = 3;
        code_point = b & 0x07u;
      } else {
        core::append_utf8(out, kReplacement);
      }
      continue;
    }
    // Example: E0 80 gives two U+FFFD. 0x80 is below E0's lower bound 0xA0, and when retried as a
    // lead it is a stray continuation byte.
    if (b < lower || b > upper) {
      // The byte is not consumed: it starts afresh after the replacement.
      needed = 0;
      seen = 0;
      code_point = 0;
      lower = 0x80;
      upper = 0xBF;
      core::append_utf8(out, kReplacement);
      continue;
    }
    ++i;
    // Only the first continuation byte has narrowed bounds; later ones may be anything from 0x80
    // to 0xBF.
    lower = 0x80;
    upper = 0xBF;
    code_point = (code_point << 6) | (b & 0x3Fu);
    if (++seen == needed) {
      core::append_utf8(out, code_point);
      needed = 0;
      seen = 0;
      code_point = 0;
    }
  }
  // A sequence cut off at the end yields one U+FFFD, so E2 82 at the end gives a single
  // replacement.
  if (needed != 0) {
    core::append_utf8(out, kReplacement);
  }
  return out;
}

std::string decode_utf8(core::ByteView bytes) {
  // Well-formed input decodes to itself: keep the bytes as they are.
  if (core::is_valid_utf8(bytes)) {
    // Copies the bytes unchanged, since valid UTF-8 decodes to itself.
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  return replace_ill_formed_utf8(bytes);
}

// The body after its first `skip` bytes as UTF-8 text. Well-formed text is
// the body itself, so its buffer becomes the text's.
std::string utf8_text(std::string body, std::size_t skip) {
  // `skip` must not exceed the body's size; callers pass 0, or 3 after seeing a three-byte BOM.
  if (!core::is_valid_utf8(std::string_view(body).substr(skip))) {
    return replace_ill_formed_utf8(core::as_bytes(body).subspan(skip));
  }
  // Erasing in place reuses the body's buffer instead of copying it.
  body.erase(0, skip);
  return body;
}

std::string decode_utf16(core::ByteView bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  Utf16Sink sink(out);
  // An odd final byte is left out of the loop; it becomes U+FFFD below.
  const std::size_t whole = bytes.size() - bytes.size() % 2;
  for (std::size_t i = 0; i < whole; i += 2) {
    const char32_t first = bytes[i];
    const char32_t second = bytes[i + 1];
    // The same bytes 0x12 0x34 read as unit 0x1234 in big-endian order and as 0x3412 in
    // little-endian order.
    sink.unit(big_endian ? (first << 8) | second : (second << 8) | first);
  }
  const bool pending = sink.finish();
  // A waiting lead and an odd final byte together still add only one U+FFFD.
  if (pending || whole != bytes.size()) {
    core::append_utf8(out, kReplacement);
  }
  return out;
}

template <std::size_t N>
std::string decode_single_byte(core::ByteView bytes, const std::array<char16_t, N>& high) {
  // The table covers the top N byte values. For N = 96, first_high is 0xA0, so byte 0xA5 reads
  // high[5] and bytes below 0xA0 map to themselves.
  constexpr std::size_t first_high = 256 - N;
  std::string out;
  out.reserve(bytes.size());
  for (const std::uint8_t b : bytes) {
    if (b < first_high) {
      core::append_utf8(out, b);
    } else {
      core::append_utf8(out, high[b - first_high]);
    }
  }
  return out;
}

std::string decode_windows_1252(core::ByteView bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const std::uint8_t b : bytes) {
    // Only 0x80 to 0x9F come from the table; every other byte is the code point with the same
    // value.
    core::append_utf8(out, b >= 0x80 && b <= 0x9F ? kWindows1252High[b - 0x80] : char32_t{b});
  }
  return out;
}

std::string decode_x_user_defined(core::ByteView bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const std::uint8_t b : bytes) {
    // Bytes 0x80 to 0xFF map into the Private Use Area: 0x80 becomes U+F780 and 0xFF becomes
    // U+F7FF.
    core::append_utf8(out, b < 0x80 ? char32_t{b} : char32_t{0xF780} + b - 0x80);
  }
  return out;
}

// What WHATWG decodes a lone byte 0x80 to where ICU finds it undecodable.
constexpr UChar kGb18030Byte80 = 0x20AC;

// WHATWG replaces every undecodable sequence by U+FFFD; ICU's own default
// writes U+001A for some single-byte code pages. `context`, when not null,
// points at what a lone byte 0x80 decodes to instead.
void substitute_replacement(const void* context, UConverterToUnicodeArgs* args,
                            const char* code_units, int32_t length, UConverterCallbackReason reason,
                            UErrorCode* status) {
  // Other callback reasons, such as reset or close, leave the status and output untouched.
  if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) {
    return;
  }
  UChar unit = 0xFFFD;
  // Only a converter opened with a context changes the lone-0x80 case, and only decode_gb18030
  // passes one.
  if (context != nullptr && length == 1 && static_cast<unsigned char>(code_units[0]) == 0x80) {
    unit = *static_cast<const UChar*>(context);
  }
  *status = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &unit, 1, 0, status);
}

struct ConverterClose {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterClose>;

Converter open_converter(const char* name, const UChar* lone_byte_80) {
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(name, &status));
  if (U_FAILURE(status) || !converter) {
    // The converter names come from fixed code, so this fails only when the ICU data in use lacks
    // that converter.
    core::fatal(std::string("ICU has a converter for ") + name);
  }
  status = U_ZERO_ERROR;
  ucnv_setToUCallBack(converter.get(), substitute_replacement, lone_byte_80, nullptr, nullptr,
                      &status);
  if (U_FAILURE(status)) {
    core::fatal("ICU takes a conversion callback");
  }
  return converter;
}

std::string decode_with_icu(const char* converter_name, core::ByteView bytes,
                            const UChar* lone_byte_80 = nullptr) {
  const Converter converter = open_converter(converter_name, lone_byte_80);
  std::string out;
  out.reserve(bytes.size());
  Utf16Sink sink(out);
  const char* source = reinterpret_cast<const char*>(bytes.data());
  const char* const source_end = source + bytes.size();
  // ICU writes at most 1024 units per call. On U_BUFFER_OVERFLOW_ERROR the units written so far
  // are handed to the sink and the call resumes where `source` stopped.
  std::array<UChar, 1024> chunk{};
  for (;;) {
    UChar* target = chunk.data();
    UErrorCode status = U_ZERO_ERROR;
    // The flush argument is true because the whole input is passed at once, so ICU reports a
    // truncated trailing sequence through the callback.
    ucnv_toUnicode(converter.get(), &target, chunk.data() + chunk.size(), &source, source_end,
                   nullptr, true, &status);
    for (const UChar* unit = chunk.data(); unit != target; ++unit) {
      sink.unit(*unit);
    }
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      continue;
    }
    if (U_FAILURE(status)) {
      core::fatal("ICU conversion with a substituting callback does not fail");
    }
    break;
  }
  // A lead surrogate left at the very end becomes U+FFFD.
  if (sink.finish()) {
    core::append_utf8(out, kReplacement);
  }
  return out;
}

// A byte whose WHATWG index entry differs from ICU's table; U+FFFD where the
// index has no entry.
struct ByteOverride {
  // The byte whose decoded value is replaced.
  std::uint8_t byte;
  // What that byte decodes to instead; U+FFFD where the index has no entry.
  char16_t code_point;
};

// WHATWG's KOI8-U is KOI8-RU.
constexpr std::array kKoi8UOverrides = {ByteOverride{0xAE, 0x045E}, ByteOverride{0xBE, 0x040E}};
constexpr std::array kWindows874Overrides = {
    ByteOverride{0xDB, 0xFFFD}, ByteOverride{0xDC, 0xFFFD}, ByteOverride{0xDD, 0xFFFD},
    ByteOverride{0xDE, 0xFFFD}, ByteOverride{0xFC, 0xFFFD}, ByteOverride{0xFD, 0xFFFD},
    ByteOverride{0xFE, 0xFFFD}, ByteOverride{0xFF, 0xFFFD},
};
constexpr std::array kWindows1253Overrides = {ByteOverride{0xAA, 0xFFFD}};
constexpr std::array kWindows1255Overrides = {ByteOverride{0xCA, 0x05BA}};

std::span<const ByteOverride> overrides_of(Encoding encoding) {
  switch (encoding) {
    case Encoding::Koi8U:
      return kKoi8UOverrides;
    case Encoding::Windows874:
      return kWindows874Overrides;
    case Encoding::Windows1253:
      return kWindows1253Overrides;
    case Encoding::Windows1255:
      return kWindows1255Overrides;
    default:
      // Most code pages need no correction and use ICU's table as it is.
      return {};
  }
}

// A single-byte code page: ICU's table of all 256 bytes, corrected where WHATWG differs.
std::string decode_single_byte_with_icu(const char* converter_name, core::ByteView bytes,
                                        std::span<const ByteOverride> overrides) {
  // Decodes all 256 byte values once into a lookup table, then maps the input byte by byte without
  // calling ICU again.
  const Converter converter = open_converter(converter_name, nullptr);
  std::array<char, 256> every_byte{};
  for (std::size_t i = 0; i < every_byte.size(); ++i) {
    every_byte[i] = static_cast<char>(i);
  }
  std::array<UChar, 256> table{};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length =
      ucnv_toUChars(converter.get(), table.data(), 256, every_byte.data(), 256, &status);
  // A length other than 256 would mean some byte decoded to zero units or to two, which this table
  // cannot hold.
  if (U_FAILURE(status) || length != 256) {
    core::fatal("ICU decodes a single-byte code page one unit per byte");
  }
  // Every WHATWG single-byte encoding is ASCII below 0x80; some IBM tables
  // swap 0x1A, 0x1C and 0x7F there.
  for (std::size_t b = 0; b < 0x80; ++b) {
    table[b] = static_cast<UChar>(b);
  }
  for (const ByteOverride& entry : overrides) {
    // Applied after the ASCII reset above, so an override would win even below 0x80.
    table[entry.byte] = entry.code_point;
  }
  std::string out;
  out.reserve(bytes.size());
  for (const std::uint8_t b : bytes) {
    // Entries the callback filled with U+FFFD produce replacements here as well.
    core::append_utf8(out, table[b]);
  }
  return out;
}

// ICU's gb18030 table gives A3 A0, and nothing else, as U+E5E5, where
// WHATWG's index has U+3000.
std::string decode_gb18030(core::ByteView bytes) {
  // Decoding a lone byte 0x80 through the context pointer gives WHATWG's result for it.
  std::string text = decode_with_icu("gb18030", bytes, &kGb18030Byte80);
  constexpr std::string_view kIcuA3A0 = "\uE5E5";
  constexpr std::string_view kWhatwgA3A0 = "\u3000";
  // Both strings are three bytes in UTF-8, so the replacement keeps the text's length and the
  // search resumes right after the inserted text.
  for (std::size_t at = text.find(kIcuA3A0); at != std::string::npos;
       at = text.find(kIcuA3A0, at + kWhatwgA3A0.size())) {
    text.replace(at, kIcuA3A0.size(), kWhatwgA3A0);
  }
  return text;
}

std::string to_utf8(std::u32string_view code_points) {
  std::string out;
  // Reserves one byte per code point as a lower bound; multi-byte characters grow the buffer
  // further.
  out.reserve(code_points.size());
  for (const char32_t c : code_points) {
    core::append_utf8(out, c);
  }
  return out;
}

bool starts_with(core::ByteView bytes, std::initializer_list<std::uint8_t> prefix) {
  // An input shorter than the prefix cannot match, which also keeps the loop within bounds.
  if (bytes.size() < prefix.size()) {
    return false;
  }
  std::size_t i = 0;
  for (const std::uint8_t b : prefix) {
    if (bytes[i++] != b) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string decode(Encoding encoding, core::ByteView bytes) {
  switch (encoding) {
    case Encoding::Utf8:
      return decode_utf8(bytes);
    case Encoding::Utf16Be:
      return decode_utf16(bytes, true);
    case Encoding::Utf16Le:
      return decode_utf16(bytes, false);
    case Encoding::Windows1252:
      return decode_windows_1252(bytes);
    case Encoding::Iso8859_16:
      return decode_single_byte(bytes, kIso8859_16High);
    case Encoding::XUserDefined:
      return decode_x_user_defined(bytes);
    case Encoding::Gbk:
    case Encoding::Gb18030:
      return decode_gb18030(bytes);
    case Encoding::Iso2022Jp:
      return to_utf8(decode_iso_2022_jp(bytes));
    case Encoding::Big5:
      return to_utf8(decode_big5(bytes));
    case Encoding::EucJp:
      return to_utf8(decode_euc_jp(bytes));
    case Encoding::EucKr:
      return to_utf8(decode_euc_kr(bytes));
    case Encoding::ShiftJis:
      return to_utf8(decode_shift_jis(bytes));
    case Encoding::Replacement: {
      // The whole input is one error.
      std::string out;
      // Any non-empty input becomes exactly one U+FFFD, and empty input stays empty.
      if (!bytes.empty()) {
        core::append_utf8(out, kReplacement);
      }
      return out;
    }
    default:
      // Every Encoding whose row names no ICU converter has its own case above, so this branch
      // only sees rows that name one.
      return decode_single_byte_with_icu(info(encoding).converter, bytes, overrides_of(encoding));
  }
}

std::string decode_body(std::string body, std::optional<std::string_view> content_type) {
  const core::ByteView bytes = core::as_bytes(body);
  // A byte order mark overrides any charset in the content type, and the mark itself is dropped.
  if (starts_with(bytes, {0xEF, 0xBB, 0xBF})) {
    return utf8_text(std::move(body), 3);
  }
  if (starts_with(bytes, {0xFE, 0xFF})) {
    return decode(Encoding::Utf16Be, bytes.subspan(2));
  }
  if (starts_with(bytes, {0xFF, 0xFE})) {
    return decode(Encoding::Utf16Le, bytes.subspan(2));
  }
  Encoding encoding = Encoding::Utf8;
  if (content_type) {
    if (const std::optional<std::string> charset = charset_parameter(*content_type)) {
      // An unknown label, or a charset with no label match, falls back to UTF-8.
      encoding = encoding_for_label(*charset).value_or(Encoding::Utf8);
    }
  }
  if (encoding == Encoding::Utf8) {
    // The UTF-8 path hands over `body` itself, so well-formed text reuses its buffer.
    return utf8_text(std::move(body), 0);
  }
  // `bytes` still views `body`, which has not been moved on this path.
  return decode(encoding, bytes);
}

}  // namespace corvellan::client
