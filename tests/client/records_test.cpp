/*
 * Tests the readers that turn a parsed JsonValue from the server into client records. Most records
 * are accepted either as an object with named members or as an array with the values in a fixed
 * order. Any fault of shape, type or range throws a ClientError of kind UnexpectedResponse with
 * one fixed message. The RecordReading suites only check read or fail, through a table from record
 * name to reader. The plain tests compare the values read, the wrapper_member lookup and
 * whole-list failure.
 */
#include "client/records.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "client/error.hpp"

namespace corvellan::client {
namespace {

using core::JsonValue;
using core::parse_json;

// Lower-case UUID text. Several cases give the same id in upper case and expect the same Uuid.
constexpr const char* kId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

core::Uuid id() {
  return *core::Uuid::parse(kId);
}

// Every reader, by the record it reads; lists are read from a one-element array.
const std::map<std::string, std::function<void(const JsonValue&)>>& readers() {
  // A function-local static builds the table once, on first use. Each entry throws away the result
  // because the suites only ask whether reading throws. The vault and uuid readers take a list, so
  // the value is wrapped in a one-element array first.
  static const std::map<std::string, std::function<void(const JsonValue&)>> table{
      {"kdf", [](const JsonValue& v) { kdf_params_from_json(v); }},
      {"login", [](const JsonValue& v) { login_from_json(v); }},
      {"vault", [](const JsonValue& v) { api_vaults_from_json(JsonValue::Array{v}); }},
      {"items", [](const JsonValue& v) { read_api_items(v); }},
      {"item", [](const JsonValue& v) { read_api_item(v); }},
      {"write", [](const JsonValue& v) { read_api_write(v); }},
      {"member", [](const JsonValue& v) { read_api_member(v); }},
      {"account", [](const JsonValue& v) { read_service_account(v); }},
      {"uuid", [](const JsonValue& v) { uuids_from_json(JsonValue::Array{v}); }},
  };
  return table;
}

// Cases write $ID for a quoted valid UUID.
std::string with_id(std::string json) {
  // Replaces every $ID, searching again from the start each time. The loop ends because the quoted
  // id contains no "$ID".
  const std::string quoted = std::string("\"") + kId + "\"";
  for (std::size_t at = json.find("$ID"); at != std::string::npos; at = json.find("$ID")) {
    json.replace(at, 3, quoted);
  }
  return json;
}

// record names an entry of readers(), json is the text before $ID is replaced, and reads says
// whether reading must succeed.
struct ReadCase {
  const char* record;
  const char* json;
  bool reads;
};

// Shows a case as its record, text and expected outcome when a parameter fails.
std::ostream& operator<<(std::ostream& out, const ReadCase& c) {
  return out << c.record << " " << c.json << (c.reads ? " reads" : " fails");
}

class RecordReading : public testing::TestWithParam<ReadCase> {};

TEST_P(RecordReading, ReadsOrFailsWithUnexpectedResponse) {
  const ReadCase& c = GetParam();
  const JsonValue value = parse_json(with_id(c.json));
  const auto& read = readers().at(c.record);
  if (c.reads) {
    EXPECT_NO_THROW(read(value));
    return;
  }
  // ADD_FAILURE marks a reader that returned although the case expects it to fail. An exception
  // other than ClientError fails the test.
  try {
    read(value);
    ADD_FAILURE() << "read";
  } catch (const ClientError& error) {
    EXPECT_EQ(error.kind(), ClientError::Kind::UnexpectedResponse);
    // The message is checked to be the same for every failing case, so no detail of the reply
    // shows in what().
    EXPECT_STREQ(error.what(), "unexpected response from the server");
  }
}

// The memory cost takes the full unsigned 32-bit range: 4294967295 reads, while 4294967296 and -1
// fail. p_cost may be 0. Numbers must be integers with no fraction or exponent, member names match
// by case, salt must be a string, and the array form needs exactly four elements.
INSTANTIATE_TEST_SUITE_P(
    Kdf, RecordReading,
    testing::Values(
        ReadCase{"kdf", R"({"m_cost_kib":4294967295,"t_cost":1,"p_cost":0,"salt":"QQ=="})", true},
        ReadCase{"kdf", R"({"salt":"","p_cost":1,"t_cost":1,"m_cost_kib":8,"x":{"a":[null]}})",
                 true},
        ReadCase{"kdf", R"([8,1,1,"QUI="])", true},
        ReadCase{"kdf", R"({"m_cost_kib":-1,"t_cost":1,"p_cost":1,"salt":""})", false},
        ReadCase{"kdf", R"({"m_cost_kib":4294967296,"t_cost":1,"p_cost":1,"salt":""})", false},
        ReadCase{"kdf", R"({"m_cost_kib":8.0,"t_cost":1,"p_cost":1,"salt":""})", false},
        ReadCase{"kdf", R"({"m_cost_kib":1e3,"t_cost":1,"p_cost":1,"salt":""})", false},
        ReadCase{"kdf", R"({"m_cost_kib":"8","t_cost":1,"p_cost":1,"salt":""})", false},
        ReadCase{"kdf", R"({"m_cost_kib":8,"t_cost":1,"p_cost":1})", false},
        ReadCase{"kdf", R"({"M_COST_KIB":8,"t_cost":1,"p_cost":1,"salt":""})", false},
        ReadCase{"kdf", R"({"m_cost_kib":8,"t_cost":1,"p_cost":1,"salt":null})", false},
        ReadCase{"kdf", R"([8,1,1])", false}, ReadCase{"kdf", R"([8,1,1,"",""])", false},
        ReadCase{"kdf", "null", false}, ReadCase{"kdf", "true", false}, ReadCase{"kdf", "8", false},
        ReadCase{"kdf", R"("salt")", false}));

// The Base64 rule, through the salt member.
INSTANTIATE_TEST_SUITE_P(Base64, RecordReading,
                         testing::Values(ReadCase{"kdf", R"([8,1,1,"QQ=="])", true},
                                         ReadCase{"kdf", R"([8,1,1,"QUJD"])", true},
                                         ReadCase{"kdf", R"([8,1,1,"+/+/"])", true},
                                         ReadCase{"kdf", R"([8,1,1,"QQ"])", false},
                                         ReadCase{"kdf", R"([8,1,1,"QQ="])", false},
                                         ReadCase{"kdf", R"([8,1,1,"QQ==="])", false},
                                         ReadCase{"kdf", R"([8,1,1,"QR=="])", false},
                                         ReadCase{"kdf", R"([8,1,1,"Q==="])", false},
                                         ReadCase{"kdf", R"([8,1,1,"Q"])", false},
                                         ReadCase{"kdf", R"([8,1,1,"-_-_"])", false},
                                         ReadCase{"kdf", R"([8,1,1,"QU JD"])", false},
                                         ReadCase{"kdf", R"([8,1,1,"QUJD\nQUJD"])", false},
                                         ReadCase{"kdf", R"([8,1,1,"QQ==QQ=="])", false}));

// Accepted: upper or lower case, dashes or none, braces, and a lower-case urn:uuid: prefix.
// Rejected: that prefix in upper case, a wrong length, a misplaced dash, a non-hex digit, an
// unbalanced brace, the empty string, or a value that is not a string.
INSTANTIATE_TEST_SUITE_P(
    Uuid, RecordReading,
    testing::Values(ReadCase{"uuid", "$ID", true},
                    ReadCase{"uuid", R"("3F2504E0-4F89-41D3-9A0C-0305E82C3301")", true},
                    ReadCase{"uuid", R"("3f2504e04f8941d39a0c0305e82c3301")", true},
                    ReadCase{"uuid", R"("{3f2504e0-4f89-41d3-9a0c-0305e82c3301}")", true},
                    ReadCase{"uuid", R"("urn:uuid:3f2504e0-4f89-41d3-9a0c-0305e82c3301")", true},
                    ReadCase{"uuid", R"("URN:UUID:3f2504e0-4f89-41d3-9a0c-0305e82c3301")", false},
                    ReadCase{"uuid", R"("3f2504e0-4f89-41d3-9a0c-0305e82c330")", false},
                    ReadCase{"uuid", R"("3f2504e0-4f89-41d3-9a0c-0305e82c33012")", false},
                    ReadCase{"uuid", R"("3f2504e04-f89-41d3-9a0c-0305e82c3301")", false},
                    ReadCase{"uuid", R"("3f2504e0-4f89-41d3-9a0c-0305e82c330g")", false},
                    ReadCase{"uuid", R"("{3f2504e0-4f89-41d3-9a0c-0305e82c3301")", false},
                    ReadCase{"uuid", R"("")", false}, ReadCase{"uuid", "null", false},
                    ReadCase{"uuid", "12", false}));

// is_admin must be a boolean, the token must be a string, and encrypted_private_key is required in
// both forms. The token fails if it holds CR, LF, tab, NUL, ESC or DEL, but spaces, tilde and
// non-ASCII letters are allowed.
INSTANTIATE_TEST_SUITE_P(
    Login, RecordReading,
    testing::Values(
        ReadCase{
            "login",
            R"({"token":"t","user_id":$ID,"name":"","is_admin":false,"encrypted_private_key":"","other":1})",
            true},
        ReadCase{"login", R"(["t",$ID,"n",true,"QQ=="])", true},
        ReadCase{"login", R"(["t",$ID,"n",1,"QQ=="])", false},
        ReadCase{"login", R"(["t",$ID,"n","true","QQ=="])", false},
        ReadCase{"login", R"([null,$ID,"n",true,"QQ=="])", false},
        ReadCase{"login", R"(["t",$ID,"n",true])", false},
        ReadCase{"login", R"({"token":"t","user_id":$ID,"name":"n","is_admin":true})", false},
        // A token that cannot stand in a header as it is.
        ReadCase{"login", R"(["t\r\nX-Injected: 1",$ID,"n",true,"QQ=="])", false},
        ReadCase{"login", R"(["t\n",$ID,"n",true,"QQ=="])", false},
        ReadCase{"login", R"(["\rt",$ID,"n",true,"QQ=="])", false},
        ReadCase{"login", R"(["t\tt",$ID,"n",true,"QQ=="])", false},
        ReadCase{"login", R"(["t\u0000",$ID,"n",true,"QQ=="])", false},
        ReadCase{"login", R"(["t\u001b",$ID,"n",true,"QQ=="])", false},
        ReadCase{"login", R"(["t\u007f",$ID,"n",true,"QQ=="])", false},
        ReadCase{"login", R"(["t k\u00e9~",$ID,"n",true,"QQ=="])", true}));

// key_version is a signed 32-bit integer, so both ends of that range read and one past either end
// fails. role may not be null, and the id member name is matched by case.
INSTANTIATE_TEST_SUITE_P(
    Vault, RecordReading,
    testing::Values(
        ReadCase{"vault",
                 R"({"id":$ID,"meta":"","key_version":-2147483648,"role":"r","wrapped_key":""})",
                 true},
        ReadCase{"vault", R"([$ID,"",2147483647,"","QQ=="])", true},
        ReadCase{"vault", R"([$ID,"",2147483648,"","QQ=="])", false},
        ReadCase{"vault", R"([$ID,"",-2147483649,"","QQ=="])", false},
        ReadCase{"vault", R"([$ID,"",1,null,"QQ=="])", false},
        ReadCase{"vault", R"({"ID":$ID,"meta":"","key_version":1,"role":"r","wrapped_key":""})",
                 false}));

// seq and revision are signed 64-bit integers, and items must be an array whose elements each
// read. An item is an object or a three-element array. A blob may be absent or null, and a string
// blob is kept without a Base64 check here. A write reply is just a revision, as an object or a
// one-element array.
INSTANTIATE_TEST_SUITE_P(
    Items, RecordReading,
    testing::Values(
        ReadCase{"items", R"({"seq":-9223372036854775808,"key_version":1,"items":[]})", true},
        ReadCase{"items", R"({"seq":9223372036854775807,"key_version":1,"items":[]})", true},
        ReadCase{"items", R"({"seq":9223372036854775808,"key_version":1,"items":[]})", false},
        ReadCase{"items", R"({"seq":1.0,"key_version":1,"items":[]})", false},
        ReadCase{"items", R"({"seq":1,"key_version":1})", false},
        ReadCase{"items", R"({"seq":1,"key_version":1,"items":null})", false},
        ReadCase{"items", R"({"seq":1,"key_version":1,"items":{}})", false},
        ReadCase{"items", R"([1,1,[[$ID,1,null]]])", true},
        ReadCase{"items", R"([1,1,[[$ID,1,null],[$ID,1]]])", false},
        ReadCase{"item", R"({"id":$ID,"revision":-9223372036854775808})", true},
        ReadCase{"item", R"({"id":$ID,"revision":1,"blob":null})", true},
        ReadCase{"item", R"({"id":$ID,"revision":1,"blob":"not checked here"})", true},
        ReadCase{"item", R"({"id":$ID,"revision":1,"blob":5})", false},
        ReadCase{"item", R"({"id":$ID,"revision":"1"})", false},
        ReadCase{"item", R"({"id":$ID,"revision":9223372036854775808})", false},
        ReadCase{"item", R"({"revision":1})", false}, ReadCase{"item", R"([$ID,1])", false},
        ReadCase{"item", R"([$ID,1,null])", true}, ReadCase{"item", R"([$ID,1,null,null])", false},
        ReadCase{"write", R"({"revision":3})", true}, ReadCase{"write", "[3]", true},
        ReadCase{"write", "[]", false}, ReadCase{"write", "[3,4]", false},
        ReadCase{"write", R"({"revision":3.0})", false}, ReadCase{"write", "{}", false},
        ReadCase{"write", "null", false}));

// A member object may leave out role but may not set it to null, and the member array needs all
// five values. An account's created_at is optional and may be null or a string, so the account
// array takes three or four values.
INSTANTIATE_TEST_SUITE_P(
    MemberAndAccount, RecordReading,
    testing::Values(
        ReadCase{"member", R"({"user_id":$ID,"email":"e","name":"n","public_key":""})", true},
        ReadCase{"member", R"({"user_id":$ID,"email":"e","name":"n","role":null,"public_key":""})",
                 false},
        ReadCase{"member", R"([$ID,"e","n","owner","QQ=="])", true},
        ReadCase{"member", R"([$ID,"e","n","QQ=="])", false},
        ReadCase{"account", R"({"id":$ID,"name":"n","email":"e"})", true},
        ReadCase{"account", R"({"id":$ID,"name":"n","email":"e","created_at":null})", true},
        ReadCase{"account", R"({"id":$ID,"name":"n","email":"e","created_at":5})", false},
        ReadCase{"account", R"({"id":$ID,"name":"n"})", false},
        ReadCase{"account", R"([$ID,"n","e"])", true},
        ReadCase{"account", R"([$ID,"n","e","2024"])", true},
        ReadCase{"account", R"([$ID,"n","e",null])", true},
        ReadCase{"account", R"([$ID,"n"])", false},
        ReadCase{"account", R"([$ID,"n","e","2024",1])", false}));

// Checks values, not just success. The items reader accepts an upper-case id, members in any order
// and a negative revision and key version. It keeps blob text as given and an absent blob as
// nullopt. A member object without role reads with an empty role.
TEST(Records, ReadValues) {
  EXPECT_EQ(kdf_params_from_json(
                parse_json(R"({"m_cost_kib":4294967295,"t_cost":2,"p_cost":3,"salt":"QQ=="})")),
            (core::KdfParams{4294967295U, 2, 3, core::Bytes{0x41}}));
  EXPECT_EQ(
      login_from_json(parse_json(R"(["tok",")" + std::string(kId) + R"(","Ann",true,"QUJD"])")),
      (Login{"tok", id(), "Ann", true, core::Bytes{'A', 'B', 'C'}}));
  EXPECT_EQ(
      read_api_items(parse_json(
          R"({"items":[{"id":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","revision":7,"blob":"QQ=="},)"
          R"([")" +
          std::string(kId) + R"(",-8,null]],"key_version":-3,"seq":12})")),
      (ApiItems{12, -3, {ApiItem{id(), 7, "QQ=="}, ApiItem{id(), -8, std::nullopt}}}));
  EXPECT_EQ(read_api_member(parse_json(R"({"user_id":")" + std::string(kId) +
                                       R"(","email":"e","name":"n","public_key":"QQ=="})")),
            (ApiMember{id(), "e", "n", "", core::Bytes{0x41}}));
  EXPECT_EQ(
      read_service_account(parse_json(R"({"id":")" + std::string(kId) +
                                      R"(","name":"n","email":"e","created_at":"2024-01-01"})")),
      (ServiceAccount{id(), "n", "e", "2024-01-01"}));
  EXPECT_EQ(read_api_write(parse_json("[-1]")), ApiWrite{-1});
}

