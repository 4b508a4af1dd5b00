/*
 * Checks that KdfParams go to and from JSON along two paths: a JsonReader/JsonWriter working on
 * text, and a JsonValue tree built by parse_json or kdf_params_to_value. The helpers each run one
 * path and turn a thrown JsonError into its message, so the two paths can be compared case by
 * case. The writer keeps the declared field order, while the value form prints keys sorted.
 * Reading accepts the object with its fields in any order and unknown fields skipped, or a
 * four-element array.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/kdf.hpp"

namespace corvellan::core {
namespace {

// Calls finish after the record, so text left over, such as a fifth array element, fails as
// trailing characters instead of being ignored.
KdfParams from_text(std::string_view text) {
  JsonReader reader(text);
  KdfParams params = read_kdf_params(reader);
  reader.finish();
  return params;
}

// Returns the message of the JsonError thrown on the text path, or "no error" when the text reads;
// any other exception type escapes and fails the test.
std::string text_error(std::string_view text) {
  try {
    from_text(text);
  } catch (const JsonError& error) {
    return error.what();
  }
  return "no error";
}

// Same as text_error but through a parsed tree, so parse_json checks the syntax before
// read_kdf_params sees anything.
std::string value_error(std::string_view text) {
  try {
    read_kdf_params(parse_json(text));
  } catch (const JsonError& error) {
    return error.what();
  }
  return "no error";
}

// Salt bytes 00 01 02 FF encode in base64 as AAEC/w==, the string expected below.
const KdfParams kSample{65536, 3, 4, Bytes{0x00, 0x01, 0x02, 0xFF}};

TEST(KdfParamsJson, WritesDeclaredOrderAsRecordAndSortedAsValue) {
  JsonWriter writer;
  write_kdf_params(writer, kSample);
  EXPECT_EQ(writer.text(), R"({"m_cost_kib":65536,"t_cost":3,"p_cost":4,"salt":"AAEC/w=="})");
  // Sorted keys put p_cost before salt and t_cost last.
  EXPECT_EQ(to_compact_json(kdf_params_to_value(kSample)),
            R"({"m_cost_kib":65536,"p_cost":4,"salt":"AAEC/w==","t_cost":3})");
}

TEST(KdfParamsJson, TokenSettingsStoredForm) {
  JsonWriter writer;
  write_kdf_params(writer, token_kdf_params());
  const std::string text = writer.text();
  const std::string head = R"({"m_cost_kib":64,"t_cost":1,"p_cost":1,"salt":")";
  ASSERT_EQ(text.substr(0, head.size()), head);
  // Drops the head and the last two characters, the closing quote and brace, leaving only the
  // base64 salt.
  const std::string salt = text.substr(head.size(), text.size() - head.size() - 2);
  // A 16-byte salt is five full 3-byte groups plus one byte, so 20 + 4 = 24 characters ending in
  // two padding signs.
  EXPECT_EQ(salt.size(), 24u);
  EXPECT_EQ(salt.substr(22), "==");
}

TEST(KdfParamsJson, ReadsBothFormsFromTextAndValue) {
  // Covers shuffled field order, an unknown field with nested content, and the array form with
  // surrounding spaces.
  const std::vector<std::string> accepted = {
      R"({"m_cost_kib":65536,"t_cost":3,"p_cost":4,"salt":"AAEC/w=="})",
      R"({"salt":"AAEC/w==","p_cost":4,"extra":{"x":[1,2]},"t_cost":3,"m_cost_kib":65536})",
      R"( [65536, 3, 4, "AAEC/w=="] )",
  };
  for (const std::string& text : accepted) {
    EXPECT_EQ(from_text(text), kSample) << text;
    EXPECT_EQ(read_kdf_params(parse_json(text)), kSample) << text;
  }
  // Written forms read back.
  JsonWriter writer;
  write_kdf_params(writer, kSample);
  EXPECT_EQ(from_text(writer.text()), kSample);
  EXPECT_EQ(read_kdf_params(kdf_params_to_value(kSample)), kSample);
  // The reader checks only that each cost fits a u32, not that it is usable for derivation.
  EXPECT_EQ(from_text(R"({"m_cost_kib":4294967295,"t_cost":0,"p_cost":0,"salt":""})"),
            (KdfParams{4294967295u, 0, 0, {}}));
}

TEST(KdfParamsJson, RefusesWhatIsNotTheRecord) {
  struct Case {
    std::string text;
    std::string from_text;  // message without its position
    std::string from_value;
  };
  // The duplicate field is refused only on the text path. A fifth array element fails as trailing
  // text on one path and as a length error on the other.
  const std::vector<Case> cases = {
      {R"({"t_cost":1,"p_cost":1,"salt":""})", "missing field `m_cost_kib`",
       "missing field `m_cost_kib`"},
      {R"({"m_cost_kib":8,"t_cost":1,"p_cost":1})", "missing field `salt`", "missing field `salt`"},
      {R"({"m_cost_kib":8,"m_cost_kib":9,"t_cost":1,"p_cost":1,"salt":""})",
       "duplicate field `m_cost_kib`", "no error"},
      {R"({"m_cost_kib":4294967296,"t_cost":1,"p_cost":1,"salt":""})",
       "invalid value: integer `4294967296`, expected u32",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"m_cost_kib":8,"t_cost":-1,"p_cost":1,"salt":""})",
       "invalid value: integer `-1`, expected u32", "invalid value: integer `-1`, expected u32"},
      {R"({"m_cost_kib":8.0,"t_cost":1,"p_cost":1,"salt":""})",
       "invalid type: floating point `8.0`, expected u32",
       "invalid type: floating point `8.0`, expected u32"},
      {R"({"m_cost_kib":"8","t_cost":1,"p_cost":1,"salt":""})",
       "invalid type: string \"8\", expected u32", "invalid type: string \"8\", expected u32"},
      {R"({"m_cost_kib":8,"t_cost":1,"p_cost":1,"salt":"QQ"})", "Invalid padding",
       "Invalid padding"},
      {R"({"m_cost_kib":8,"t_cost":1,"p_cost":1,"salt":"QR=="})",
       "Invalid last symbol 82, offset 1.", "Invalid last symbol 82, offset 1."},
      {R"({"m_cost_kib":8,"t_cost":1,"p_cost":1,"salt":7})",
       "invalid type: integer `7`, expected a string",
       "invalid type: integer `7`, expected a string"},
      {R"([8,1,1])", "invalid length 3, expected struct KdfParams with 4 elements",
       "invalid length 3, expected struct KdfParams with 4 elements"},
      {R"([8,1,1,"",5])", "trailing characters",
       "invalid length 5, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct KdfParams",
       "invalid type: string \"x\", expected struct KdfParams"},
      {R"(null)", "invalid type: null, expected struct KdfParams",
       "invalid type: null, expected struct KdfParams"},
  };
  for (const Case& c : cases) {
    const std::string text = text_error(c.text);
    // Only the start is compared because the text path appends a position.
    EXPECT_EQ(text.substr(0, c.from_text.size()), c.from_text) << c.text;
    if (c.from_text != "no error") {
      EXPECT_NE(text.find(" at line 1 column "), std::string::npos) << c.text;
    }
    // The value path carries no position, so its message must match in full.
    EXPECT_EQ(value_error(c.text), c.from_value) << c.text;
  }
}

}  // namespace
}  // namespace corvellan::core
