#pragma once

#include <span>
#include <vector>

namespace corvellan::cli::platform {

// The descriptors that were open when the program started: those its caller
// left open, for a child as much as for us (the standard streams, a shell's
// <(...), a jobserver, a listening socket from a service manager). A child is
// given exactly these, and none that the program opened itself.
// The soft limit on descriptor numbers (INT_MAX when there is none). The
// program never raises it, so none of its own descriptors is at or above it.
int descriptor_limit();

class InheritedDescriptors {
 public:
  // The descriptors open now: take this first thing in main, before anything
  // opens a file or a socket.
  static InheritedDescriptors note_open();

  explicit InheritedDescriptors(std::vector<int> open);

  bool contains(int descriptor) const;
  // In ascending order.
  std::span<const int> open() const { return open_; }

 private:
  std::vector<int> open_;
};

}  // namespace corvellan::cli::platform
