#pragma once

#include <optional>

namespace corvellan::client {

// Whether the peer of a connected stream socket has closed it: a hang-up, an
// end of stream or a reset waiting on the socket. Nothing is taken off it;
// bytes the peer sent without closing leave it open.
bool peer_has_closed(int socket);

// The local and remote port of a connected socket.
struct SocketPorts {
  int local = 0;
  int remote = 0;
  bool operator==(const SocketPorts&) const = default;
};

// None when the socket is not a connected IPv4 or IPv6 one.
std::optional<SocketPorts> ports_of(int socket);

}  // namespace corvellan::client
