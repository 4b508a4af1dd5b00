/*
 * Picks a proxy from environment variables and decides whether NO_PROXY exempts a host.
 * select_proxy tries the scheme's own variable, falls back to ALL_PROXY, and drops the result when
 * NO_PROXY covers the host. no_proxy_covers lowercases the host and each entry, splits the list on
 * commas, and hands each trimmed entry to entry_covers. entry_covers tells apart a wildcard, a
 * CIDR network, a single address and a domain suffix.
 */
#include "client/proxy.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <vector>

#include "core/ascii.hpp"

namespace corvellan::client {
namespace {

// The first variable of the two that is set and not empty.
std::optional<std::string> first_set(const EnvironmentLookup& environment, const std::string& upper,
                                     const std::string& lower) {
  // The upper-case name is tried first, so HTTP_PROXY beats http_proxy when both are set; an empty
  // upper-case value falls through to the lower-case one.
  for (const std::string* name : {&upper, &lower}) {
    std::optional<std::string> value = environment(*name);
    if (value && !value->empty()) {
      return value;
    }
  }
  return std::nullopt;
}

// An IPv4 or IPv6 address as bytes (4 or 16), or none.
std::optional<std::vector<std::uint8_t>> parse_ip(std::string_view text) {
  const std::string address(text);
  // Sized for IPv6; an IPv4 parse fills only the first four bytes, which are the ones kept.
  std::array<std::uint8_t, 16> bytes{};
  if (inet_pton(AF_INET, address.c_str(), bytes.data()) == 1) {
    return std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4);
  }
  if (inet_pton(AF_INET6, address.c_str(), bytes.data()) == 1) {
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  }
  return std::nullopt;
}

bool same_prefix(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                 unsigned bits) {
  // Compares whole bytes while eight or more bits remain, then a partial byte. For bits 20, bytes
  // 0 and 1 use mask 0xFF and byte 2 uses 0xF0.
  for (std::size_t i = 0; bits > 0; ++i) {
    const unsigned take = bits < 8 ? bits : 8;
    // Shifting 0xFF00 right by take leaves the top take bits set in the low byte: take 8 gives
    // 0xFF, take 3 gives 0xE0.
    const auto mask = static_cast<std::uint8_t>(0xFF00u >> take);
    if ((a[i] & mask) != (b[i] & mask)) {
      return false;
    }
    bits -= take;
  }
  return true;
}

// Whether one NO_PROXY entry names `host`.
bool entry_covers(std::string_view entry, std::string_view host,
                  const std::optional<std::vector<std::uint8_t>>& host_ip) {
  if (entry == "*") {
    return true;
  }
  const std::size_t slash = entry.find('/');
  if (slash != std::string_view::npos) {
    const std::optional<std::vector<std::uint8_t>> network = parse_ip(entry.substr(0, slash));
    const std::string_view length_text = entry.substr(slash + 1);
    // An IPv4 network never matches an IPv6 host or the reverse. At most three digits keeps length
    // below 1000, so the accumulation cannot overflow.
    if (!network || !host_ip || network->size() != host_ip->size() || length_text.empty() ||
        length_text.size() > 3) {
      return false;
    }
    unsigned length = 0;
    for (const char c : length_text) {
      if (c < '0' || c > '9') {
        return false;
      }
      length = length * 10 + static_cast<unsigned>(c - '0');
    }
    return length <= network->size() * 8 && same_prefix(*network, *host_ip, length);
  }
  // An entry that is a bare address matches only that exact address, never a hostname.
  if (const std::optional<std::vector<std::uint8_t>> address = parse_ip(entry)) {
    return host_ip && *address == *host_ip;
  }
  std::string_view domain = entry;
  if (!domain.empty() && domain.front() == '.') {
    domain.remove_prefix(1);
  }
  if (domain.empty()) {
    return false;
  }
  if (host == domain) {
    return true;
  }
  // The suffix must begin at a label boundary: example.com covers a.example.com but not
  // badexample.com.
  return host.size() > domain.size() && host.substr(host.size() - domain.size()) == domain &&
         host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

bool no_proxy_covers(std::string_view no_proxy, std::string_view host) {
  const std::string lower_host = core::ascii_lowercase(host);
  // The host is parsed once here and reused for every entry.
  const std::optional<std::vector<std::uint8_t>> host_ip = parse_ip(lower_host);
  while (!no_proxy.empty()) {
    const std::size_t comma = no_proxy.find(',');
    const std::string entry =
        core::ascii_lowercase(core::trim_ascii_blanks(no_proxy.substr(0, comma)));
    // Empty entries, such as those from ",," or a trailing comma, are skipped.
    if (!entry.empty() && entry_covers(entry, lower_host, host_ip)) {
      return true;
    }
    if (comma == std::string_view::npos) {
      break;
    }
    no_proxy.remove_prefix(comma + 1);
  }
  return false;
}

std::optional<std::string> select_proxy(std::string_view scheme, std::string_view host,
                                        const EnvironmentLookup& environment) {
  // A CGI request could set HTTP_PROXY through its Proxy header ("httpoxy").
  if (environment("REQUEST_METHOD")) {
    return std::nullopt;
  }
  std::optional<std::string> proxy;
  if (scheme == "http") {
    proxy = first_set(environment, "HTTP_PROXY", "http_proxy");
  } else if (scheme == "https") {
    proxy = first_set(environment, "HTTPS_PROXY", "https_proxy");
  }
  if (!proxy) {
    proxy = first_set(environment, "ALL_PROXY", "all_proxy");
  }
  if (!proxy) {
    return std::nullopt;
  }
  // NO_PROXY is consulted only once a proxy has been found, so it can never produce a proxy of its
  // own.
  const std::optional<std::string> no_proxy = first_set(environment, "NO_PROXY", "no_proxy");
  if (no_proxy && no_proxy_covers(*no_proxy, host)) {
    return std::nullopt;
  }
  return proxy;
}

}  // namespace corvellan::client
