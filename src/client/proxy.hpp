#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "client/environment.hpp"

namespace corvellan::client {

// The proxy rules are ours, not curl's: curl is told the proxy to use and
// never reads the environment itself.

// Whether `host` (lower case, IPv6 without brackets) is one of the NO_PROXY
// entries: "*", an IP address, an IP network in CIDR form, or a domain that
// also covers its subdomains (a leading dot changes nothing).
bool no_proxy_covers(std::string_view no_proxy, std::string_view host);

// The proxy for a request to `host` over `scheme` ("http" or "https"), or none
// for a direct connection. A variable counts when it is set and not empty.
std::optional<std::string> select_proxy(std::string_view scheme, std::string_view host,
                                        const EnvironmentLookup& environment);

}  // namespace corvellan::client
