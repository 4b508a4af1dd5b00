/*
 * Tests parse_import, the reader of an import file. Each case feeds it text and compares either
 * the count of items read or the detail of the BadImport error it throws. The outcome helper folds
 * both results into one string, so each ImportFile parameter is just a text and an expected
 * string. The suites cover framing, text that is not JSON, faults in single elements, and how
 * repeated and reordered members behave once parsed. Plain tests check the values read in file
 * order, the nesting limit, very deep input and a file of 20,000 items.
 */
#include "client/import.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "client/error.hpp"

namespace corvellan::client {
namespace {

using core::Item;
using core::ItemData;

// The text of the BadImport that parse_import throws, or "(reads N)".
std::string outcome(std::string_view text) {
  // Only ClientError is caught. Any other exception escapes and fails the case, so the helper also
  // shows parse_import throws nothing else for these inputs.
  try {
    return "(reads " + std::to_string(parse_import(text).size()) + ")";
  } catch (const ClientError& error) {
    // Every failure must be a BadImport whose what() is the fixed prefix plus the detail, so the
    // cases only need to compare the detail.
    EXPECT_EQ(error.kind(), ClientError::Kind::BadImport) << text;
    EXPECT_EQ(std::string(error.what()), "cannot import: " + error.detail());
    return error.detail();
  }
}

// One parameter: the input text and the string outcome() must return for it, either "(reads N)" or
// an error detail.
struct ImportCase {
  const char* text;
  const char* result;
};

// Lets gtest print a failing parameter as its input text instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const ImportCase& c) {
  return out << c.text;
}

class ImportFile : public testing::TestWithParam<ImportCase> {};

TEST_P(ImportFile, ReadsOrGivesItsMessage) {
  EXPECT_EQ(outcome(GetParam().text), GetParam().result);
}

// The smallest item that reads: a note needs only a name and a type. It is the building block of
// the large file.
constexpr const char* kNote = R"({"name":"n","type":"note"})";

// A bare array or an object with an items array is accepted. A string format must equal the tag
// exactly and is checked before items is looked for. A format that is not a string, such as 2,
// null or an object, is passed over, and so is an extra version member.
INSTANTIATE_TEST_SUITE_P(
    Framing, ImportFile,
    testing::Values(
        ImportCase{"[]", "(reads 0)"}, ImportCase{R"({"items":[]})", "(reads 0)"},
        ImportCase{" \r\n\t[]\n ", "(reads 0)"},
        ImportCase{R"({"format":"corvellan-import","items":[{"name":"n","type":"note"}]})",
                   "(reads 1)"},
        ImportCase{R"({"format":2,"items":[{"name":"n","type":"note"}]})", "(reads 1)"},
        ImportCase{R"({"format":null,"version":3,"items":[]})", "(reads 0)"},
        ImportCase{R"({"format":{"x":1},"items":[]})", "(reads 0)"},
        // A format tag is compared byte for byte.
        ImportCase{R"({"format":"Corvellan-Import","items":[]})", "unknown format"},
        ImportCase{R"({"format":"corvellan-import ","items":[]})", "unknown format"},
        ImportCase{R"({"format":""})", "unknown format"},
        // The format is judged before the list is looked for.
        ImportCase{R"({"format":"csv"})", "unknown format"},
        ImportCase{R"({"format":"csv","items":5})", "unknown format"},
        ImportCase{"{}", "no \"items\" list"}, ImportCase{R"({"Items":[]})", "no \"items\" list"},
        ImportCase{R"({"items":null})", "\"items\" is not a list"},
        ImportCase{R"({"items":{}})", "\"items\" is not a list"},
        ImportCase{R"({"items":"[]"})", "\"items\" is not a list"},
        ImportCase{"\"[]\"", "expected a list of items"},
        ImportCase{"5", "expected a list of items"}, ImportCase{"-1.5", "expected a list of items"},
        ImportCase{"true", "expected a list of items"},
        ImportCase{"null", "expected a list of items"},
        // An array is never checked for a format.
        ImportCase{R"([{"format":"csv","name":"n","type":"note"}])", "(reads 1)"}));

INSTANTIATE_TEST_SUITE_P(
    NotJson, ImportFile,
    testing::Values(
        ImportCase{"", "not valid JSON (EOF while parsing a value at line 1 column 0)"},
        ImportCase{"  \n ", "not valid JSON (EOF while parsing a value at line 2 column 1)"},
        ImportCase{"[] []", "not valid JSON (trailing characters at line 1 column 4)"},
        ImportCase{"{\"items\":[]} x", "not valid JSON (trailing characters at line 1 column 14)"},
        ImportCase{"[", "not valid JSON (EOF while parsing a list at line 1 column 1)"},
        ImportCase{"[1,]", "not valid JSON (trailing comma at line 1 column 4)"}));

// Element faults are prefixed with the element's 1-based position, and the first bad element
// decides. In the second object case, item 2 lacks type, so the later 3 is never reached.
INSTANTIATE_TEST_SUITE_P(
    Elements, ImportFile,
    testing::Values(
        ImportCase{R"(["x"])", "item 1: invalid type: string \"x\", expected struct Item"},
        ImportCase{"[null]", "item 1: invalid type: null, expected struct Item"},
        ImportCase{"[[]]", "item 1: invalid type: sequence, expected struct Item"},
        ImportCase{R"([{"name":"a","type":"note"},{"type":"note"}])",
                   "item 2: missing field `name`"},
        ImportCase{R"({"items":[{"name":"a","type":"note"},{"name":"b"},3]})",
                   "item 2: missing field `type`"},
        ImportCase{R"([{"name":"a","type":"Login"}])",
                   "item 1: unknown variant `Login`, expected one of `login`, `rdp`, `api_key`, "
                   "`note`"},
        ImportCase{R"([{"name":"r","type":"rdp","host":"h","username":"u","password":"p",)"
                   R"("port":3389.0}])",
                   "item 1: invalid type: floating point `3389.0`, expected u16"},
        ImportCase{R"([{"name":"l","type":"login","username":"u","password":"p",)"
                   R"("totp":{"secret":"QQ"}}])",
                   "item 1: Invalid padding"}));

// What the item reader refuses in text but a parsed file accepts or reports
// otherwise: repeats are already gone, and members come in byte order.
INSTANTIATE_TEST_SUITE_P(
    ValueRoad, ImportFile,
    testing::Values(
        ImportCase{R"([{"name":"a","name":"b","type":"note"}])", "(reads 1)"},
        ImportCase{R"([{"name":"a","type":"rdp","type":"note"}])", "(reads 1)"},
        ImportCase{R"([{"name":"a","type":"login","username":"u","username":"v","password":"p"}])",
                   "(reads 1)"},
        ImportCase{
            R"([{"name":"a","type":"note","fields":[{"label":"l","label":"m","value":"v"}]}])",
            "(reads 1)"},
        // In the file "username" comes first; in byte order "password" does.
        ImportCase{R"([{"name":"x","type":"login","username":1,"password":2}])",
                   "item 1: invalid type: integer `2`, expected a string"},
        ImportCase{R"([{"tags":5,"fields":7,"name":"x","type":"note"}])",
                   "item 1: invalid type: integer `7`, expected a sequence"},
        ImportCase{R"([{"name":"x","type":"note","fields":[["a","b",true,"c"]]}])",
                   "item 1: invalid length 4, expected fewer elements in array"}));

// Checks the values read, not just the count. Items keep file order, and a repeated name keeps its
// last value " Router " untrimmed. Unknown members such as id, revision and vault_id are dropped,
// and members may come in any order. The integer type 2 picks api_key, the third of the variants
// the type error lists. A null endpoint reads as empty, and a two-element field gets false as its
// third value.
TEST(ImportFile, KeepsFileOrderAndEveryMember) {
  const auto items = parse_import(R"({"format":"corvellan-import","items":[
      {"name":"Router","name":" Router ","type":"login","username":"Admin","password":"pw",
       "urls":["https://r"],"id":"ignored","revision":4,"vault_id":"x"},
      {"type":"rdp","name":"Desk","host":"h","username":"u","password":"p","port":1},
      {"name":"K","type":2,"key":"k","endpoint":null},
      {"name":"Backup","notes":"n","tags":["t"],"fields":[["a","b"]],"type":"note"}]})");
  // ASSERT stops the test here so that a wrong count never leads to indexing past the end of
  // items.
  ASSERT_EQ(items.size(), 4u);

  Item router{" Router ", "", {}, {}, {ItemData::Login{"Admin", "pw", {"https://r"}, {}, {}, {}}}};
  EXPECT_EQ(items[0], router);
  EXPECT_EQ(items[1], (Item{"Desk", "", {}, {}, {ItemData::Rdp{"h", 1, "u", "p", {}, {}}}}));
  EXPECT_EQ(items[2], (Item{"K", "", {}, {}, {ItemData::ApiKey{"k", {}}}}));
  EXPECT_EQ(items[3], (Item{"Backup", "n", {"t"}, {{"a", "b", false}}, {ItemData::Note{}}}));
}

