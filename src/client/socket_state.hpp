#pragma once

#include <array>
#include <optional>

namespace corvellan::client {

// Whether an idle pooled connection can carry the next request. Between two
// HTTP/1.1 exchanges the server has nothing to say, so anything waiting on
// the socket (a byte such as a TLS close_notify or an unsolicited 408, an end
// of stream, a hang-up, an error) means it cannot. Nothing is taken off it.
bool can_carry_next_request(int socket);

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
