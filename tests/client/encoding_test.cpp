/*
 * Tests text decoding for HTTP bodies. encoding_for_label maps charset labels to an Encoding, and
 * charset_parameter pulls the charset out of a Content-Type value. decode turns bytes in a given
 * Encoding into UTF-8. decode_body chooses the encoding by byte order mark first, then charset
 * label, then UTF-8. Expected results follow the WHATWG Encoding Standard's decoders, including
 * where they differ from ICU's converters, and malformed input becomes U+FFFD.
 */
#include "client/encoding.hpp"
#include "client/content_type.hpp"
#include "client/encoding_labels.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvellan::client {
namespace {

// Copies the characters byte for byte, so embedded NULs in a view built with the sv suffix are
// kept.
core::Bytes bytes_of(std::string_view text) {
  return core::Bytes(text.begin(), text.end());
}

// Runs decode on raw text and returns the UTF-8 result as a std::string, the form every
// expectation below is written in.
std::string decode_text(Encoding encoding, std::string_view raw) {
  const core::Bytes bytes = bytes_of(raw);
  return decode(encoding, bytes);
}

TEST(EncodingLabelTest, LabelsFollowTheGetAnEncodingRule) {
  // Labels are trimmed of ASCII whitespace (space, tab, LF, FF, CR) at both ends and compared
  // without case. Inner spaces, a leading non-breaking space and partial names are not labels.
  // Several labels share one Encoding; latin1, us-ascii and iso-8859-1 all give Windows1252.
  const std::vector<std::pair<std::string_view, std::optional<Encoding>>> cases = {
      {"utf-8", Encoding::Utf8},
      {" \t\n\f\rUTF8\r\n", Encoding::Utf8},
      {"unicode-1-1-utf-8", Encoding::Utf8},
      {"Latin1", Encoding::Windows1252},
      {"US-ASCII", Encoding::Windows1252},
      {"iso-8859-1", Encoding::Windows1252},
      {"iso-8859-9", Encoding::Windows1254},
      {"iso-8859-11", Encoding::Windows874},
      {"utf-16", Encoding::Utf16Le},
      {"ucs-2", Encoding::Utf16Le},
      {"unicodefffe", Encoding::Utf16Be},
      {"utf-16be", Encoding::Utf16Be},
      {"gb2312", Encoding::Gbk},
      {"gb18030", Encoding::Gb18030},
      {"big5-hkscs", Encoding::Big5},
      {"windows-31j", Encoding::ShiftJis},
      {"ks_c_5601-1987", Encoding::EucKr},
      {"iso-2022-kr", Encoding::Replacement},
      {"hz-gb-2312", Encoding::Replacement},
      {"logical", Encoding::Iso8859_8I},
      {"x-mac-ukrainian", Encoding::XMacCyrillic},
      {"koi8-ru", Encoding::Koi8U},
      {"x-user-defined", Encoding::XUserDefined},
      // Not labels: unknown names, inner white space, non-ASCII white space, prefixes.
      {"utf-7", std::nullopt},
      {"utf-32", std::nullopt},
      {"utf 8", std::nullopt},
      {"\xC2\xA0utf-8", std::nullopt},
      {"utf-", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [label, expected] : cases) {
    EXPECT_EQ(encoding_for_label(label), expected) << "label '" << label << "'";
  }
}

TEST(EncodingLabelTest, EveryEncodingDecodesAscii) {
  // Also proves that every ICU converter named in the table exists here.
  for (int i = 0; i <= static_cast<int>(Encoding::XUserDefined); ++i) {
    // The cast walks enumerators 0 through XUserDefined, so it reaches every encoding only while
    // they are numbered from zero without gaps and XUserDefined is the last.
    const auto encoding = static_cast<Encoding>(i);
    const std::string text = decode_text(encoding, "ab");
    // The replacement encoding turns any nonempty input into a single U+FFFD.
    if (encoding == Encoding::Replacement) {
      EXPECT_EQ(text, "\uFFFD");
    } else if (encoding == Encoding::Utf16Be) {
      EXPECT_EQ(text, "\u6162");
    } else if (encoding == Encoding::Utf16Le) {
      EXPECT_EQ(text, "\u6261");
    } else {
      EXPECT_EQ(text, "ab") << "encoding #" << static_cast<int>(encoding);
    }
  }
}

TEST(CharsetParameterTest, ContentTypes) {
  // Parameter names match without case, quoted values lose their quotes and backslash escapes, and
  // empty parameters are skipped. The first charset wins when it repeats. Any of these gives no
  // charset: a malformed type/subtype, an empty or unterminated value, a missing semicolon, or any
  // byte outside printable ASCII.
  const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases = {
      {"application/json; charset=utf-16", "utf-16"},
      {"application/json;charset=windows-1252", "windows-1252"},
      {"text/plain; CharSet=\"latin1\"", "latin1"},
      {"text/plain; charset=\"a\\\"b\"", "a\"b"},
      {"text/plain;\tformat=flowed; charset=koi8-r", "koi8-r"},
      {"text/plain; charset=utf-8; charset=latin1", "utf-8"},
      {"text/plain;; charset=latin1;", "latin1"},
      {"application/json", std::nullopt},
      // Not a media type, or not printable ASCII: no charset at all.
      {"charset=latin1", std::nullopt},
      {"text/; charset=latin1", std::nullopt},
      {"text / plain; charset=latin1", std::nullopt},
      {"text/plain; charset", std::nullopt},
      {"text/plain; charset=", std::nullopt},
      {"text/plain; charset=\"latin1", std::nullopt},
      {"text/plain charset=latin1", std::nullopt},
      {"text/plain; charset=latin1\x01", std::nullopt},
      {"text/plain; charset=latin1; x=\xC3\xA9", std::nullopt},
  };
  for (const auto& [content_type, expected] : cases) {
    EXPECT_EQ(charset_parameter(content_type), expected) << "content type '" << content_type << "'";
  }
}

TEST(DecodeTest, Utf8ReplacesMaximalSubparts) {
  // Errors follow the maximal-subpart rule. A truncated but valid prefix such as E2 82 is one
  // U+FFFD. When a byte cannot continue its lead, each byte is replaced separately: C0 AF and E0
  // 80 80 are overlong, ED A0 80 an encoded surrogate, and F4 90 80 80 lies past U+10FFFF.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"plain \xC3\xA9 \xF0\x9F\x98\x80", "plain \u00E9 \U0001F600"},
      {"\xFF", "\uFFFD"},
      {"\xE2\x82"
       "A",
       "\uFFFDA"},
      {"\xF0\x9F\x98", "\uFFFD"},
      {"\xC0\xAF", "\uFFFD\uFFFD"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xE0\x80\x80", "\uFFFD\uFFFD\uFFFD"},
      {"a\x80"
       "b",
       "a\uFFFDb"},
  };
  for (const auto& [raw, expected] : cases) {
    EXPECT_EQ(decode_text(Encoding::Utf8, raw), expected);
  }
}

// Well-formed text is kept as it is and broken text decoded byte by byte:
// both give the same text wherever the sequence stands.
TEST(DecodeTest, Utf8ResultDoesNotDependOnWhereTheSequenceStands) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"\xC3\xA9", "\u00E9"},
      {"\xF0\x9F\x98\x80", "\U0001F600"},
      {"\xE2\x82"
       "A",
       "\uFFFDA"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xFF", "\uFFFD"},
  };
  for (const auto& [raw, expected] : cases) {
    // Offsets 0 through 40 place the sequence at every position within a run of ASCII. The two
    // checks put it both before more text and at the very end.
    for (std::size_t before = 0; before <= 40; ++before) {
      const std::string padding(before, 'a');
      EXPECT_EQ(decode_text(Encoding::Utf8, padding + std::string(raw) + "bc"),
                padding + std::string(expected) + "bc")
          << before;
      EXPECT_EQ(decode_text(Encoding::Utf8, padding + std::string(raw)),
                padding + std::string(expected))
          << before;
    }
  }
}

