#include "http_stub.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace corvellan::client::testing {
namespace {

// Compares header names without regard to ASCII case, so "Content-Type" matches "content-type";
// names of different lengths never match. The cast to unsigned char keeps tolower defined for
// bytes above 127.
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

// Strips the optional spaces and tabs around a header value; an all-blank value becomes empty.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// Port 0 lets the kernel pick a free port, and binding to INADDR_LOOPBACK means only this host can
// connect. If bind fails, the socket is closed before the throw.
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

// Reads back the port the kernel assigned after a bind to port 0, converted from network byte
// order.
std::uint16_t port_of(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// Deleter that lets a unique_ptr free each TLS session when answer() returns, on every path.
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// One accepted connection, plain or over TLS.
class Channel {
 public:
  // Holds no ownership: the descriptor and session both belong to answer(), which outlives the
  // Channel.
  Channel(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

  // Returns the byte count, 0 at end of stream, or a negative value on error or receive timeout;
  // read_request treats anything not positive as the end.
  long read(char* buffer, std::size_t size) const {
    if (ssl_ == nullptr) {
      return ::recv(fd_, buffer, size, 0);
    }
    return SSL_read(ssl_, buffer, static_cast<int>(size));
  }

  // Plain sends pass MSG_NOSIGNAL so a vanished peer gives an error instead of SIGPIPE; TLS writes
  // rely on serve() having blocked SIGPIPE instead.
  long write(std::string_view data) const {
    if (ssl_ == nullptr) {
      return ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    }
    return SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
  }

 private:
  int fd_;
  SSL* ssl_;
};

std::string openssl_error_text() {
  std::array<char, 256> text{};
  // Formats the oldest queued OpenSSL error, truncated to 255 characters; answer() clears the
  // queue before a handshake, so the text belongs to that handshake.
  ERR_error_string_n(ERR_get_error(), text.data(), text.size());
  return text.data();
}

// Whether the client's first byte opens a TLS handshake record.
bool opens_with_tls_handshake(int connection) {
  unsigned char first = 0;
  // MSG_PEEK leaves the byte queued, so a plain request is still read whole afterwards; 0x16 is
  // the TLS record type for a handshake.
  return ::recv(connection, &first, 1, MSG_PEEK) == 1 && first == 0x16;
}

// Reads one request: the head up to the blank line, then Content-Length bytes.
std::optional<RecordedRequest> read_request(const Channel& connection) {
  std::string raw;
  std::size_t head_end = std::string::npos;
  char buffer[4096];
  // Reads until the blank line ending the head appears anywhere in the accumulated bytes. One read
  // may bring the head and part of the body together, so raw keeps the surplus. End of stream or
  // failure before the head is complete means no request.
  while (head_end == std::string::npos) {
    const long n = connection.read(buffer, sizeof buffer);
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
  // Splits "GET /v1/x HTTP/1.1" at its first two spaces: the method is "GET" and the target is
  // "/v1/x".
  const std::size_t first_space = request_line.find(' ');
  const std::size_t second_space = request_line.find(' ', first_space + 1);
  request.method = std::string(request_line.substr(0, first_space));
  request.target =
      std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
  // A head with no CRLF is only a request line, so header parsing starts past its end and finds
  // nothing.
  std::size_t position = line_end == std::string_view::npos ? head.size() : line_end + 2;
  // Each line is parsed as "name: value". Lines without a colon are dropped, and repeated names
  // are all kept in arrival order so that header_count can see duplicates.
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
    // Skips the CRLF. For the last line, next equals head.size(), so position moves past the end
    // and the loop stops.
    position = next + 2;
  }
  std::size_t content_length = 0;
  // A missing Content-Length means no body. strtoul reads the leading decimal digits, so "12"
  // gives 12.
  if (const std::optional<std::string> length = request.header("content-length")) {
    content_length = std::strtoul(length->c_str(), nullptr, 10);
  }
  // The body starts after the four bytes of CRLFCRLF. Reading stops once raw holds the head plus
  // the announced length, or at end of stream, in which case a shorter body is recorded.
  const std::size_t body_start = head_end + 4;
  while (raw.size() < body_start + content_length) {
    const long n = connection.read(buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    raw.append(buffer, static_cast<std::size_t>(n));
  }
  // Takes everything after the head, including any bytes past the announced length that arrived in
  // the same read.
  request.body = raw.substr(body_start);
  request.raw = std::move(raw);
  return request;
}

// Loops because send and SSL_write may write only part of the data; a zero or failed write drops
// the rest, and the client sees a short reply.
void send_all(const Channel& connection, std::string_view data) {
  while (!data.empty()) {
    const long n = connection.write(data);
    if (n <= 0) {
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

// Searches in arrival order, so the first of several headers with the same name wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) {
      return value;
    }
  }
  return std::nullopt;
}

// Counts every header with that name in any case, which lets tests check that a header was sent
// only once.
std::size_t RecordedRequest::header_count(std::string_view name) const {
  std::size_t count = 0;
  for (const auto& entry : headers) {
    if (same_name(entry.first, name)) {
      ++count;
    }
  }
  return count;
}

namespace {

// Builds the status line, the given headers, a Content-Length computed from the body, then
// connection_header (empty or ending in CRLF), the blank line and the body. For example,
// http_reply(204, "") gives "HTTP/1.1 204 Stub\r\nContent-Length: 0\r\nConnection: close\r\n\r\n".
std::string reply_text(int status, std::string_view body, const Headers& headers,
                       std::string_view connection_header) {
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " Stub\r\n";
  for (const auto& [name, value] : headers) {
    reply += name + ": " + value + "\r\n";
  }
  reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  reply += connection_header;
  reply += "\r\n";
  reply += body;
  return reply;
}

}  // namespace

std::string http_reply(int status, std::string_view body, const Headers& headers) {
  return reply_text(status, body, headers, "Connection: close\r\n");
}

std::string http_kept_reply(int status, std::string_view body) {
  // No Connection header, so an HTTP/1.1 client may reuse the connection for its next request.
  return reply_text(status, body, {}, "");
}

void TlsContextFree::operator()(SSL_CTX* context) const {
  SSL_CTX_free(context);
}

HttpStub::HttpStub() {
  start();
}

// The context is fully configured before start(), so the serving thread never sees a half-set
// tls_, and a bad certificate or key throws before any socket exists. A non-null tls_ later makes
// url() say https and makes answer() require a handshake.
HttpStub::HttpStub(const TlsIdentity& tls) : tls_(SSL_CTX_new(TLS_server_method())) {
  const Certificate certificate = parse_certificate(tls.certificate_pem);
  const Key key = parse_key(tls.key_pem);
  if (!tls_ || SSL_CTX_use_certificate(tls_.get(), certificate.get()) != 1 ||
      SSL_CTX_use_PrivateKey(tls_.get(), key.get()) != 1) {
    throw std::runtime_error("TLS stub: " + openssl_error_text());
  }
  start();
}

void HttpStub::start() {
  listener_ = bound_loopback_socket();
  // The backlog of 16 lets clients queue while serve() handles one connection at a time.
  if (::listen(listener_, 16) != 0) {
    ::close(listener_);
    throw std::runtime_error("listen failed");
  }
  // port_ is set before the thread starts, so url() and port() work as soon as the constructor
  // returns.
  port_ = port_of(listener_);
  thread_ = std::thread([this] { serve(); });
}

HttpStub::~HttpStub() {
  // serve() checks the atomic flag once per poll. join() can also wait for a connection being
  // answered, up to its receive timeouts. The listener is closed only after the join, so the
  // thread never polls a closed descriptor.
  stopping_ = true;
  thread_.join();
  ::close(listener_);
}

std::string HttpStub::url() const {
  return url("127.0.0.1");
}

std::string HttpStub::url(std::string_view host) const {
  // The host is not resolved here, so the caller must choose a name that reaches the loopback
  // address.
  return std::string(tls_ ? "https://" : "http://") + std::string(host) + ":" +
         std::to_string(port_);
}

void HttpStub::push(std::string raw_reply) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Replies are consumed first in, first out, one per request, across all connections.
  replies_.push_back({std::move(raw_reply), false});
}

void HttpStub::push_kept(std::string raw_reply) {
  const std::lock_guard<std::mutex> lock(mutex_);
  replies_.push_back({std::move(raw_reply), true});
}

void HttpStub::close_kept() {
  const std::lock_guard<std::mutex> lock(mutex_);
  // shutdown rather than close leaves the descriptor to serve(), which closes it. Shutdown makes
  // the server's pending read return, which ends that connection. kept_ is -1 when no connection
  // is waiting.
  if (kept_ >= 0) {
    ::shutdown(kept_, SHUT_RDWR);
  }
}

std::size_t HttpStub::connections() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

std::vector<RecordedRequest> HttpStub::requests() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<std::string> HttpStub::refusals() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return refusals_;
}

std::vector<std::string> HttpStub::await_refusals(std::size_t count) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Waits on refused_ for up to 5 seconds, then returns what has arrived, which may be fewer than
  // count.
  refused_.wait_for(lock, std::chrono::seconds(5), [&] { return refusals_.size() >= count; });
  return refusals_;
}

void HttpStub::refuse(std::string reason) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    refusals_.push_back(std::move(reason));
  }
  // Notifies after the lock is released, so a woken waiter can take the mutex at once.
  refused_.notify_all();
}

