/* Loaded into the measured program with LD_PRELOAD; it changes nothing the
 * program does. Before each send(2) of a request it looks whether the peer's
 * end of stream is already waiting on the socket and, when it is, writes a
 * line to standard error: that request was written on a connection known to
 * be closed. It also writes a line when the program's own look at a pooled
 * connection (the one poll(2) for POLLIN alone, with no wait) finds anything
 * on it: that request then goes on a fresh connection. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>

enum { kShortestRequest = 64 };

static int peer_closed(short revents) {
  return (revents & (POLLRDHUP | POLLHUP)) != 0;
}

ssize_t send(int socket, const void* data, size_t size, int flags) {
  static ssize_t (*real_send)(int, const void*, size_t, int);
  if (real_send == NULL) {
    real_send = (ssize_t(*)(int, const void*, size_t, int))dlsym(RTLD_NEXT, "send");
  }
  struct pollfd state = {socket, POLLRDHUP, 0};
  const struct timespec now = {0, 0};
  /* Shorter writes are TLS alerts, such as the one that closes a dead
   * connection. ppoll, so that this look is not taken for the program's. */
  if (size >= kShortestRequest && ppoll(&state, 1, &now, NULL) == 1 &&
      peer_closed(state.revents)) {
    fputs("write-probe: written after the peer had closed\n", stderr);
  }
  return real_send(socket, data, size, flags);
}

int poll(struct pollfd* fds, nfds_t count, int timeout) {
  static int (*real_poll)(struct pollfd*, nfds_t, int);
  if (real_poll == NULL) {
    real_poll = (int (*)(struct pollfd*, nfds_t, int))dlsym(RTLD_NEXT, "poll");
  }
  const int ready = real_poll(fds, count, timeout);
  /* curl's own checks ask for more than POLLIN. */
  if (count == 1 && timeout == 0 && fds[0].events == POLLIN && ready == 1) {
    fputs("write-probe: found closed before the write\n", stderr);
  }
  return ready;
}