TEST(DecodeTest, Utf16PairsAndLoneSurrogates) {
  using namespace std::string_view_literals;
  EXPECT_EQ(decode_text(Encoding::Utf16Le, "h\0i\0"sv), "hi");
  // The pair D83D, DE00 combines as 0x10000 + (0xD83D - 0xD800) * 0x400 + (0xDE00 - 0xDC00) =
  // 0x1F600.
  EXPECT_EQ(decode_text(Encoding::Utf16Be, "\xD8\x3D\xDE\x00"sv), "\U0001F600");
  EXPECT_EQ(decode_text(Encoding::Utf16Le, "\x3D\xD8\x00\xDE"sv), "\U0001F600");
  // A lead surrogate not followed by a trail: the next unit is still read.
  EXPECT_EQ(decode_text(Encoding::Utf16Be, "\xD8\x3D\x00\x41"sv), "\uFFFDA");
  // A trail surrogate with no lead before it is also one U+FFFD, and decoding resumes at the next
  // unit.
  EXPECT_EQ(decode_text(Encoding::Utf16Be, "\xDE\x00\x00\x41"sv), "\uFFFDA");
  // An odd byte or a lead surrogate at the end is one replacement.
  EXPECT_EQ(decode_text(Encoding::Utf16Be, "\x00\x41\x00"sv), "A\uFFFD");
  EXPECT_EQ(decode_text(Encoding::Utf16Be, "\xD8\x3D"sv), "\uFFFD");
  // A lead surrogate followed by a dangling odd byte still yields one U+FFFD, not two.
  EXPECT_EQ(decode_text(Encoding::Utf16Be, "\xD8\x3D\x00"sv), "\uFFFD");
}

