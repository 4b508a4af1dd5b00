#pragma once

#include <array>
#include <optional>

namespace corvellan::client {

// Whether the peer of a connected stream socket has closed it: a hang-up, an
// end of stream or a reset waiting on the socket. Nothing is taken off it;
// bytes the peer sent without closing leave it open.
bool peer_has_closed(int socket);

// One end of a TCP connection: an IPv4 or IPv6 address and a port.
struct Endpoint {
  int family = 0;
  std::array<unsigned char, 16> address{};
  int port = 0;
  bool operator==(const Endpoint&) const = default;
};

// The end named by an address in text form ("127.0.0.1", "::1") and a port;
// none when the text is neither an IPv4 nor an IPv6 address.
std::optional<Endpoint> endpoint_of(const char* address, int port);

// Both ends of a connected socket.
struct SocketEnds {
  Endpoint local;
  Endpoint remote;
  bool operator==(const SocketEnds&) const = default;
};

// None when the socket is not a connected IPv4 or IPv6 one.
std::optional<SocketEnds> ends_of(int socket);

}  // namespace corvellan::client
