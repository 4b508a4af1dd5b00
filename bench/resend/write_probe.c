/* Loaded into the measured program with LD_PRELOAD: before each send(2) of a
 * request it looks whether the peer's end of stream is already waiting on the
 * socket and, when it is, writes one line to standard error: that request was
 * written on a connection known to be closed. It changes nothing else. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>

enum { kShortestRequest = 64 };

ssize_t send(int socket, const void* data, size_t size, int flags) {
  static ssize_t (*real_send)(int, const void*, size_t, int);
  if (real_send == NULL) {
    real_send = (ssize_t(*)(int, const void*, size_t, int))dlsym(RTLD_NEXT, "send");
  }
  struct pollfd state = {socket, POLLRDHUP, 0};
  /* Shorter writes are TLS alerts, such as the one that closes a dead connection. */
  if (size >= kShortestRequest && poll(&state, 1, 0) == 1 && (state.revents & (POLLRDHUP | POLLHUP)) != 0) {
    fputs("write-probe: written after the peer had closed\n", stderr);
  }
  return real_send(socket, data, size, flags);
}
