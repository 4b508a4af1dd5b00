/*
 * Inspects POSIX sockets. It tells whether an idle pooled connection still looks usable, turns
 * text addresses into Endpoint values, and reads both ends of a connected socket so they can be
 * compared with such values. end_of copies the kernel's address into the family's own structure
 * and keeps the raw address bytes and the port in host order.
 */
#include "client/socket_state.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace corvellan::client {
namespace {

using AddressOf = int (*)(int, sockaddr*, socklen_t*);

// address_of is getsockname or getpeername, which share this signature.
std::optional<Endpoint> end_of(int socket, AddressOf address_of) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (address_of(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::nullopt;
  }
  Endpoint end;
  end.family = address.ss_family;
  if (address.ss_family == AF_INET) {
    sockaddr_in ipv4{};
    // Copying into sockaddr_in avoids reading the storage through a pointer to another type.
    std::memcpy(&ipv4, &address, sizeof ipv4);
    // An IPv4 address fills the first 4 of the 16 bytes and leaves the rest zero, which keeps
    // equality with endpoint_of's values.
    std::memcpy(end.address.data(), &ipv4.sin_addr, sizeof ipv4.sin_addr);
    end.port = ntohs(ipv4.sin_port);
    return end;
  }
  if (address.ss_family == AF_INET6) {
    sockaddr_in6 ipv6{};
    std::memcpy(&ipv6, &address, sizeof ipv6);
    std::memcpy(end.address.data(), &ipv6.sin6_addr, sizeof ipv6.sin6_addr);
    end.port = ntohs(ipv6.sin6_port);
    return end;
  }
  // Other families, such as Unix sockets, give none.
  return std::nullopt;
}

}  // namespace

bool can_carry_next_request(int socket) {
  // POLLIN also reports an end of stream; a hang-up and an error always show.
  pollfd state{socket, POLLIN, 0};
  int ready = 0;
  do {
    // A zero timeout only looks without waiting; a call interrupted by a signal is retried.
    ready = ::poll(&state, 1, 0);
  } while (ready < 0 && errno == EINTR);
  // A look that fails tells nothing good either: a fresh connection is safe.
  return ready == 0;
}

std::optional<Endpoint> endpoint_of(const char* address, int port) {
  for (const int family : {AF_INET, AF_INET6}) {
    Endpoint end;
    end.port = port;
    // inet_pton writes 4 or 16 bytes into the array and returns 1 only for valid text of that
    // family.
    if (::inet_pton(family, address, end.address.data()) == 1) {
      end.family = family;
      return end;
    }
  }
  return std::nullopt;
}

std::optional<SocketEnds> ends_of(int socket) {
  const std::optional<Endpoint> local = end_of(socket, ::getsockname);
  const std::optional<Endpoint> remote = end_of(socket, ::getpeername);
  // Both ends must be readable, so an unconnected socket, whose peer cannot be read, gives none.
  if (!local || !remote) {
    return std::nullopt;
  }
  return SocketEnds{*local, *remote};
}

}  // namespace corvellan::client
