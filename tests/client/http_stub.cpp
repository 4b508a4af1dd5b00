#include "http_stub.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace corvellan::client::testing {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

int bound_loopback_socket() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    throw std::runtime_error("socket failed");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  return fd;
}

std::uint16_t port_of(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// Reads one request: the head up to the blank line, then Content-Length bytes.
std::optional<RecordedRequest> read_request(int connection) {
  std::string raw;
  std::size_t head_end = std::string::npos;
  char buffer[4096];
  while (head_end == std::string::npos) {
    const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
    if (n <= 0) {
      return std::nullopt;
    }
    raw.append(buffer, static_cast<std::size_t>(n));
    head_end = raw.find("\r\n\r\n");
  }
  RecordedRequest request;
  const std::string_view head = std::string_view(raw).substr(0, head_end);
  const std::size_t line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const std::size_t first_space = request_line.find(' ');
  const std::size_t second_space = request_line.find(' ', first_space + 1);
  request.method = std::string(request_line.substr(0, first_space));
  request.target =
      std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
  std::size_t position = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (position < head.size()) {
    std::size_t next = head.find("\r\n", position);
    if (next == std::string_view::npos) {
      next = head.size();
    }
    const std::string_view line = head.substr(position, next - position);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      request.headers.emplace_back(std::string(line.substr(0, colon)),
                                   std::string(trim(line.substr(colon + 1))));
    }
    position = next + 2;
  }
  std::size_t content_length = 0;
  if (const std::optional<std::string> length = request.header("content-length")) {
    content_length = std::strtoul(length->c_str(), nullptr, 10);
  }
  const std::size_t body_start = head_end + 4;
  while (raw.size() < body_start + content_length) {
    const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
    if (n <= 0) {
      break;
    }
    raw.append(buffer, static_cast<std::size_t>(n));
  }
  request.body = raw.substr(body_start);
  request.raw = std::move(raw);
  return request;
}

void send_all(int connection, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(connection, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) {
      return value;
    }
  }
  return std::nullopt;
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
  std::size_t count = 0;
  for (const auto& entry : headers) {
    if (same_name(entry.first, name)) {
      ++count;
    }
  }
  return count;
}

std::string http_reply(int status, std::string_view body, const Headers& headers) {
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " Stub\r\n";
  for (const auto& [name, value] : headers) {
    reply += name + ": " + value + "\r\n";
  }
  reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  reply += "Connection: close\r\n\r\n";
  reply += body;
  return reply;
}

HttpStub::HttpStub() {
  listener_ = bound_loopback_socket();
  if (::listen(listener_, 16) != 0) {
    ::close(listener_);
    throw std::runtime_error("listen failed");
  }
  port_ = port_of(listener_);
  thread_ = std::thread([this] { serve(); });
}

HttpStub::~HttpStub() {
  stopping_ = true;
  thread_.join();
  ::close(listener_);
}

std::string HttpStub::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void HttpStub::push(std::string raw_reply) {
  const std::lock_guard<std::mutex> lock(mutex_);
  replies_.push_back(std::move(raw_reply));
}

std::vector<RecordedRequest> HttpStub::requests() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void HttpStub::serve() {
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 20) <= 0) {
      continue;
    }
    const int connection = ::accept(listener_, nullptr, nullptr);
    if (connection < 0) {
      continue;
    }
    answer(connection);
    ::close(connection);
  }
}

void HttpStub::answer(int connection) {
  timeval timeout{5, 0};
  ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::optional<RecordedRequest> request = read_request(connection);
  if (!request) {
    return;
  }
  std::string reply;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(std::move(*request));
    if (replies_.empty()) {
      reply = http_reply(500, "no scripted reply");
    } else {
      reply = std::move(replies_.front());
      replies_.pop_front();
    }
  }
  send_all(connection, reply);
  ::shutdown(connection, SHUT_WR);
  // Let the client read everything before the socket closes.
  char drain[256];
  while (::recv(connection, drain, sizeof drain, 0) > 0) {
  }
}

std::uint16_t closed_port() {
  const int fd = bound_loopback_socket();
  const std::uint16_t port = port_of(fd);
  ::close(fd);
  return port;
}

}  // namespace corvellan::client::testing