TEST(DecodeTest, LegacyEncodings) {
  // Our own windows-1252 maps the five bytes that ICU leaves out.
  EXPECT_EQ(decode_text(Encoding::Windows1252, "\x80\x81\x8D\x9F\xE9"),
            "\u20AC\u0081\u008D\u0178\u00E9");
  EXPECT_EQ(decode_text(Encoding::Iso8859_16, "\xA4\xAA\xFE\x80"), "\u20AC\u0218\u021B\u0080");
  // x-user-defined maps each byte 0x80 through 0xFF to U+F780 + (byte - 0x80), so 80 gives U+F780
  // and FF gives U+F7FF, while ASCII stays as is.
  EXPECT_EQ(decode_text(Encoding::XUserDefined, "a\x80\xFF"), "a\uF780\uF7FF");
  EXPECT_EQ(decode_text(Encoding::Replacement, ""), "");
  EXPECT_EQ(decode_text(Encoding::Koi8R, "\xC1"), "\u0430");
  EXPECT_EQ(decode_text(Encoding::ShiftJis, "\x82\xA0"), "\u3042");
  // The four-byte form 81 30 81 30 is accepted under the GBK label too, decoding as gb18030 would.
  EXPECT_EQ(decode_text(Encoding::Gbk, "\x81\x30\x81\x30"), "\u0080");
  // ESC $ B switches to JIS X 0208, where the pair 24 22 is U+3042. ESC ( B returns to ASCII and
  // adds nothing to the output.
  EXPECT_EQ(decode_text(Encoding::Iso2022Jp, "\x1B$B$\"\x1B(B"), "\u3042");
  // A byte the code page leaves unassigned is U+FFFD.
  EXPECT_EQ(decode_text(Encoding::Windows1253,
                        "a\xD2"
                        "b"),
            "a\uFFFDb");
}

// Bytes where ICU's converters and the WHATWG decoders part ways.
TEST(DecodeTest, LegacyEncodingsFollowWhatwgWhereIcuDiffers) {
  // A lone 0x80 is the euro sign in gb18030 and GBK, and U+0080 in Shift_JIS.
  EXPECT_EQ(decode_text(Encoding::Gb18030,
                        "a\x80"
                        "b"),
            "a\u20ACb");
  EXPECT_EQ(decode_text(Encoding::Gbk, "\x80"), "\u20AC");
  EXPECT_EQ(decode_text(Encoding::Gb18030, "\xFF"), "\uFFFD");
  // 0x80 passes through as U+0080, while A0 is not a Shift_JIS lead byte, so only it is replaced.
  EXPECT_EQ(decode_text(Encoding::ShiftJis, "\x80\xA0"), "\u0080\uFFFD");
  // KOI8-U is KOI8-RU: two Belarusian letters where KOI8-U has box drawing.
  EXPECT_EQ(decode_text(Encoding::Koi8U, "\xAE\xBE\xA4\xC1"), "\u045E\u040E\u0454\u0430");
  // windows-874 leaves nine bytes undecodable that ICU maps to private use.
  EXPECT_EQ(decode_text(Encoding::Windows874, "\x80\xDA\xDB\xDE\xDF\xFB\xFC\xFF"),
            "\u20AC\u0E3A\uFFFD\uFFFD\u0E3F\u0E5B\uFFFD\uFFFD");
  EXPECT_EQ(decode_text(Encoding::Windows1255, "\xC9\xCA\xCB\xFD"), "\u05B9\u05BA\u05BB\u200E");
}

