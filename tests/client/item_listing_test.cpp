#include "client/item_listing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/error.hpp"

namespace corvellan::client {
namespace {

constexpr const char* kFirst = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
constexpr const char* kSecond = "9b2e1c4d-0a7f-4e3b-8c6d-5f1a2b3c4d5e";

// Cases write $A and $B for the two ids, quoted.
std::string with_ids(std::string json) {
  for (const auto& [mark, id] : {std::pair{"$A", kFirst}, std::pair{"$B", kSecond}}) {
    for (std::size_t at = json.find(mark); at != std::string::npos; at = json.find(mark)) {
      json.replace(at, 2, std::string("\"") + id + "\"");
    }
  }
  return json;
}

// A change as id/revision/blob text: "A/4/ABC" or "B/5/-" for a deletion.
std::string shown(const ItemChange& change) {
  std::string text = change.id.to_string() == kFirst ? "A" : "B";
  text += "/" + std::to_string(change.revision) + "/";
  if (!change.blob) {
    return text + "-";
  }
  return text + std::string(change.blob->begin(), change.blob->end());
}

struct Case {
  const char* json;
  std::int64_t seq;
  std::int32_t key_version;
  std::vector<std::string> changes;
  bool undecodable = false;
};

TEST(ItemListingTest, ReadsBothFormsWithTheLastOfRepeatedMembers) {
  const std::vector<Case> cases = {
      {R"({"seq":12,"key_version":3,"items":[{"id":$A,"revision":4,"blob":"QUJD"},)"
       R"({"id":$B,"revision":5}]})",
       12,
       3,
       {"A/4/ABC", "B/5/-"}},
      {R"([12,3,[[$A,4,"QUJD"],[$B,5,null]]])", 12, 3, {"A/4/ABC", "B/5/-"}},
      // Earlier values of a member count for nothing, even ones that do not read.
      {R"({"items":[7],"seq":"x","items":[],"seq":8,"key_version":1.5,"key_version":2})", 8, 2, {}},
      {R"({"seq":1,"key_version":1,"items":[{"blob":"QQ==","id":5,"revision":"1",)"
       R"("id":$B,"revision":2,"blob":null}]})",
       1,
       1,
       {"B/2/-"}},
      // Unknown members are skipped whatever they hold; names match exactly.
      {R"({"SEQ":"x","seq":1,"key_version":1,"items":[{"id":$A,"revision":1,)"
       R"("more":[{"a":[]}],"Blob":7}],"extra":{"b":null}})",
       1,
       1,
       {"A/1/-"}},
      // Escapes in a blob's text are read before its Base64.
      {R"({"seq":1,"key_version":1,"items":[{"id":$A,"revision":1,"blob":"QQ\u003d\u003d"},)"
       R"({"id":$B,"revision":2,"blob":""}]})",
       1,
       1,
       {"A/1/A", "B/2/"}},
      // A blob that is not Base64 still reads; sync decides after the key version.
      {R"({"seq":1,"key_version":1,"items":[{"id":$A,"revision":1,"blob":"QR=="},)"
       R"({"id":$B,"revision":2,"blob":"QQ=="}]})",
       1,
       1,
       {"A/1/-", "B/2/A"},
       true},
      {R"( {"seq":-9223372036854775808,"key_version":-2147483648,"items":[]} )"
       "\n",
       INT64_MIN,
       INT32_MIN,
       {}},
  };
  for (const Case& c : cases) {
    const std::string json = with_ids(c.json);
    const ItemListing listing = read_item_listing(json);
    EXPECT_EQ(listing.seq, c.seq) << json;
    EXPECT_EQ(listing.key_version, c.key_version) << json;
    EXPECT_EQ(listing.undecodable_blob, c.undecodable) << json;
    std::vector<std::string> changes;
    for (const ItemChange& change : listing.changes) {
      changes.push_back(shown(change));
    }
    EXPECT_EQ(changes, c.changes) << json;
  }
}

TEST(ItemListingTest, RefusesWhatTheParsedValueRoadRefuses) {
  const std::vector<const char*> cases = {
      "",
      "not json",
      "null",
      R"("text")",
      R"({"seq":1,"key_version":1,"items":[]} x)",
      R"({"seq":1,"key_version":1,"items":[]}{})",
      R"({"seq":1,"key_version":1})",
      R"({"seq":1,"key_version":1,"items":null})",
      R"({"seq":1.0,"key_version":1,"items":[]})",
      R"({"seq":9223372036854775808,"key_version":1,"items":[]})",
      R"({"seq":1,"key_version":2147483648,"items":[]})",
      R"({"seq":1,"key_version":"1","items":[]})",
      R"([1,2])",
      R"([1,2,[],3])",
      // One element that does not read fails the list, wherever it stands.
      R"({"seq":1,"key_version":1,"items":[{"id":$A,"revision":1},7]})",
      R"({"seq":1,"key_version":1,"items":[{"id":$A}]})",
      R"({"seq":1,"key_version":1,"items":[{"id":"3f2504e0","revision":1}]})",
      R"({"seq":1,"key_version":1,"items":[{"id":$A,"revision":1,"blob":5}]})",
      R"({"seq":1,"key_version":1,"items":[[$A,1]]})",
      R"({"seq":1,"key_version":1,"items":[[$A,1,null,null]]})",
      // The last value of a member decides, also when it is the one that fails.
      R"({"seq":1,"key_version":1,"items":[],"items":{}})",
      R"({"seq":1,"key_version":1,"items":[{"id":$A,"revision":1,"blob":null,"blob":1}]})",
      // A fault far inside a member nobody reads still makes the text no JSON.
      R"({"seq":1,"key_version":1,"items":[],"x":[1,]})",
      R"({"seq":1,"key_version":1,"items":[{"id":$A,"revision":1,"x":"\q"}]})",
  };
  for (const char* json : cases) {
    const std::string text = with_ids(json);
    try {
      read_item_listing(text);
      ADD_FAILURE() << "read: " << text;
    } catch (const ClientError& error) {
      EXPECT_EQ(error.kind(), ClientError::Kind::UnexpectedResponse) << text;
    }
  }
  // Nesting deeper than the JSON reader allows, in a member that is skipped.
  const std::string deep = std::string(R"({"seq":1,"key_version":1,"items":[],"x":)") +
                           std::string(128, '[') + std::string(128, ']') + "}";
  EXPECT_THROW(read_item_listing(deep), ClientError);
  const std::string deep_enough = std::string(R"({"seq":1,"key_version":1,"items":[],"x":)") +
                                  std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_EQ(read_item_listing(deep_enough).seq, 1);
}

}  // namespace
}  // namespace corvellan::client
