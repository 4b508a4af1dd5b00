/*
 * Keeps a list of the socket descriptors made through open and dropped through close, so that find
 * can pick one out by the ends that ends_of reports. Each socket is marked close-on-exec as soon
 * as it exists.
 */
#include "client/open_sockets.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <new>

namespace corvellan::client {

int OpenSockets::open(int family, int type, int protocol) {
  const int socket = ::socket(family, type, protocol);
  if (socket < 0) {
    return -1;
  }
  ::fcntl(socket, F_SETFD, FD_CLOEXEC);
  try {
    sockets_.push_back(socket);
  } catch (const std::bad_alloc&) {
    ::close(socket);
    // Closing before rethrowing means an allocation failure never leaves an open socket that the
    // list does not know about.
    throw;
  }
  return socket;
}

int OpenSockets::close(int socket) noexcept {
  std::erase(sockets_, socket);
  return ::close(socket);
}

std::optional<int> OpenSockets::find(const SocketEnds& ends) const {
  for (const int socket : sockets_) {
    if (ends_of(socket) == ends) {
      return socket;
    }
  }
  return std::nullopt;
}

}  // namespace corvellan::client
