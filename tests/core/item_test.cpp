/*
 * Tests the item JSON codec along two roads: item_from_json reads straight from text, while
 * parse_json followed by read_item_value reads an already parsed JsonValue. Items are written with
 * item_to_json or write_item in one fixed member order, and every accepted alternative input form
 * must write back in that order. The text road reports faults with a line and column, fails on
 * repeated members and meets faults in document order. The parsed-value road reports faults
 * without a position, keeps the last repeat and meets faults in byte order of the member names.
 * Further tests pin the nesting limit, the UTF-8 check, the pretty layout and the VaultMeta forms.
 */
#include "core/item.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvellan::core {
namespace {

// Returned by the helpers when no JsonError is thrown; no expected message has this text, so it
// marks a successful read.
constexpr std::string_view kReads = "(reads)";

std::string text_of(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The message of the text road without its position, or kReads.
std::string text_message(std::string_view json) {
  try {
    item_from_json(json);
  } catch (const JsonError& e) {
    // Every text-road fault carries a line of at least one, checked on every case; message() then
    // gives the text without the position suffix.
    EXPECT_NE(e.line(), 0u) << json;
    return e.message();
  }
  return std::string(kReads);
}

// Unlike text_message, returns what(), which includes the " at line L column C" suffix.
std::string text_shown(std::string_view json) {
  try {
    item_from_json(json);
  } catch (const JsonError& e) {
    return e.what();
  }
  return std::string(kReads);
}

// The message of the parsed-value road (always shown without a position).
std::string value_message(std::string_view json) {
  // parse_json runs outside the try, so this helper is only used on well-formed JSON; a syntax
  // error here would escape and fail the test.
  JsonValue value = parse_json(json);
  try {
    read_item_value(value);
  } catch (const JsonError& e) {
    EXPECT_EQ(e.line(), 0u) << json;
    EXPECT_EQ(e.message(), e.what()) << json;
    return e.what();
  }
  return std::string(kReads);
}

// The prefix ends with a comma, so members must be non-empty or the text gets a trailing comma.
std::string login_with(std::string_view members) {
  return R"({"name":"n","type":"login","username":"u","password":"p",)" + std::string(members) +
         "}";
}
std::string rdp_with(std::string_view members) {
  return R"({"name":"n","type":"rdp","host":"h","username":"u","password":"p",)" +
         std::string(members) + "}";
}
std::string totp_with(std::string_view totp) {
  return login_with(R"("totp":)" + std::string(totp));
}
// The field element is placed before "type", so field faults are met before the kind is read on
// the text road.
std::string field_with(std::string_view field) {
  return R"({"name":"n","fields":[)" + std::string(field) + R"(],"type":"note"})";
}

// The defaults SHA1, 6 digits and 30 seconds are the same values the reader fills in for missing
// TOTP members; the two secret bytes appear as Zm8= in every expected text.
TotpConfig totp(TotpAlgorithm algorithm = TotpAlgorithm::SHA1, std::uint32_t digits = 6,
                std::uint64_t period = 30) {
  return TotpConfig{Bytes{'f', 'o'}, algorithm, digits, period};
}

// Each case is checked three ways: the writer's exact text, the text road reading it back, and the
// value road reading it back, all to the same Item.
TEST(ItemJson, EveryKindWrittenAndReadBack) {
  struct Case {
    Item item;
    std::string json;
  };
  const std::vector<Case> cases = {
      {Item{"n", "", {}, {}, ItemData{ItemData::Note{}}}, R"({"name":"n","type":"note"})"},
      {Item{"n", "text", {"t"}, {CustomField{"l", "v", false}}, ItemData{ItemData::Note{}}},
       R"({"name":"n","notes":"text","tags":["t"],"fields":[{"label":"l","value":"v","hidden":false}],"type":"note"})"},
      {Item{"n", "", {}, {}, ItemData{ItemData::Login{"u", "p", {}, {}, {}, {}}}},
       R"({"name":"n","type":"login","username":"u","password":"p"})"},
      {Item{"n",
            "x",
            {"a", "b"},
            {CustomField{"l", "v", true}, CustomField{"", "", false}},
            ItemData{ItemData::Login{
                "u", "p", {"https://a", "b"}, totp(TotpAlgorithm::SHA512, 8, 60), "", {"w"}}}},
       R"({"name":"n","notes":"x","tags":["a","b"],"fields":[{"label":"l","value":"v","hidden":true},{"label":"","value":"","hidden":false}],"type":"login","username":"u","password":"p","urls":["https://a","b"],"totp":{"secret":"Zm8=","algorithm":"SHA512","digits":8,"period":60},"autotype":"","window_titles":["w"]})"},
      {Item{"n", "", {}, {}, ItemData{ItemData::Login{"", "", {}, totp(), "{USERNAME}", {}}}},
       R"({"name":"n","type":"login","username":"","password":"","totp":{"secret":"Zm8=","algorithm":"SHA1","digits":6,"period":30},"autotype":"{USERNAME}"})"},
      {Item{"n", "", {}, {}, ItemData{ItemData::Rdp{"h", 3389, "u", "p", {}, {}}}},
       R"({"name":"n","type":"rdp","host":"h","port":3389,"username":"u","password":"p"})"},
      {Item{"n", "", {}, {}, ItemData{ItemData::Rdp{"h", 0, "u", "p", "", "g"}}},
       R"({"name":"n","type":"rdp","host":"h","port":0,"username":"u","password":"p","domain":"","gateway":"g"})"},
      {Item{"n", "", {}, {}, ItemData{ItemData::ApiKey{"k", {}}}},
       R"({"name":"n","type":"api_key","key":"k"})"},
      {Item{"n", "", {}, {}, ItemData{ItemData::ApiKey{"k", "https://e"}}},
       R"({"name":"n","type":"api_key","key":"k","endpoint":"https://e"})"},
      {Item{"q\"b\\s/\x01\t\x7f\xC3\xA9", "", {}, {}, ItemData{ItemData::Note{}}},
       "{\"name\":\"q\\\"b\\\\s/\\u0001\\t\x7f\xC3\xA9\",\"type\":\"note\"}"},
  };
  for (const auto& c : cases) {
    Bytes json = item_to_json(c.item);
    EXPECT_EQ(text_of(json), c.json);
    EXPECT_EQ(item_from_json(json), c.item) << c.json;
    // The value road reads the same expected text, so both readers agree on every written form.
    EXPECT_EQ(read_item_value(parse_json(c.json)), c.item) << c.json;
  }
}

TEST(ItemJson, AcceptedFormsAreWrittenBackInTheWriterForm) {
  struct Case {
    std::string input;
    std::string written;
  };
  // Several different inputs below all reduce to this minimal login.
  const std::string plain_login = R"({"name":"n","type":"login","username":"u","password":"p"})";
  // Stops inside the algorithm string so each TOTP case appends only the algorithm, digits and
  // period it expects.
  const std::string with_totp =
      R"({"name":"n","type":"login","username":"u","password":"p","totp":{"secret":"Zm8=","algorithm":")";
  // The accepted forms are: surrounding whitespace; members of other kinds ignored; a type given
  // as an index in the order of the unknown-variant message (0 login, 1 rdp, 2 api_key, 3 note);
  // null or empty values for optionals; unknown members at any depth; TOTP as an object with
  // defaults or as a positional array (algorithm index 2 gives SHA512); the algorithm as a
  // single-key map whose value is null or {}; a port defaulting to 3389; fields as [label, value]
  // with hidden defaulting to false; decoded escapes and surrogate pairs.
  const std::vector<Case> cases = {
      {" \n\t{\"type\":\"note\",\"name\":\"n\",\"username\":\"u\"}\r\n ",
       R"({"name":"n","type":"note"})"},
      {R"({"name":"n","type":3})", R"({"name":"n","type":"note"})"},
      {R"({"name":"n","type":2,"key":"k","endpoint":null})",
       R"({"name":"n","type":"api_key","key":"k"})"},
      {login_with(R"("urls":[],"window_titles":[],"totp":null,"autotype":null)"), plain_login},
      {login_with(R"("url":"x","host":5,"z":{"a":[{"b":null}]})"), plain_login},
      {R"({"name":"n","type":0,"password":"p","username":"u"})", plain_login},
      {totp_with(R"({"secret":"Zm8="})"), with_totp + R"(SHA1","digits":6,"period":30}})"},
      {totp_with(R"({"period":0,"digits":9,"secret":"Zm8=","x":1})"),
       with_totp + R"(SHA1","digits":9,"period":0}})"},
      {totp_with(R"(["Zm8=","SHA256"])"), with_totp + R"(SHA256","digits":6,"period":30}})"},
      {totp_with(R"(["Zm8=",2,4294967295,18446744073709551615])"),
       with_totp + R"(SHA512","digits":4294967295,"period":18446744073709551615}})"},
      {totp_with(R"(["Zm8=",{"SHA256":null}])"), with_totp + R"(SHA256","digits":6,"period":30}})"},
      {totp_with(R"(["Zm8=",{"SHA512":{}}])"), with_totp + R"(SHA512","digits":6,"period":30}})"},
      {totp_with(R"([""])"),
       R"({"name":"n","type":"login","username":"u","password":"p","totp":{"secret":"","algorithm":"SHA1","digits":6,"period":30}})"},
      {R"({"name":"n","type":1,"host":"h","username":"u","password":"p","domain":null})",
       R"({"name":"n","type":"rdp","host":"h","port":3389,"username":"u","password":"p"})"},
      {rdp_with(R"("port":65535)"),
       R"({"name":"n","type":"rdp","host":"h","port":65535,"username":"u","password":"p"})"},
      {field_with(R"(["a","b"])"),
       R"({"name":"n","fields":[{"label":"a","value":"b","hidden":false}],"type":"note"})"},
      {field_with(R"(["a","b",true],{"hidden":true,"value":"v","label":"l","x":[]})"),
       R"({"name":"n","fields":[{"label":"a","value":"b","hidden":true},{"label":"l","value":"v","hidden":true}],"type":"note"})"},
      {R"({"name":"\u0041\ud83d\ude00\/","notes":"","tags":[],"fields":[],"type":"note"})",
       "{\"name\":\"A\xF0\x9F\x98\x80/\",\"type\":\"note\"}"},
  };
  // Both roads must write the same normalized text, not just produce equal items.
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(item_to_json(item_from_json(c.input))), c.written) << c.input;
    EXPECT_EQ(text_of(item_to_json(read_item_value(parse_json(c.input)))), c.written) << c.input;
  }
}