HttpStub::Scripted HttpStub::next_reply() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (replies_.empty()) {
    // An empty queue gives a 500 with "Connection: close", so an unscripted request still gets a
    // complete reply and its connection ends.
    return {http_reply(500, "no scripted reply"), false};
  }
  Scripted reply = std::move(replies_.front());
  replies_.pop_front();
  return reply;
}

void HttpStub::serve() {
  // A client gone mid-reply must not kill the test with SIGPIPE: TLS writes
  // cannot pass MSG_NOSIGNAL.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  // pthread_sigmask blocks SIGPIPE on this server thread only and leaves the test thread's signal
  // mask alone.
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    // The 20 ms poll timeout limits how long stopping_ can go unnoticed while no client connects.
    if (::poll(&waiting, 1, 20) <= 0) {
      continue;
    }
    const int connection = ::accept(listener_, nullptr, nullptr);
    if (connection < 0) {
      continue;
    }
    std::size_t number = 0;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      // Connection numbers start at 1. The counter is taken under the lock because connections()
      // reads it from the test thread.
      number = ++connections_;
    }
    // Connections are answered one after another on this thread, so a second client waits in the
    // backlog until the current one is finished.
    answer(connection, number);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      // kept_ is cleared before the descriptor is closed, so close_kept() never shuts down a
      // descriptor number the kernel may hand out again.
      kept_ = -1;
    }
    ::close(connection);
  }
}

