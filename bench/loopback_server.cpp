/*
 * Runs an HTTP server on a free loopback port for the benchmarks, serving one connection at a
 * time. The constructor binds and listens, then starts a thread that loops in serve. serve accepts
 * each connection and hands it to answer, which sends the fixed reply for each complete request
 * head. Every wait polls in 20 ms slices and rechecks stopping_. Once the destructor sets that
 * flag, the thread returns within about one slice, and only then is it joined and the listener
 * closed.
 */
#include "loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace corvellan::bench {
namespace {

bool wait_readable(int fd, const std::atomic<bool>& stopping) {
  while (!stopping) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 20) > 0) {
      return true;
    }
  }
  return false;
}

// Loops because send may write only part of the data. MSG_NOSIGNAL makes a write to a closed peer
// return a failure instead of raising SIGPIPE.
bool send_all(int connection, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(connection, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

LoopbackServer::LoopbackServer(std::string reply) : reply_(std::move(reply)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is left at zero from the initialisation, so the kernel picks a free one, and
  // getsockname reads it back.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 4) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::abort();
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  stopping_ = true;
  thread_.join();
  ::close(listener_);
}

std::string LoopbackServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/v1/items";
}

void LoopbackServer::serve() {
  while (wait_readable(listener_, stopping_)) {
    const int connection = ::accept(listener_, nullptr, nullptr);
    if (connection >= 0) {
      answer(connection);
      ::close(connection);
    }
  }
}

// Bodiless requests only: each ends at its blank line.
void LoopbackServer::answer(int connection) {
  std::string pending;
  char buffer[4096];
  // Returns when the server is stopping, when the peer closes, or when a read or write fails;
  // serve then closes the connection.
  while (wait_readable(connection, stopping_)) {
    const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
    if (n <= 0) {
      return;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end = pending.find("\r\n\r\n"); end != std::string::npos;
         end = pending.find("\r\n\r\n")) {
      // Each pipelined request in one read gets its own reply; a partial head stays in pending
      // until the rest arrives.
      pending.erase(0, end + 4);
      if (!send_all(connection, reply_)) {
        return;
      }
    }
  }
}

}  // namespace corvellan::bench
