// The proxy readers. The input, cut at NUL bytes: a NO_PROXY list, a host,
// then the values of HTTP_PROXY, HTTPS_PROXY, ALL_PROXY and REQUEST_METHOD
// (a missing part is unset). A list covers a host exactly when one of its
// entries does; the proxy chosen is one of the variables, and none under CGI.

#include <map>

#include "client/proxy.hpp"
#include "fuzz_support.hpp"

using namespace corvellan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> parts = fuzz::split_nul(fuzz::text_of(data, size));
  const std::string& no_proxy = parts[0];
  const std::string host = parts.size() > 1 ? parts[1] : "";

  bool any_entry = false;
  for (std::size_t start = 0;;) {
    const std::size_t comma = no_proxy.find(',', start);
    any_entry = any_entry || client::no_proxy_covers(no_proxy.substr(start, comma - start), host);
    if (comma == std::string::npos) {
      break;
    }
    start = comma + 1;
  }
  fuzz::require(client::no_proxy_covers(no_proxy, host) == any_entry,
                "a list covers a host when one of its entries does");

  std::map<std::string, std::string> variables{{"NO_PROXY", no_proxy}};
  const char* names[] = {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "REQUEST_METHOD"};
  for (std::size_t i = 0; i < 4 && i + 2 < parts.size(); ++i) {
    variables[names[i]] = parts[i + 2];
  }
  const client::EnvironmentLookup environment =
      [&](const std::string& name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    return found == variables.end() ? std::nullopt : std::optional<std::string>(found->second);
  };
  for (const std::string_view scheme : {"http", "https"}) {
    const std::optional<std::string> proxy = client::select_proxy(scheme, host, environment);
    if (!proxy) {
      continue;
    }
    fuzz::require(!variables.contains("REQUEST_METHOD"), "no proxy is taken under CGI");
    fuzz::require(!proxy->empty(), "an empty variable names no proxy");
    fuzz::require(*proxy == variables["ALL_PROXY"] ||
                      *proxy == variables[scheme == "http" ? "HTTP_PROXY" : "HTTPS_PROXY"],
                  "the proxy is the scheme's variable or ALL_PROXY");
    fuzz::require(!client::no_proxy_covers(no_proxy, host), "a covered host goes direct");
  }
  return 0;
}