void HttpStub::answer(int connection, std::size_t number) {
  // The 5-second receive timeout stops a silent client from blocking the server thread, and with
  // it the destructor, indefinitely.
  timeval timeout{5, 0};
  ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::unique_ptr<SSL, SslFree> ssl;
  if (tls_) {
    ssl.reset(SSL_new(tls_.get()));
    // Clears stale errors so that a refusal's text describes this handshake.
    ERR_clear_error();
    if (!ssl || SSL_set_fd(ssl.get(), connection) != 1 || SSL_accept(ssl.get()) != 1) {
      // A failed handshake records why and returns without reading; serve() still closes the
      // connection.
      refuse("TLS handshake failed: " + openssl_error_text());
      return;
    }
  }
  const Channel channel(connection, ssl.get());
  // A plain stub that sees a TLS handshake records a refusal and answers at once with the next
  // scripted reply, which uses up one queue entry without any recorded request.
  if (!tls_ && opens_with_tls_handshake(connection)) {
    refuse("TLS handshake on plain HTTP");
    send_all(channel, next_reply().raw);
  } else {
    for (;;) {
      std::optional<RecordedRequest> request = read_request(channel);
      // No request (client closed, timeout or error) ends the connection; this is also how a kept
      // connection ends after close_kept().
      if (!request) {
        return;
      }
      request->connection = number;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(std::move(*request));
      }
      const Scripted reply = next_reply();
      if (reply.keep_open) {
        // Before the reply goes, so that a client which has it can close the connection.
        const std::lock_guard<std::mutex> lock(mutex_);
        kept_ = connection;
      }
      send_all(channel, reply.raw);
      // A reply not pushed as kept ends the loop after one request.
      if (!reply.keep_open) {
        break;
      }
    }
  }
  if (ssl) {
    // Sends the TLS close_notify before half-closing TCP, so a TLS client sees an orderly end.
    SSL_shutdown(ssl.get());
  }
  ::shutdown(connection, SHUT_WR);
  // Let the client read everything before the socket closes.
  char drain[256];
  // Reads until the client closes or the receive timeout passes. Closing a socket that still has
  // unread input can reset the connection and discard reply bytes the client has not yet read.
  while (::recv(connection, drain, sizeof drain, 0) > 0) {
  }
}

// The port was free when it was bound and is released again, so nothing listens there unless
// another socket takes it; tests use it as an address that refuses connections.
std::uint16_t closed_port() {
  const int fd = bound_loopback_socket();
  const std::uint16_t port = port_of(fd);
  ::close(fd);
  return port;
}

}  // namespace corvellan::client::testing
