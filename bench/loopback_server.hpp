#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace corvellan::bench {

// A keep-alive HTTP/1.1 server on 127.0.0.1 that answers every request with
// the same reply (given whole: head and body), one connection at a time.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::string reply);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // "http://127.0.0.1:<port>/v1/items"
  std::string url() const;

 private:
  void serve();
  void answer(int connection);

  std::string reply_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace corvellan::bench
