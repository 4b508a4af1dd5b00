/*
 * Tests the JSON layer under the item codec. parse_json builds a JsonValue, and to_compact_json
 * writes it back with object members sorted. The tests check how numbers are classed, the message
 * and position of each syntax fault, the 127-level nesting limit and describe_found's text for
 * each kind of value. JsonWriter writes members in the caller's order in either a compact or a
 * pretty style. JsonReader pulls tokens one at a time, gives repeated members in document order
 * and needs finish() to confirm nothing trails.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace corvellan::core {
namespace {

// Opens depth arrays then closes them, so the text nests exactly depth levels.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Returns what(), which includes the position, or "(no error)" when the text parses.
std::string parse_error(std::string_view text) {
  try {
    parse_json(text);
  } catch (const JsonError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(JsonParse, ValuesReadBackToCompactText) {
  struct Case {
    std::string text;
    std::string compact;
  };
  // Integers that fit stay integers, including the u64 maximum; one more becomes a double written
  // with ".0". Exponents and -0 also give doubles, and 1e-400 underflows to 0.0 rather than
  // failing, unlike 1e400 below. \/ reads as a plain slash, while 0x01 is escaped again on
  // writing.
  const std::vector<Case> cases = {
      {" null ", "null"},
      {"true", "true"},
      {"false", "false"},
      {"0", "0"},
      {"18446744073709551615", "18446744073709551615"},
      {"-1", "-1"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"1.5", "1.5"},
      {"1e3", "1000.0"},
      {"-0", "-0.0"},
      {"1e-400", "0.0"},
      {"18446744073709551616", "18446744073709551616.0"},
      {R"("a\"\\\/\b\f\n\r\t\u0001\u00e9\ud83d\ude00")",
       "\"a\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\xC3\xA9\xF0\x9F\x98\x80\""},
      {"\"\x7F\"", "\"\x7F\""},
      {"[ 1 , [ ] , { } ]", "[1,[],{}]"},
      // Members sorted in byte order, a prefix first, the last repeat kept.
      {R"({"b":1,"a":2,"ab":3,"B":4,"a":5})", R"({"B":4,"a":5,"ab":3,"b":1})"},
      {"\t\r\n{\"\xC3\xA9\":1,\"z\":2}\n", "{\"z\":2,\"\xC3\xA9\":1}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_compact_json(parse_json(c.text)), c.compact) << c.text;
  }
}

TEST(JsonParse, SpecialBytesAtEveryPlaceOfALongString) {
  struct Special {
    std::string in_text;
    std::string read_as;  // empty: the string is refused
  };
  // An empty read_as means refused: the 0x1F control byte, and the lead byte 0xC3 with no
  // continuation byte.
  const std::vector<Special> specials = {
      {"\\\"", "\""},   {"\\\\", "\\"}, {"\\u0041", "A"}, {"\xC3\xA9", "\xC3\xA9"},
      {"\x7F", "\x7F"}, {"\x1F", ""},   {"\xC3", ""},
  };
  for (const auto& special : specials) {
    // Each special is placed at every offset from 0 to 20 inside a 21-byte run of plain letters,
    // so it is met at every position of the string.
    for (std::size_t at = 0; at <= 20; ++at) {
      std::string text =
          "\"" + std::string(at, 'a') + special.in_text + std::string(20 - at, 'b') + "\"";
      std::string expected = std::string(at, 'a') + special.read_as + std::string(20 - at, 'b');
      if (special.read_as.empty()) {
        EXPECT_THROW(parse_json(text), JsonError) << text;
      } else {
        EXPECT_EQ(parse_json(text).as_string(), expected) << text;
        // skip_value must accept the same strings without building a value, and finish must then
        // find nothing left over.
        JsonReader reader(text);
        EXPECT_NO_THROW(reader.skip_value());
        EXPECT_NO_THROW(reader.finish());
      }
    }
  }
}

TEST(JsonParse, NumberKinds) {
  // Non-negative integers are UInt and negative ones are Int; a fraction or exponent makes a
  // Double even when its value is whole, and an integer below INT64_MIN becomes a Double.
  EXPECT_EQ(parse_json("7").type(), JsonValue::Type::UInt);
  EXPECT_EQ(parse_json("-7").type(), JsonValue::Type::Int);
  EXPECT_EQ(parse_json("7.0").type(), JsonValue::Type::Double);
  EXPECT_EQ(parse_json("7e0").type(), JsonValue::Type::Double);
  EXPECT_EQ(parse_json("-9223372036854775809").type(), JsonValue::Type::Double);
  EXPECT_EQ(parse_json("-9223372036854775808").to_i64(), INT64_MIN);
  // The to_ converters return nullopt when the value does not fit the target type, and to_u64 also
  // refuses the double 1.0.
  EXPECT_EQ(parse_json("9223372036854775808").to_i64(), std::nullopt);
  EXPECT_EQ(parse_json("4294967295").to_u32(), 4294967295u);
  EXPECT_EQ(parse_json("4294967296").to_u32(), std::nullopt);
  EXPECT_EQ(parse_json("-2147483648").to_i32(), INT32_MIN);
  EXPECT_EQ(parse_json("2147483648").to_i32(), std::nullopt);
  EXPECT_EQ(parse_json("1.0").to_u64(), std::nullopt);
}

TEST(JsonParse, MalformedTextGivesMessageAndPosition) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Example: "nul" ends before the word is done, so it reports EOF at column 3, while "nulL" is a
  // wrong letter at column 4. "1." and "1e+" report EOF rather than an invalid number, and a
  // newline starts a new line, with the column counted from 1 again.
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulL", "expected ident at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"\"\xC3\x28\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"{}\n  x", "trailing characters at line 2 column 3"},
      {"[\n1,\n\n  ]", "trailing comma at line 4 column 3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_error(c.text), c.error) << c.text;
  }
}

TEST(JsonParse, NestingLimitIs127Levels) {
  EXPECT_NO_THROW(parse_json(nested_arrays(127)));
  // The 128th opening bracket is the first one past the limit, which is why it is reported at
  // column 128.
  EXPECT_EQ(parse_error(nested_arrays(128)), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int i = 0; i < 127; ++i) {
    objects += "{\"a\":";
  }
  objects += "1" + std::string(127, '}');
  EXPECT_NO_THROW(parse_json(objects));
  // Each level adds five bytes, so the outer prefix takes bytes 1 to 5 and the 127th inner opening
  // brace, the 128th level, sits at column 6 + 5 × 126 = 636.
  EXPECT_EQ(parse_error("{\"a\":" + objects + "}"),
            "recursion limit exceeded at line 1 column 636");
}

TEST(JsonError, ShowsPositionUnlessLineIsZero) {
  EXPECT_STREQ(JsonError("missing field `name`").what(), "missing field `name`");
  EXPECT_STREQ(JsonError("missing field `name`", 2, 7).what(),
               "missing field `name` at line 2 column 7");
  JsonError e("m", 3, 4);
  EXPECT_EQ(e.message(), "m");
  EXPECT_EQ(e.line(), 3u);
  EXPECT_EQ(e.column(), 4u);
}

TEST(JsonValue, ObjectAccessKeepsOrderAndUniqueness) {
  // set on an existing key replaces its value in place, so "b" is counted once and size stays 3.
  JsonValue v = JsonValue::object();
  v.set("b", 1);
  v.set("a", "x");
  v.set("b", true);
  v.set("c", nullptr);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(to_compact_json(v), R"({"a":"x","b":true,"c":null})");
  ASSERT_NE(v.find("a"), nullptr);
  EXPECT_EQ(v.find("a")->as_string(), "x");
  EXPECT_EQ(v.find("d"), nullptr);
  // erase reports whether the key was present; a second erase of the same key returns false.
  EXPECT_TRUE(v.erase("b"));
  EXPECT_FALSE(v.erase("b"));
  EXPECT_EQ(to_compact_json(v), R"({"a":"x","c":null})");
  // The signedness of the value given to the constructor picks Int or UInt.
  EXPECT_EQ(JsonValue(-5).type(), JsonValue::Type::Int);
  EXPECT_EQ(JsonValue(5).type(), JsonValue::Type::UInt);
  EXPECT_EQ(parse_json(R"({"a":[1,"x"]})"),
            JsonValue(JsonValue::Object{{"a", JsonValue(JsonValue::Array{1, "x"})}}));
}

TEST(JsonDescribeFound, FormsOfEveryValue) {
  struct Case {
    std::string text;
    std::string found;
  };
  // Floats are written with the shortest digits that read back to the same double, always with a
  // decimal point and never with an exponent, so 1e300 and 5e-324 are spelled out in full.
  const std::vector<Case> cases = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"65536", "integer `65536`"},
      {"-1", "integer `-1`"},
      {"3389.0", "floating point `3389.0`"},
      {"3.389e3", "floating point `3389.0`"},
      {"0.1", "floating point `0.1`"},
      {"1e20", "floating point `100000000000000000000.0`"},
      // The shortest digits that read back, not the double's exact expansion.
      {"18446744073709551616", "floating point `18446744073709552000.0`"},
      {"1e23", "floating point `100000000000000000000000.0`"},
      {"123456789012345678901234567890", "floating point `123456789012345680000000000000.0`"},
      {"1e300", "floating point `1" + std::string(300, '0') + ".0`"},
      {"-2.5e-8", "floating point `-0.000000025`"},
      {"5e-324", "floating point `0." + std::string(323, '0') + "5`"},
      {"-0", "floating point `-0.0`"},
      {"1.5e-7", "floating point `0.00000015`"},
      {R"("3389")", R"(string "3389")"},
      {R"("a\"b\\c\n")", R"(string "a\"b\\c\n")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe_found(parse_json(c.text)), c.found) << c.text;
  }
}

TEST(JsonWriter, StringEscaping) {
  std::string out;
  append_json_string(out, std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\xC3\xA9", 16));
  EXPECT_EQ(out, "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xC3\xA9\"");
}

// Unlike to_compact_json of a JsonValue, the writer keeps members in the order they are written:
// "z" stays before "a".
TEST(JsonWriter, CompactKeepsCallerOrder) {
  JsonWriter w;
  w.begin_object();
  w.member("z", "1");
  w.key("a");
  w.begin_array();
  w.number(std::uint64_t{1});
  w.number(std::int64_t{-2});
  w.boolean(false);
  w.null();
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.end_array();
  w.end_object();
  EXPECT_EQ(w.take(), R"({"z":"1","a":[1,-2,false,null,{},[]]})");
}

// Empty containers stay on one line as [] or {}; non-empty ones open a new indented line for each
// element.
TEST(JsonWriter, PrettyLayout) {
  JsonWriter w(JsonWriter::Style::Pretty);
  w.begin_array();
  w.begin_object();
  w.member("id", "x");
  w.key("tags");
  w.begin_array();
  w.end_array();
  w.key("urls");
  w.begin_array();
  w.string("a");
  w.string("b");
  w.end_array();
  w.key("totp");
  w.begin_object();
  w.key("digits");
  w.number(std::uint64_t{6});
  w.end_object();
  w.end_object();
  w.begin_object();
  w.end_object();
  w.end_array();
  EXPECT_EQ(w.take(),
            "[\n"
            "  {\n"
            "    \"id\": \"x\",\n"
            "    \"tags\": [],\n"
            "    \"urls\": [\n"
            "      \"a\",\n"
            "      \"b\"\n"
            "    ],\n"
            "    \"totp\": {\n"
            "      \"digits\": 6\n"
            "    }\n"
            "  },\n"
            "  {}\n"
            "]");
  JsonWriter empty(JsonWriter::Style::Pretty);
  // value() writes a whole JsonValue through the same layout rules, so an empty array stays [].
  empty.value(JsonValue::array());
  EXPECT_EQ(empty.take(), "[]");
}

// A string-list member always writes an array, even when the list is empty, in both styles.
TEST(JsonWriter, TextListMemberIsAnArrayEvenWhenEmpty) {
  const std::vector<std::string> none;
  const std::vector<std::string> two = {"a", "b\""};
  struct Case {
    JsonWriter::Style style;
    std::string_view text;
  };
  const std::vector<Case> cases = {
      {JsonWriter::Style::Compact, R"({"tags":[],"urls":["a","b\""]})"},
      {JsonWriter::Style::Pretty,
       "{\n  \"tags\": [],\n  \"urls\": [\n    \"a\",\n    \"b\\\"\"\n  ]\n}"},
  };
  for (const Case& c : cases) {
    JsonWriter w(c.style);
    w.begin_object();
    w.member("tags", none);
    w.member("urls", two);
    w.end_object();
    EXPECT_EQ(w.take(), c.text);
  }
}

TEST(JsonReader, PullsMembersInDocumentOrderWithRepeats) {
  // "b" appears twice, and the reader gives both occurrences instead of merging them as parse_json
  // would.
  JsonReader r(R"( {"b": [1, "x"], "a": {"k": null}, "b": true} )");
  ASSERT_EQ(r.peek(), JsonToken::Object);
  r.begin_object();
  // depth counts the containers that are open now, so it is 1 inside the top-level object and back
  // to 0 once next_member returns false.
  EXPECT_EQ(r.depth(), 1u);
  std::string name;
  ASSERT_TRUE(r.next_member(name));
  EXPECT_EQ(name, "b");
  r.begin_array();
  ASSERT_TRUE(r.next_element());
  EXPECT_EQ(r.read_number(), JsonValue(1));
  ASSERT_TRUE(r.next_element());
  EXPECT_EQ(r.read_string(), "x");
  EXPECT_FALSE(r.next_element());
  ASSERT_TRUE(r.next_member(name));
  EXPECT_EQ(name, "a");
  // read_value builds a whole JsonValue from the current position, while the surrounding members
  // are pulled token by token.
  EXPECT_EQ(r.read_value(), parse_json(R"({"k":null})"));
  ASSERT_TRUE(r.next_member(name));
  EXPECT_EQ(name, "b");
  EXPECT_TRUE(r.read_bool());
  EXPECT_FALSE(r.next_member(name));
  EXPECT_EQ(r.depth(), 0u);
  // finish checks that only whitespace follows the top-level value.
  EXPECT_NO_THROW(r.finish());
}

TEST(JsonReader, SkipValueChecksWellFormedness) {
  JsonReader ok(R"([{"a":[1,2,{"b":"c"}]},null])");
  EXPECT_NO_THROW(ok.skip_value());
  EXPECT_NO_THROW(ok.finish());
  // The string "c}]},null] is never closed, so skip_value hits the end of input and throws.
  JsonReader bad(R"([{"a":[1,2,{"b":"c}]},null])");
  EXPECT_THROW(bad.skip_value(), JsonError);
}

TEST(JsonReader, WrongKindAndPositionOfErrors) {
  JsonReader r("{\n  \"a\": 12");
  r.begin_object();
  std::string name;
  ASSERT_TRUE(r.next_member(name));
  try {
    r.read_string();
    FAIL() << "no error";
  } catch (const JsonError& e) {
    EXPECT_STREQ(e.what(), "invalid type: integer `12`, expected a string at line 2 column 9");
  }
  JsonReader arrays("[[1]]");
  // read_bool meets an array and throws without consuming it, so the reader's position is still
  // column 0.
  EXPECT_THROW(arrays.read_bool(), JsonError);
  EXPECT_EQ(arrays.error("x").column(), 0u);  // the array was not consumed
}

}  // namespace
}  // namespace corvellan::core
