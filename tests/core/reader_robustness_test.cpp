// Damaged inputs end in a reader error or a record, never in a crash or a
// read past the input; the sanitizer build is what makes this test bite.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/item.hpp"
#include "core/json.hpp"
#include "core/kdf.hpp"

namespace corvellan::core {
namespace {

const std::vector<std::string>& samples() {
  static const std::vector<std::string> texts = {
      R"({"name":"n\u00e9\ud83d\ude00","notes":"a\"b\\c","tags":["t"],)"
      R"("fields":[{"label":"l","value":"v","hidden":true},["a","b"]],"type":"login",)"
      R"("username":"u","password":"p","urls":["https://x"],)"
      R"("totp":["Zm9vYg==",{"SHA256":null},8,60],"autotype":"","window_titles":["w"],)"
      R"("x":[1,-2,3.5e-3,{"y":null,"z":[true,false]}]})",
      R"({"name":"r","type":1,"host":"h","port":3389,"username":"u","password":"p",)"
      R"("domain":null,"gateway":"g"})",
      R"({"name":"k","type":"api_key","key":"k","endpoint":"e"})",
      R"(["vault name"])",
      R"({"m_cost_kib":65536,"t_cost":3,"p_cost":4,"salt":"AAEC/w=="})",
  };
  return texts;
}

// Runs every reader over the text; each may read it or throw JsonError.
void read_everywhere(const std::string& text) {
  try {
    item_from_json(text);
  } catch (const JsonError&) {
  }
  try {
    vault_meta_from_json(text);
  } catch (const JsonError&) {
  }
  try {
    JsonReader reader(text);
    read_kdf_params(reader);
  } catch (const JsonError&) {
  }
  try {
    const JsonValue value = parse_json(text);
    try {
      read_item_value(value);
    } catch (const JsonError&) {
    }
    try {
      read_kdf_params(value);
    } catch (const JsonError&) {
    }
  } catch (const JsonError&) {
  }
}

TEST(ReaderRobustness, EveryPrefixFailsCleanly) {
  for (const std::string& text : samples()) {
    for (std::size_t length = 0; length < text.size(); ++length) {
      const std::string prefix = text.substr(0, length);
      // No prefix of one whole value is itself a whole value but the empty
      // ones of a number; these texts end in a bracket, so every cut fails.
      EXPECT_THROW(item_from_json(prefix), JsonError) << prefix;
      EXPECT_THROW(parse_json(prefix), JsonError) << prefix;
      read_everywhere(prefix);
    }
  }
}

TEST(ReaderRobustness, EveryByteReplacedFailsCleanlyOrReads) {
  std::string replacements = "\"\\{}[]:,0-.eE nt\x01\x80\xff";
  replacements += '\0';
  for (const std::string& text : samples()) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      for (char c : replacements) {
        std::string damaged = text;
        damaged[i] = c;
        read_everywhere(damaged);
      }
    }
  }
}

}  // namespace
}  // namespace corvellan::core
