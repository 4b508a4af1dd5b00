#pragma once

#include <optional>
#include <vector>

#include "client/socket_state.hpp"

namespace corvellan::client {

// The sockets the HTTP client opened and has not closed yet, so that the
// connection a request is about to go on can be found by its two ends. Each
// is close-on-exec: no child of ours is ever handed a connection of ours.
class OpenSockets {
 public:
  OpenSockets() = default;
  OpenSockets(const OpenSockets&) = delete;
  OpenSockets& operator=(const OpenSockets&) = delete;

  // A new socket, or -1 with errno set. std::bad_alloc leaves none open.
  int open(int family, int type, int protocol);
  int close(int socket) noexcept;

  // The open socket with both these ends. Two connections to different
  // addresses may share a local port and a remote port, so all four count.
  std::optional<int> find(const SocketEnds& ends) const;

 private:
  std::vector<int> sockets_;
};

}  // namespace corvellan::client
