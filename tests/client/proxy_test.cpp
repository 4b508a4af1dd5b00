/*
 * Tests select_proxy, which picks a proxy URL for a scheme and host from an environment map passed
 * through environment_of. It also tests no_proxy_covers, which decides whether a NO_PROXY list
 * sends a host direct. Both tests are table driven and print the environment and target of each
 * failing row.
 */
#include "client/proxy.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "http_client_support.hpp"

namespace corvellan::client {
namespace {

using testing::environment_of;

// The table fixes the lookup order. For http it is HTTP_PROXY, http_proxy, ALL_PROXY, then
// all_proxy, and https follows the same pattern with the HTTPS names. An empty value counts as
// unset. A scheme's own variable never serves the other scheme.
TEST(ProxySelectionTest, Table) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::string scheme;
    std::string host;
    std::optional<std::string> proxy;
  };
  // Only the first non-empty list of NO_PROXY and no_proxy is used, so a non-matching NO_PROXY
  // hides a matching no_proxy. REQUEST_METHOD disables proxies whenever it is present, even when
  // empty.
  const std::vector<Case> cases = {
      {{}, "http", "example.com", std::nullopt},
      {{{"HTTP_PROXY", "http://a:1"}}, "http", "example.com", "http://a:1"},
      {{{"HTTP_PROXY", "http://a:1"}}, "https", "example.com", std::nullopt},
      {{{"http_proxy", "http://b:2"}}, "http", "example.com", "http://b:2"},
      // Upper case first, then lower case; an empty value counts as unset.
      {{{"HTTP_PROXY", "http://a:1"}, {"http_proxy", "http://b:2"}}, "http", "x", "http://a:1"},
      {{{"HTTP_PROXY", ""}, {"http_proxy", "http://b:2"}}, "http", "x", "http://b:2"},
      {{{"HTTPS_PROXY", "http://s:3"}}, "https", "x", "http://s:3"},
      {{{"HTTPS_PROXY", "http://s:3"}}, "http", "x", std::nullopt},
      {{{"https_proxy", "http://t:4"}}, "https", "x", "http://t:4"},
      {{{"HTTPS_PROXY", "http://s:3"}, {"https_proxy", "http://t:4"}}, "https", "x", "http://s:3"},
      // ALL_PROXY serves either scheme whose own variable is unset.
      {{{"ALL_PROXY", "http://c:5"}}, "http", "x", "http://c:5"},
      {{{"ALL_PROXY", "http://c:5"}}, "https", "x", "http://c:5"},
      {{{"all_proxy", "http://d:6"}}, "https", "x", "http://d:6"},
      {{{"ALL_PROXY", "http://c:5"}, {"all_proxy", "http://d:6"}}, "http", "x", "http://c:5"},
      {{{"HTTP_PROXY", "http://a:1"}, {"ALL_PROXY", "http://c:5"}}, "http", "x", "http://a:1"},
      {{{"HTTP_PROXY", "http://a:1"}, {"ALL_PROXY", "http://c:5"}}, "https", "x", "http://c:5"},
      {{{"https_proxy", "http://t:4"}, {"all_proxy", "http://d:6"}}, "http", "x", "http://d:6"},
      // NO_PROXY sends its hosts direct, upper case before lower case.
      {{{"HTTP_PROXY", "http://a:1"}, {"NO_PROXY", "example.com"}},
       "http",
       "example.com",
       std::nullopt},
      {{{"HTTP_PROXY", "http://a:1"}, {"NO_PROXY", "example.com"}},
       "http",
       "api.example.com",
       std::nullopt},
      {{{"HTTP_PROXY", "http://a:1"}, {"NO_PROXY", "example.com"}},
       "http",
       "badexample.com",
       "http://a:1"},
      {{{"HTTP_PROXY", "http://a:1"}, {"no_proxy", "example.com"}},
       "http",
       "example.com",
       std::nullopt},
      {{{"HTTP_PROXY", "http://a:1"}, {"NO_PROXY", "other.org"}, {"no_proxy", "example.com"}},
       "http",
       "example.com",
       "http://a:1"},
      {{{"HTTP_PROXY", "http://a:1"}, {"NO_PROXY", ""}, {"no_proxy", "example.com"}},
       "http",
       "example.com",
       std::nullopt},
      {{{"ALL_PROXY", "http://c:5"}, {"NO_PROXY", "*"}}, "https", "anything", std::nullopt},
      {{{"HTTPS_PROXY", "http://s:3"}, {"NO_PROXY", "10.0.0.0/8"}},
       "https",
       "10.1.2.3",
       std::nullopt},
      // No proxy at all inside a CGI request, whatever else is set.
      {{{"HTTP_PROXY", "http://a:1"}, {"REQUEST_METHOD", "GET"}}, "http", "x", std::nullopt},
      {{{"ALL_PROXY", "http://c:5"}, {"REQUEST_METHOD", ""}}, "https", "x", std::nullopt},
  };
  for (const Case& c : cases) {
    // Builds name=value text for the failure message. std::map keeps names sorted, so each row
    // prints in a fixed order.
    std::string described;
    for (const auto& [name, value] : c.environment) {
      described += name + "=" + value + " ";
    }
    EXPECT_EQ(select_proxy(c.scheme, c.host, environment_of(c.environment)), c.proxy)
        << described << c.scheme << "://" << c.host;
  }
}

TEST(ProxySelectionTest, NoProxyEntries) {
  struct Case {
    std::string no_proxy;
    std::string host;
    bool covered;
  };
  // Entries are comma-separated, trimmed and compared without regard to case. A name covers itself
  // and its subdomains, with or without a leading dot, but never a longer label that ends with it.
  // IP entries match exactly or by CIDR within the same address family, and a prefix wider than
  // the family matches nothing. "*" covers all, but an empty list or "." covers nothing. Names are
  // not resolved, so localhost does not cover 127.0.0.1.
  const std::vector<Case> cases = {
      {"*", "example.com", true},
      {"example.com", "example.com", true},
      {"example.com", "www.example.com", true},
      {".example.com", "example.com", true},
      {".example.com", "a.b.example.com", true},
      {"example.com", "notexample.com", false},
      {"example.com", "example.co", false},
      {" a.org , EXAMPLE.com ", "example.com", true},
      {"example.com", "EXAMPLE.COM", true},
      {"a.org,,b.org", "b.org", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"localhost", "127.0.0.1", false},
      {"192.168.0.0/16", "192.168.4.2", true},
      {"192.168.0.0/16", "192.169.0.1", false},
      {"0.0.0.0/0", "8.8.8.8", true},
      {"10.0.0.0/33", "10.0.0.1", false},
      {"::1", "::1", true},
      {"fe80::/10", "fe80::1", true},
      {"fe80::/10", "fec0::1", false},
      {"0.0.0.0/0", "::1", false},
      {"", "example.com", false},
      {".", "example.com", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(no_proxy_covers(c.no_proxy, c.host), c.covered)
        << "NO_PROXY '" << c.no_proxy << "' host " << c.host;
  }
}

}  // namespace
}  // namespace corvellan::client