// wrapper_member takes one named member from a reply object, and the last of repeated members
// wins, so the earlier [1] is never read. A reply that is not an object, or that lacks the exact
// member holding a list, makes the pair throw.
TEST(Records, WrapperMembers) {
  // Looks up the vaults member and reads it as a vault list in one step.
  const auto vaults = [](const char* reply) {
    return api_vaults_from_json(wrapper_member(parse_json(reply), "vaults"));
  };
  const std::string vault = R"({"id":")" + std::string(kId) +
                            R"(","meta":"QQ==","key_version":2,"role":"owner","wrapped_key":""})";
  EXPECT_TRUE(vaults(R"({"vaults":[],"other":1})").empty());
  EXPECT_EQ(vaults((R"({"vaults":[1],"vaults":[)" + vault + "]}").c_str()),
            (std::vector<ApiVault>{{id(), core::Bytes{0x41}, 2, "owner", core::Bytes{}}}));
  for (const char* reply : {"[]", "{}", R"({"vaults":null})", R"({"Vaults":[]})", "null", "3"}) {
    EXPECT_THROW(vaults(reply), ClientError) << reply;
  }
  EXPECT_EQ(uuids_from_json(wrapper_member(
                parse_json(R"({"vault_ids":[")" + std::string(kId) + R"("]})"), "vault_ids")),
            std::vector<core::Uuid>{id()});
}

// One element that fails to read makes the whole list fail instead of being skipped. An empty
// array reads as an empty list, while an object in place of the list throws.
TEST(Records, ListWithOneBadElementFailsAsAWhole) {
  const std::string good = R"({"id":")" + std::string(kId) + R"(","name":"n","email":"e"})";
  EXPECT_EQ(service_accounts_from_json(parse_json("[" + good + "," + good + "]")).size(), 2U);
  EXPECT_THROW(service_accounts_from_json(parse_json("[" + good + ",{}," + good + "]")),
               ClientError);
  EXPECT_THROW(api_members_from_json(parse_json("{}")), ClientError);
  EXPECT_TRUE(api_members_from_json(parse_json("[]")).empty());
}

}  // namespace
}  // namespace corvellan::client
