/*
 * Owns one file descriptor, with -1 meaning none. reset closes the descriptor and marks it -1,
 * adopt closes the current one first, and copying is disabled, so each descriptor is closed at
 * most once.
 */
#pragma once

#include <unistd.h>

namespace corvellan::support {

// A file descriptor, closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) noexcept : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const noexcept { return fd_; }
  void adopt(int fd) noexcept {
    reset();
    fd_ = fd;
  }
  void reset() noexcept {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = -1;
  }

 private:
  int fd_;
};

}  // namespace corvellan::support