// Every encoding but UTF-16, replacement and ISO-2022-JP (whose escape and
// shift bytes are framing) reads the 128 ASCII bytes as themselves.
TEST(DecodeTest, EveryAsciiByteDecodesToItself) {
  // All 128 ASCII bytes, NUL and the controls included, in one string.
  std::string ascii;
  for (int b = 0; b < 0x80; ++b) {
    ascii.push_back(static_cast<char>(b));
  }
  // Same walk over the enumerators as in EveryEncodingDecodesAscii, with the same requirement on
  // their numbering.
  for (int e = 0; e <= static_cast<int>(Encoding::XUserDefined); ++e) {
    const auto encoding = static_cast<Encoding>(e);
    if (encoding == Encoding::Utf16Be || encoding == Encoding::Utf16Le ||
        encoding == Encoding::Replacement || encoding == Encoding::Iso2022Jp) {
      continue;
    }
    EXPECT_EQ(decode_text(encoding, ascii), ascii) << "encoding #" << static_cast<int>(encoding);
  }
  // A JSON reply holding a DEL character still reads as JSON.
  const std::string json = "{\"a\":\"\x1A\x1C\x7F\"}";
  for (const char* charset : {"ibm866", "shift_jis"}) {
    // decode_body reaches each encoding through the charset parameter and its label, and the
    // result must match the input byte for byte.
    EXPECT_EQ(decode_body(json, std::string("application/json; charset=") + charset), json);
  }
}

// The outputs of WHATWG's decoders, errors and their recovery included.
TEST(DecodeTest, LegacyDecodersMatchWhatwgOnBrokenInput) {
  struct Case {
    Encoding encoding;
    std::string_view raw;
    std::string_view text;
  };
  using E = Encoding;
  // When a lead byte is followed by an ASCII byte that cannot trail it, only the lead is replaced
  // and the ASCII byte is read again, as in EUC-JP A1 41 or Big5 81 40. EUC-JP 8E B1 is U+FF61 +
  // (0xB1 - 0xA1) = U+FF71.
  const std::vector<Case> cases = {
      {E::Windows1253, "\xAA", "\uFFFD"},
      {E::EucJp, "\x80", "\uFFFD"},
      {E::EucJp, "\x81z", "\uFFFDz"},
      {E::EucJp, "\x9F", "\uFFFD"},
      {E::EucJp, "\x8E", "\uFFFD"},
      {E::EucJp, "\x8Ez", "\uFFFDz"},
      {E::EucJp, "\x8E\x80", "\uFFFD"},
      {E::EucJp, "\x8E\xB1", "\uFF71"},
      {E::EucJp, "\xA1\x41", "\uFFFDA"},
      {E::EucJp, "\xA4\xA2", "\u3042"},
      {E::EucJp, "\xA4", "\uFFFD"},
      {E::EucJp, "\x8F\xB0\xA1", "\u4E02"},
      {E::EucJp, "\x8F\xA1", "\uFFFD"},
      {E::EucJp, "\x8F\xF3\xA5\xC1", "\uFFFD\uFFFD"},
      {E::EucKr, "\x80", "\uFFFD"},
      {E::EucKr, "\xFE", "\uFFFD"},
      {E::EucKr, "\xFF", "\uFFFD"},
      {E::EucKr, "\xB0\xA1", "\uAC00"},
      {E::EucKr, "\x81\x41", "\uAC02"},
      {E::EucKr, "\x81;", "\uFFFD;"},
      {E::EucKr, "\xC9\xA1", "\uFFFD"},
      {E::Big5, "\x81\x40", "\uFFFD@"},
      {E::Big5, "\x81\x81", "\uFFFD"},
      {E::Big5, "\x88\x62", "\u00CA\u0304"},
      {E::Big5, "\x87\xA4", "\u9F97"},
      {E::Big5, "\x88\x40", "\u31C0"},
      {E::Big5, "\xA4\x40", "\u4E00"},
      {E::Big5, "\x80\xFF", "\uFFFD\uFFFD"},
      {E::Big5, "\xA4", "\uFFFD"},
      {E::Big5, "\xA4\x7F", "\uFFFD\x7F"},
      {E::ShiftJis, "\x81\x7F", "\uFFFD\x7F"},
      {E::ShiftJis, "\xF0\x40", "\uE000"},
      {E::ShiftJis, "\xA0\xFD\x82", "\uFFFD\uFFFD\uFFFD"},
      {E::ShiftJis, "\xB1", "\uFF71"},
      {E::ShiftJis, "\x85\x40", "\uFFFD@"},
      {E::Iso2022Jp, "\x1B$", "\uFFFD$"},
      {E::Iso2022Jp, "a\x1B", "a\uFFFD"},
      {E::Iso2022Jp, "\x1B(Ia\x1B(B", "\uFFFD"},
      {E::Iso2022Jp, "\x1B(I1\x1B(B1", "\uFF711"},
      {E::Iso2022Jp, "\x1B(J\\~", "\u00A5\u203E"},
      {E::Iso2022Jp, "\x1B$B\x1B$B$\"", "\uFFFD\u3042"},
      {E::Iso2022Jp, "\x1B$B$", "\uFFFD"},
      {E::Iso2022Jp, "\x0E\x1B$B$\x1B(B", "\uFFFD\uFFFD"},
      {E::Gb18030, "\xA3\xA0", "\u3000"},
      {E::Gbk, "a\xA3\xA0", "a\u3000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_text(c.encoding, c.raw), c.text)
        << "encoding #" << static_cast<int>(c.encoding) << " " << ::testing::PrintToString(c.raw);
  }
}

TEST(DecodeBodyTest, ByteOrderMarkThenCharsetThenUtf8) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view body;
    std::optional<std::string_view> content_type;
    std::string_view text;
  };
  // A UTF-16LE mark overrides a windows-1252 charset and a UTF-8 mark overrides a utf-16 one; the
  // mark never reaches the text. Without a usable charset the lone E9 is invalid UTF-8 and becomes
  // U+FFFD. A bare utf-16 charset selects little-endian.
  const std::vector<Case> cases = {
      {"\xFF\xFE{\0}\0"sv, "application/json; charset=windows-1252", "{}"},
      {"\xFE\xFF\0{\0}"sv, "application/json; charset=utf-8", "{}"},
      {"\xEF\xBB\xBF\xC3\xA9"sv, "text/plain; charset=utf-16", "\u00E9"},
      {"\xEF\xBB\xBF"sv, std::nullopt, ""},
      {"\"caf\xE9\""sv, "application/json; charset=windows-1252", "\"caf\u00E9\""},
      {"\"caf\xE9\""sv, "application/json; charset=\"ISO-8859-1\"", "\"caf\u00E9\""},
      {"\"caf\xE9\""sv, "application/json", "\"caf\uFFFD\""},
      {"\"caf\xE9\""sv, std::nullopt, "\"caf\uFFFD\""},
      {"\"caf\xE9\""sv, "application/json; charset=no-such-thing", "\"caf\uFFFD\""},
      // A content type that does not parse is as good as none.
      {"\"caf\xE9\""sv, "application/json charset=windows-1252", "\"caf\uFFFD\""},
      {"{\0}\0"sv, "application/json; charset=utf-16", "{}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_body(std::string(c.body), c.content_type), c.text)
        << "content type '" << c.content_type.value_or("(none)") << "'";
  }
}