// Builds depth opening brackets, then the inside text, then depth closing brackets. For example,
// nested_arrays(2) is "[[]]".
std::string nested_arrays(std::size_t depth, std::string_view inside = "") {
  return std::string(depth, '[') + std::string(inside) + std::string(depth, ']');
}

// An item whose extra member nests `depth` arrays, inside the file's list.
std::string item_nesting(std::size_t depth) {
  // An item ignores the unknown x member, so only the parser's depth limit can make this text
  // fail.
  return "[{\"name\":\"n\",\"type\":\"note\",\"x\":" + nested_arrays(depth) + "}]";
}

// Levels add up as follows: the list is 1, the item object is 2, then one per array.
// item_nesting(126) reaches 128 and fails at column 157, which is 29 characters of prefix plus 128
// brackets.
TEST(ImportFile, NestingStopsAtLevel128) {
  // The list is level 1 and the item level 2, so 125 more arrays make 127.
  EXPECT_EQ(outcome(item_nesting(125)), "(reads 1)");
  EXPECT_EQ(outcome(item_nesting(126)),
            "not valid JSON (recursion limit exceeded at line 1 column 157)");
  // A bare nest of 127 arrays parses and fails only because its first element is not an item. With
  // 128 arrays the parser stops at the 128th '['.
  EXPECT_EQ(outcome(nested_arrays(127)), "item 1: invalid type: sequence, expected struct Item");
  EXPECT_EQ(outcome(nested_arrays(128)),
            "not valid JSON (recursion limit exceeded at line 1 column 128)");
}

// The error column stays 128 even at a depth of a million, which shows parsing halts at the limit
// instead of descending further.
TEST(ImportFile, DeepNestingEndsWithAMessage) {
  // Far deeper than any recursion on the stack could survive unchecked.
  for (const std::size_t depth : {10'000u, 1'000'000u}) {
    EXPECT_EQ(outcome(nested_arrays(depth)),
              "not valid JSON (recursion limit exceeded at line 1 column 128)");
    // After "{\"items\":", column 10 opens the value and the brace at column 11 stands where a key
    // string must, so the error comes long before any depth limit.
    EXPECT_EQ(outcome("{\"items\":" + std::string(depth, '{')),
              "not valid JSON (key must be a string at line 1 column 11)");
  }
}

// Joins 20,000 copies of kNote into one array, so the exact count read can be checked.
TEST(ImportFile, ReadsALargeFile) {
  std::string text = "[";
  for (int i = 0; i < 20'000; ++i) {
    // A comma goes before every note except the first, which keeps the array valid JSON.
    text += (i == 0 ? "" : ",");
    text += kNote;
  }
  text += "]";
  EXPECT_EQ(parse_import(text).size(), 20'000u);
}

}  // namespace
}  // namespace corvellan::client