TEST(ItemJson, FaultsAndTheirMessages) {
  struct Case {
    std::string json;
    std::string text;        // the message on the text road
    // Left empty when the value road gives the same message as the text road.
    std::string value = {};  // on the parsed-value road, when it differs
  };
  // {"type":"bogus"} reports the missing name rather than the unknown kind, so a name's absence is
  // found before the variant is checked. Integer types must be below 4. Ports that are floats,
  // even 3389.0, are type faults, and out-of-range integers are value faults. A five-element TOTP
  // array with -30 fails on that element first, so elements are read in order before the count is
  // checked. Base64 faults keep their own wording with no JSON-style form. An algorithm map value
  // of [] is not unit, while {} is accepted.
  const std::vector<Case> cases = {
      {"[]", "invalid type: sequence, expected struct Item"},
      {R"("x")", R"(invalid type: string "x", expected struct Item)"},
      {"null", "invalid type: null, expected struct Item"},
      {R"({"name":1,"type":"note"})", "invalid type: integer `1`, expected a string"},
      {R"({"name":"n","notes":null,"type":"note"})", "invalid type: null, expected a string"},
      {R"({"name":"n","tags":null,"type":"note"})", "invalid type: null, expected a sequence"},
      {R"({"name":"n","tags":["a",2],"type":"note"})",
       "invalid type: integer `2`, expected a string"},
      {R"({"name":"n","fields":{},"type":"note"})", "invalid type: map, expected a sequence"},
      {R"({"type":"note"})", "missing field `name`"},
      {R"({"type":"bogus"})", "missing field `name`"},
      {R"({})", "missing field `name`"},
      {R"({"name":"n"})", "missing field `type`"},
      {R"({"name":"n","type":"Login"})",
       "unknown variant `Login`, expected one of `login`, `rdp`, `api_key`, `note`"},
      {R"({"name":"n","type":4})", "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {R"({"name":"n","type":true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"({"name":"n","type":-1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"name":"n","type":1.0})",
       "invalid type: floating point `1.0`, expected variant identifier"},
      {R"({"name":"n","type":null})", "invalid type: null, expected variant identifier"},
      {R"({"name":"n","type":["note"]})", "invalid type: sequence, expected variant identifier"},
      {R"({"name":"n","type":{}})", "invalid type: map, expected variant identifier"},
      // The kind is settled before its fields are read, and fields before missing ones.
      {R"({"name":"n","port":"x","type":"bogus"})",
       "unknown variant `bogus`, expected one of `login`, `rdp`, `api_key`, `note`"},
      {R"({"name":"n","port":"x","type":"rdp"})", R"(invalid type: string "x", expected u16)"},
      {R"({"name":"n","type":"login"})", "missing field `username`"},
      {R"({"name":"n","type":"login","username":"u"})", "missing field `password`"},
      {R"({"name":"n","type":"rdp"})", "missing field `host`"},
      {R"({"name":"n","type":"rdp","host":"h","password":"p"})", "missing field `username`"},
      {R"({"name":"n","type":"rdp","host":"h","username":"u"})", "missing field `password`"},
      {R"({"name":"n","type":"api_key","endpoint":"e"})", "missing field `key`"},
      {login_with(R"("username2":1,"urls":"x")"),
       R"(invalid type: string "x", expected a sequence)"},
      {login_with(R"("window_titles":[1])"), "invalid type: integer `1`, expected a string"},
      {login_with(R"("autotype":5)"), "invalid type: integer `5`, expected a string"},
      {R"({"name":"n","type":"login","username":null,"password":"p"})",
       "invalid type: null, expected a string"},
      {rdp_with(R"("domain":true)"), "invalid type: boolean `true`, expected a string"},
      {R"({"name":"n","type":"api_key","key":"k","endpoint":[]})",
       "invalid type: sequence, expected a string"},
      {rdp_with(R"("port":65536)"), "invalid value: integer `65536`, expected u16"},
      {rdp_with(R"("port":-1)"), "invalid value: integer `-1`, expected u16"},
      {rdp_with(R"("port":3389.0)"), "invalid type: floating point `3389.0`, expected u16"},
      {rdp_with(R"("port":3.389e3)"), "invalid type: floating point `3389.0`, expected u16"},
      {rdp_with(R"("port":null)"), "invalid type: null, expected u16"},
      {rdp_with(R"("port":"3389")"), R"(invalid type: string "3389", expected u16)"},
      {totp_with("true"), "invalid type: boolean `true`, expected struct TotpConfig"},
      {totp_with(R"("Zm8=")"), R"(invalid type: string "Zm8=", expected struct TotpConfig)"},
      {totp_with("[]"), "invalid length 0, expected struct TotpConfig with 4 elements"},
      {totp_with(R"(["Zm8=","SHA1",6,30,1])"), "invalid length 5, expected 4 elements in sequence"},
      {totp_with(R"(["Zm8=","SHA1",6,-30,1])"), "invalid value: integer `-30`, expected u64"},
      {totp_with(R"({"digits":6})"), "missing field `secret`"},
      {totp_with(R"({"secret":1})"), "invalid type: integer `1`, expected a string"},
      {totp_with(R"({"secret":"Zm8"})"), "Invalid padding"},
      {totp_with(R"({"secret":"Zm9v-A=="})"), "Invalid symbol 45, offset 4."},
      {totp_with(R"({"secret":"Zm9="})"), "Invalid last symbol 57, offset 2."},
      {totp_with(R"({"secret":"Zm9vY"})"), "Invalid input length: 5"},
      {totp_with(R"({"secret":"","digits":4294967296})"),
       "invalid value: integer `4294967296`, expected u32"},
      {totp_with(R"({"secret":"","digits":-1})"), "invalid value: integer `-1`, expected u32"},
      {totp_with(R"({"secret":"","digits":"6"})"), R"(invalid type: string "6", expected u32)"},
      {totp_with(R"({"secret":"","period":-1})"), "invalid value: integer `-1`, expected u64"},
      {totp_with(R"({"secret":"","period":18446744073709551616})"),
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {totp_with(R"({"secret":"","period":1.5})"),
       "invalid type: floating point `1.5`, expected u64"},
      {totp_with(R"({"secret":"","algorithm":"sha1"})"),
       "unknown variant `sha1`, expected one of `SHA1`, `SHA256`, `SHA512`"},
      {totp_with(R"({"secret":"","algorithm":3})"),
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {totp_with(R"({"secret":"","algorithm":{"SHA256":1}})"),
       "invalid type: integer `1`, expected unit"},
      {totp_with(R"({"secret":"","algorithm":{"SHA256":[]}})"),
       "invalid type: sequence, expected unit"},
      {totp_with(R"({"secret":"","algorithm":{}})"),
       "invalid value: map, expected map with a single key"},
      {totp_with(R"({"secret":"","algorithm":{"SHA1":null,"SHA256":null}})"),
       "invalid value: map, expected map with a single key"},
      {totp_with(R"({"secret":"","algorithm":{"MD5":null}})"),
       "unknown variant `MD5`, expected one of `SHA1`, `SHA256`, `SHA512`"},
      {totp_with(R"({"secret":"","algorithm":true})"),
       "invalid type: boolean `true`, expected string or map"},
      {totp_with(R"({"secret":"","algorithm":-1})"),
       "invalid type: integer `-1`, expected string or map"},
      {totp_with(R"({"secret":"","algorithm":null})"),
       "invalid type: null, expected string or map"},
      {field_with("5"), "invalid type: integer `5`, expected struct CustomField"},
      {field_with("[]"), "invalid length 0, expected struct CustomField with 3 elements"},
      {field_with(R"(["a"])"), "invalid length 1, expected struct CustomField with 3 elements"},
      {field_with("[1]"), "invalid type: integer `1`, expected a string"},
      {field_with(R"(["a","b","x"])"), R"(invalid type: string "x", expected a boolean)"},
      {field_with(R"(["a","b",true,"c"])"), "trailing characters",
       "invalid length 4, expected fewer elements in array"},
      {field_with(R"({"value":"v"})"), "missing field `label`"},
      {field_with(R"({"label":"l"})"), "missing field `value`"},
      {field_with(R"({})"), "missing field `label`"},
      {field_with(R"({"label":"l","value":"v","hidden":1})"),
       "invalid type: integer `1`, expected a boolean"},
      {field_with(R"({"label":"l","value":"v","hidden":"true"})"),
       R"(invalid type: string "true", expected a boolean)"},
      // Several faults: the text road meets them in document order, the
      // parsed value in byte order of the names.
      {R"({"tags":1,"name":2,"type":"note"})", "invalid type: integer `1`, expected a sequence",
       "invalid type: integer `2`, expected a string"},
      {totp_with(R"({"secret":"Zm8","digits":"x"})"), "Invalid padding",
       R"(invalid type: string "x", expected u32)"},
      {field_with(R"({"value":5,"label":6})"), "invalid type: integer `5`, expected a string",
       "invalid type: integer `6`, expected a string"},
  };
  // Every case runs through both roads; the value road needs well-formed text, which every case
  // here is.
  for (const auto& c : cases) {
    EXPECT_EQ(text_message(c.json), c.text) << c.json;
    // In the three multi-fault cases the value road differs because "name" < "tags", "digits" <
    // "secret" and "label" < "value" in byte order.
    EXPECT_EQ(value_message(c.json), c.value.empty() ? c.text : c.value) << c.json;
  }
}

TEST(ItemJson, RepeatsFailInTextAndKeepTheLastInAParsedValue) {
  struct Case {
    std::string json;
    std::string text;
    std::string written;  // what the parsed value reads as
  };
  // On the value road the parsed object has already kept the last repeat, so the written text
  // shows the later value; two empty "fields" arrays leave nothing to write.
  const std::vector<Case> cases = {
      {R"({"name":"a","name":"b","type":"note"})", "duplicate field `name`",
       R"({"name":"b","type":"note"})"},
      {R"({"name":"a","notes":"x","notes":"y","type":"note"})", "duplicate field `notes`",
       R"({"name":"a","notes":"y","type":"note"})"},
      {R"({"name":"a","tags":[],"tags":["t"],"type":"note"})", "duplicate field `tags`",
       R"({"name":"a","tags":["t"],"type":"note"})"},
      {R"({"name":"a","fields":[],"fields":[],"type":"note"})", "duplicate field `fields`",
       R"({"name":"a","type":"note"})"},
      {R"({"name":"a","type":"rdp","type":"note"})", "duplicate field `type`",
       R"({"name":"a","type":"note"})"},
      // A second "type" fails before its value is looked at.
      {R"({"name":"a","type":"note","type":"bogus"})", "duplicate field `type`", ""},
      {login_with(R"("username":"v")"), "duplicate field `username`",
       R"({"name":"n","type":"login","username":"v","password":"p"})"},
      {login_with(R"("autotype":null,"autotype":null)"), "duplicate field `autotype`",
       R"({"name":"n","type":"login","username":"u","password":"p"})"},
      {rdp_with(R"("port":1,"port":2)"), "duplicate field `port`",
       R"({"name":"n","type":"rdp","host":"h","port":2,"username":"u","password":"p"})"},
      {totp_with(R"({"secret":"","secret":"Zm8="})"), "duplicate field `secret`",
       R"({"name":"n","type":"login","username":"u","password":"p","totp":{"secret":"Zm8=","algorithm":"SHA1","digits":6,"period":30}})"},
      {totp_with(R"({"secret":"","digits":1,"digits":2})"), "duplicate field `digits`",
       R"({"name":"n","type":"login","username":"u","password":"p","totp":{"secret":"","algorithm":"SHA1","digits":2,"period":30}})"},
      {field_with(R"({"label":"a","label":"b","value":"v"})"), "duplicate field `label`",
       R"({"name":"n","fields":[{"label":"b","value":"v","hidden":false}],"type":"note"})"},
      // Members of another kind are never looked at, even when repeated.
      {R"({"name":"a","type":"note","username":1,"username":2})", std::string(kReads),
       R"({"name":"a","type":"note"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_message(c.json), c.text) << c.json;
    // An empty written marks the one case whose kept last value, "bogus", is itself an unknown
    // kind.
    if (c.written.empty()) {
      EXPECT_EQ(value_message(c.json),
                "unknown variant `bogus`, expected one of `login`, `rdp`, `api_key`, `note`");
    } else {
      EXPECT_EQ(text_of(item_to_json(read_item_value(parse_json(c.json)))), c.written) << c.json;
    }
  }
}

TEST(ItemJson, TextFaultsCarryTheReaderPosition) {
  struct Case {
    std::string json;
    std::string shown;
  };
  // The column is that of the last byte consumed. Example: in {"name":"a","name":"b"} the repeat
  // is found after its colon, the 19th byte. A missing member is found at the closing brace
  // (column 15 of 15), empty input gives column 0, and trailing text is placed at its first
  // non-space byte.
  const std::vector<Case> cases = {
      {R"({"type":"note"})", "missing field `name` at line 1 column 15"},
      {"{\n  \"name\": \"n\"\n}", "missing field `type` at line 3 column 1"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 19"},
      {R"({"name":"n","fields":[["a","b",true,"c"]],"type":"note"})",
       "trailing characters at line 1 column 36"},
      {R"({"name":"n","type":"note"} {})", "trailing characters at line 1 column 28"},
      {R"({"name":"n","type":"note"}])", "trailing characters at line 1 column 27"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"name":"n","type":"note","x":[1,]})", "trailing comma at line 1 column 34"},
      {R"({"name":"n","type":"note","x":"\q"})", "invalid escape at line 1 column 33"},
      {R"({"name":"n","type":"note")", "EOF while parsing an object at line 1 column 25"},
      // A malformed set-aside member is found before a missing name.
      {R"({"type":"note","x":tru})", "expected ident at line 1 column 23"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_shown(c.json), c.shown) << c.json;
  }
}

TEST(ItemJson, NestingLimitCountsTheItemAsLevelOne) {
  // Builds an item whose "x" member nests the given number of empty arrays.
  auto with_depth = [](std::size_t arrays) {
    return R"({"name":"n","type":"note","x":)" + std::string(arrays, '[') +
           std::string(arrays, ']') + "}";
  };
  // The item object counts as level one, so 126 arrays make 127 levels and read, while 127 arrays
  // make 128 and fail.
  EXPECT_EQ(text_message(with_depth(126)), kReads);
  EXPECT_EQ(text_message(with_depth(127)), "recursion limit exceeded");
  // With 200 unclosed arrays the depth limit is reached before the end of input, so the fault is
  // the limit rather than EOF.
  EXPECT_EQ(text_message(R"({"name":"n","type":"note","x":)" + std::string(200, '[')),
            "recursion limit exceeded");
}

TEST(ItemJson, NonUtf8TextIsRefused) {
  // The 0xFF byte inside the name is refused on the text road before the item is read.
  EXPECT_EQ(text_message("{\"name\":\"\xFF\",\"type\":\"note\"}"), "invalid unicode code point");
}

TEST(ItemJson, PrettyViewWritesTheSameMembers) {
  // Empty notes and fields and an absent autotype are omitted, exactly as in compact output.
  Item item{"n", "", {"t"}, {}, ItemData{ItemData::Login{"u", "p", {}, totp(), {}, {}}}};
  JsonWriter w(JsonWriter::Style::Pretty);
  write_item(w, item);
  // Pretty output indents by two spaces, puts ": " after each key, and has no trailing newline.
  EXPECT_EQ(w.take(),
            "{\n"
            "  \"name\": \"n\",\n"
            "  \"tags\": [\n"
            "    \"t\"\n"
            "  ],\n"
            "  \"type\": \"login\",\n"
            "  \"username\": \"u\",\n"
            "  \"password\": \"p\",\n"
            "  \"totp\": {\n"
            "    \"secret\": \"Zm8=\",\n"
            "    \"algorithm\": \"SHA1\",\n"
            "    \"digits\": 6,\n"
            "    \"period\": 30\n"
            "  }\n"
            "}");
}

// VaultMeta ignores unknown members, accepts a one-element array, and reports text-road faults
// with a position.
TEST(VaultMetaJson, FormsAndFaults) {
  EXPECT_EQ(text_of(vault_meta_to_json(VaultMeta{"a\"b"})), R"({"name":"a\"b"})");
  struct Case {
    std::string json;
    std::string result;  // the name, or the shown error
  };
  const std::vector<Case> cases = {
      {R"({"name":"x","extra":1})", "x"},
      {R"({"extra":{"a":[1,2]},"name":"x"})", "x"},
      {R"( ["x"] )", "x"},
      {"[]", "invalid length 0, expected struct VaultMeta with 1 element at line 1 column 2"},
      {R"(["x","y"])", "trailing characters at line 1 column 5"},
      {R"([5])", "invalid type: integer `5`, expected a string at line 1 column 2"},
      {R"({"name":"x","name":"y"})", "duplicate field `name` at line 1 column 19"},
      {R"({"extra":1})", "missing field `name` at line 1 column 11"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {"5", "invalid type: integer `5`, expected struct VaultMeta at line 1 column 1"},
      {R"({"name":"x"} x)", "trailing characters at line 1 column 14"},
      {R"({"name":"x","extra":[})", "expected value at line 1 column 22"},
  };
  for (const auto& c : cases) {
    std::string result;
    try {
      // what() is used, so expected faults include the position suffix, while successes compare
      // the name alone.
      result = vault_meta_from_json(c.json).name;
    } catch (const JsonError& e) {
      result = e.what();
    }
    EXPECT_EQ(result, c.result) << c.json;
  }
}

}  // namespace
}  // namespace corvellan::core