// A well-formed UTF-8 body becomes the text without a copy, its mark
// removed in place; one that needs replacements is a new text.
TEST(DecodeBodyTest, WellFormedUtf8KeepsTheBodysBuffer) {
  struct Case {
    std::string body;
    std::optional<std::string_view> content_type;
    std::string text;
    bool same_buffer;
  };
  // The 4000 spaces keep the body far longer than any small-string buffer, so its characters sit
  // on the heap and a move can hand the same pointer to the result.
  const std::string json = "{\"name\":\"caf\u00E9\"," + std::string(4000, ' ') + "}";
  const std::vector<Case> cases = {
      {json, std::nullopt, json, true},
      {json, "application/json; charset=utf-8", json, true},
      {"\xEF\xBB\xBF" + json, "application/json; charset=windows-1252", json, true},
      {json + "\xFF", std::nullopt, json + "\uFFFD", false},
  };
  // Each case is taken by value so its body can be moved into decode_body.
  for (Case c : cases) {
    // The pointer is recorded before the move, since the moved-from string no longer reliably
    // points at the data.
    const char* buffer = c.body.data();
    const std::string text = decode_body(std::move(c.body), c.content_type);
    EXPECT_EQ(text, c.text);
    // Pointer equality is the test of reuse; equal contents alone would also pass for a copy.
    EXPECT_EQ(text.data() == buffer, c.same_buffer) << c.content_type.value_or("(none)");
  }
}

}  // namespace
}  // namespace corvellan::client
