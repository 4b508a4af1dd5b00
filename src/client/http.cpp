#include "client/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <new>
#include <utility>
#include <vector>

#include "client/error.hpp"
#include "client/http_internal.hpp"
#include "client/open_sockets.hpp"
#include "client/proxy.hpp"
#include "client/socket_state.hpp"
#include "client/startup.hpp"
#include "core/ascii.hpp"
#include "core/fatal.hpp"

namespace corvellan::client {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kConnectTimeout{5000};
constexpr std::chrono::milliseconds kWholeRequestTimeout{30000};
constexpr int kMaxRedirects = 10;
// The most room made for a reply body ahead of its bytes; a larger one grows.
constexpr std::size_t kMaxReservedBody = std::size_t{64} << 20;

struct EasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct UrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct StringFree {
  void operator()(char* text) const { curl_free(text); }
};

using Easy = std::unique_ptr<CURL, EasyCleanup>;
using Url = std::unique_ptr<CURLU, UrlCleanup>;
using HeaderList = std::unique_ptr<curl_slist, ListFree>;
using CurlString = std::unique_ptr<char, StringFree>;

[[noreturn]] void configuration_failed() {
  core::fatal("HTTP client builds with static configuration");
}

template <typename T>
void set_option(CURL* handle, CURLoption option, T value) {
  if (curl_easy_setopt(handle, option, value) != CURLE_OK) {
    configuration_failed();
  }
}

bool is_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// A URL that curl has parsed, with the parts the request needs.
struct Target {
  std::string url;
  std::string scheme;
  std::string host;  // lower case, IPv6 without brackets
  std::string port;  // the scheme's default when the URL names none
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, flags) != CURLUE_OK) {
    return std::nullopt;
  }
  const CurlString text(raw);
  return std::string(text.get());
}

Url new_url() {
  Url url(curl_url());
  if (!url) {
    configuration_failed();
  }
  return url;
}

// Reads the URL (resolved against `base` when given). Only absolute http and
// https URLs pass: curl would otherwise guess a scheme for a bare host name.
Target parse_target(const std::string& text, const std::string* base) {
  // curl reads the text as a C string: a NUL would cut it, and the request
  // would go to another address than the one given.
  if (std::any_of(text.begin(), text.end(), is_control)) {
    throw ClientError::unreachable("invalid URL: it holds a control character");
  }
  const Url url = new_url();
  if (base != nullptr && curl_url_set(url.get(), CURLUPART_URL, base->c_str(), 0) != CURLUE_OK) {
    configuration_failed();
  }
  const CURLUcode code =
      curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) {
    throw ClientError::unreachable(std::string("invalid URL: ") + curl_url_strerror(code));
  }
  Target target;
  target.scheme = core::ascii_lowercase(url_part(url.get(), CURLUPART_SCHEME, 0).value_or(""));
  if (target.scheme != "http" && target.scheme != "https") {
    throw ClientError::unreachable("URL scheme is not http or https: " + target.scheme);
  }
  std::optional<std::string> host = url_part(url.get(), CURLUPART_HOST, 0);
  std::optional<std::string> full = url_part(url.get(), CURLUPART_URL, 0);
  if (!host || host->empty() || !full) {
    throw ClientError::unreachable("invalid URL: no host");
  }
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') {
    *host = host->substr(1, host->size() - 2);
  }
  target.host = core::ascii_lowercase(*host);
  target.port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  target.url = std::move(*full);
  return target;
}

// Whether `text` reads as a URL, resolved against `base`.
bool is_url(const std::string& text, const std::string& base) {
  const Url url = new_url();
  if (curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) {
    configuration_failed();
  }
  return curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) ==
         CURLUE_OK;
}

bool same_origin(const Target& a, const Target& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

bool is_followed_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What curl hands over while a reply arrives. The headers are those of the
// last response head seen (a proxy's CONNECT reply comes before the real one).
struct Received {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // No exception may cross curl's C frames: an allocation that fails in a
  // callback stops the transfer, and send() throws once curl has returned.
  bool out_of_memory = false;

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (core::equals_ignoring_ascii_case(key, name)) {
        return value;
      }
    }
    return std::nullopt;
  }
};

// The body's announced length, for the buffer to be made once; none when the
// header is missing or not a plain decimal number.
std::optional<std::size_t> content_length(const Received& received) {
  const std::optional<std::string> value = received.header("content-length");
  if (!value || value->empty() || value->size() > 19) {
    return std::nullopt;
  }
  std::size_t length = 0;
  for (const char c : *value) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    length = length * 10 + static_cast<std::size_t>(c - '0');
  }
  return length;
}

// Room for a body that needs `needed` bytes: the announced length at once
// (bounded, so a false length cannot make us allocate gigabytes), growing
// past the bound by doubling but never beyond the announced length.
std::size_t room_for(const Received& received, std::size_t needed) {
  const std::size_t doubled = std::max(needed, 2 * received.body.capacity());
  const std::optional<std::size_t> announced = content_length(received);
  if (!announced || needed > *announced) {
    return doubled;
  }
  const std::size_t limit = received.body.empty() ? kMaxReservedBody : doubled;
  return std::max(needed, std::min(*announced, limit));
}

// A fresh string takes exactly the room asked for; reserve() on one that
// has room already would round it up to twice that.
void grow(std::string& body, std::size_t room) {
  std::string larger;
  larger.reserve(room);
  larger.append(body);
  body.swap(larger);
}

// What a callback returns to make curl stop the transfer.
constexpr std::size_t kStopTransfer = 0;

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* received = static_cast<Received*>(user);
  const std::size_t length = size * count;
  try {
    std::string& body = received->body;
    if (body.size() + length > body.capacity()) {
      grow(body, room_for(*received, body.size() + length));
    }
    body.append(data, length);
  } catch (const std::bad_alloc&) {
    received->out_of_memory = true;
    return kStopTransfer;
  }
  return length;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* received = static_cast<Received*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  try {
    if (line.substr(0, 5) == "HTTP/") {
      received->headers.clear();
      return length;
    }
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      received->headers.emplace_back(std::string(line.substr(0, colon)),
                                     std::string(core::trim_ascii_blanks(line.substr(colon + 1))));
    }
  } catch (const std::bad_alloc&) {
    received->out_of_memory = true;
    return kStopTransfer;
  }
  return length;
}

// curl sends a request again on a fresh connection when a reused one ends
// with no byte of reply, even after the server may have acted on the whole
// request. Counting what went out and refusing the next attempt once anything
// did stops every such resend; a refused one opens no connection at all. The
// one resend kept is for a pooled connection that could not carry the
// request before anything was written: right before the first write, the
// pre-request callback looks at the socket, and one with anything waiting on
// it (its peer's close, a TLS close_notify, an unsolicited reply) ends the
// transfer so that the request goes once on a fresh connection. Linux accepts
// writes on a socket whose peer has sent its end of stream, so the count of
// written bytes alone would call such a request sent. Only bytes after the
// pre-request callback count: a new connection first writes a proxy's
// CONNECT, which is no part of the request.
struct SentOnce {
  OpenSockets* sockets = nullptr;
  const std::function<void(int)>* before_reuse = nullptr;
  bool new_connection = false;
  bool counting = false;
  std::size_t written = 0;
  bool refused = false;
  bool found_unusable = false;
  // As in Received: thrown once curl has returned.
  bool out_of_memory = false;

  // Another attempt once anything of the request went out is a resend.
  bool refuses_another_attempt() {
    refused = refused || written > 0;
    return refused;
  }
};

curl_socket_t open_socket(void* user, curlsocktype /*purpose*/, curl_sockaddr* address) {
  auto* sent = static_cast<SentOnce*>(user);
  if (sent->refuses_another_attempt()) {
    return CURL_SOCKET_BAD;
  }
  sent->new_connection = true;
  sent->counting = false;
  try {
    return sent->sockets->open(address->family, address->socktype, address->protocol);
  } catch (const std::bad_alloc&) {
    sent->out_of_memory = true;
    return CURL_SOCKET_BAD;
  }
}

int close_socket(void* user, curl_socket_t socket) {
  return static_cast<OpenSockets*>(user)->close(socket);
}

// Only counts: the bytes may hold credentials and are never looked at.
int on_debug(CURL* /*easy*/, curl_infotype type, char* /*data*/, std::size_t size, void* user) {
  auto* sent = static_cast<SentOnce*>(user);
  if (sent->counting && (type == CURLINFO_HEADER_OUT || type == CURLINFO_DATA_OUT)) {
    sent->written += size;
  }
  return 0;
}

// Whether the pooled connection between these ends, the one the request is
// about to go on, cannot carry it.
bool pooled_connection_unusable(const SentOnce& sent, const char* remote_ip, int remote_port,
                                const char* local_ip, int local_port) {
  const std::optional<Endpoint> remote = endpoint_of(remote_ip, remote_port);
  const std::optional<Endpoint> local = endpoint_of(local_ip, local_port);
  const std::optional<int> socket =
      remote && local ? sent.sockets->find({*local, *remote}) : std::nullopt;
  if (!socket) {
    return false;
  }
  if (*sent.before_reuse) {
    (*sent.before_reuse)(*socket);
  }
  return !can_carry_next_request(*socket);
}

int before_each_attempt(void* user, char* remote_ip, char* local_ip, int remote_port,
                        int local_port) {
  auto* sent = static_cast<SentOnce*>(user);
  if (sent->refuses_another_attempt()) {
    return CURL_PREREQFUNC_ABORT;
  }
  if (!sent->new_connection &&
      pooled_connection_unusable(*sent, remote_ip, remote_port, local_ip, local_port)) {
    sent->found_unusable = true;
    return CURL_PREREQFUNC_ABORT;
  }
  sent->counting = true;
  return CURL_PREREQFUNC_OK;
}

}  // namespace

bool fits_in_header(std::string_view value) {
  return std::none_of(value.begin(), value.end(), is_control);
}

struct HttpClient::Handle {
  // Before `easy`, which closes its pooled connections through it when it goes.
  OpenSockets sockets;
  Easy easy;
  EnvironmentLookup environment;
  std::array<char, CURL_ERROR_SIZE> error{};
  std::function<void(int)> before_reuse;
};

void HttpClientAccess::before_reuse(HttpClient& client, std::function<void(int socket)> hook) {
  client.handle_->before_reuse = std::move(hook);
}

HttpClient::HttpClient(EnvironmentLookup environment) : handle_(std::make_unique<Handle>()) {
  start_http_library();
  handle_->easy.reset(curl_easy_init());
  if (!handle_->easy) {
    configuration_failed();
  }
  handle_->environment = std::move(environment);
}

HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

namespace {

// Where OpenSSL-based programs look for trusted certificates besides the
// system's own: a variable that is set replaces that one source, as in
// OpenSSL's default paths; an empty value names no source at all.
struct CaSettings {
  std::optional<std::string> file;  // SSL_CERT_FILE
  std::optional<std::string> dir;   // SSL_CERT_DIR, folders separated by ":"
};

CaSettings read_ca_settings(const EnvironmentLookup& environment) {
  return {environment("SSL_CERT_FILE"), environment("SSL_CERT_DIR")};
}

// Leaves curl's built-in system store in place when the variable is unset.
void set_ca_source(CURL* easy, CURLoption option, const std::optional<std::string>& value) {
  if (value) {
    set_option(easy, option, value->empty() ? static_cast<const char*>(nullptr) : value->c_str());
  }
}

struct Hop {
  std::string_view method;
  const Target* target;
  std::optional<std::string_view> authorization;
  std::optional<std::string_view> json_body;
  const std::optional<std::string>* proxy;
  const CaSettings* ca;
  std::chrono::milliseconds remaining;
  bool fresh_connection;  // no pooled connection may carry it
};

void configure(CURL* easy, char* error_buffer, const Hop& hop, Received& received,
               const HeaderList& headers, SentOnce& sent) {
  // A reset keeps the handle's connections, so later requests reuse them.
  curl_easy_reset(easy);
  error_buffer[0] = '\0';
  set_option(easy, CURLOPT_ERRORBUFFER, error_buffer);
  set_option(easy, CURLOPT_NOSIGNAL, 1L);
  set_option(easy, CURLOPT_URL, hop.target->url.c_str());
  set_option(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  set_option(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set_option(easy, CURLOPT_FOLLOWLOCATION, 0L);
  set_option(easy, CURLOPT_FRESH_CONNECT, hop.fresh_connection ? 1L : 0L);
  set_option(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set_option(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  set_option(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  set_option(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  set_option(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  set_ca_source(easy, CURLOPT_CAINFO, hop.ca->file);
  set_ca_source(easy, CURLOPT_CAPATH, hop.ca->dir);
  set_ca_source(easy, CURLOPT_PROXY_CAINFO, hop.ca->file);
  set_ca_source(easy, CURLOPT_PROXY_CAPATH, hop.ca->dir);
  const auto connect = hop.remaining < kConnectTimeout ? hop.remaining : kConnectTimeout;
  set_option(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
  set_option(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(hop.remaining.count()));
  // The proxy was chosen by us; an empty text stops curl from reading the
  // environment, and an empty no-proxy list stops it from applying NO_PROXY.
  set_option(easy, CURLOPT_PROXY, hop.proxy->has_value() ? hop.proxy->value().c_str() : "");
  set_option(easy, CURLOPT_NOPROXY, "");
  set_option(easy, CURLOPT_WRITEFUNCTION, on_body);
  set_option(easy, CURLOPT_WRITEDATA, static_cast<void*>(&received));
  set_option(easy, CURLOPT_HEADERFUNCTION, on_header);
  set_option(easy, CURLOPT_HEADERDATA, static_cast<void*>(&received));
  set_option(easy, CURLOPT_HTTPHEADER, headers.get());
  // The debug callback is set before verbose mode, so curl never writes
  // its trace (headers included) anywhere else.
  set_option(easy, CURLOPT_DEBUGFUNCTION, on_debug);
  set_option(easy, CURLOPT_DEBUGDATA, static_cast<void*>(&sent));
  set_option(easy, CURLOPT_VERBOSE, 1L);
  set_option(easy, CURLOPT_PREREQFUNCTION, before_each_attempt);
  set_option(easy, CURLOPT_PREREQDATA, static_cast<void*>(&sent));
  set_option(easy, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  set_option(easy, CURLOPT_OPENSOCKETDATA, static_cast<void*>(&sent));
  set_option(easy, CURLOPT_CLOSESOCKETFUNCTION, close_socket);
  set_option(easy, CURLOPT_CLOSESOCKETDATA, static_cast<void*>(sent.sockets));

  const std::string method(hop.method);
  if (hop.json_body) {
    set_option(easy, CURLOPT_POST, 1L);
    set_option(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.json_body->size()));
    set_option(easy, CURLOPT_POSTFIELDS, hop.json_body->data());
  } else if (method == "POST") {
    set_option(easy, CURLOPT_POST, 1L);
    set_option(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    set_option(easy, CURLOPT_POSTFIELDS, "");
  } else {
    set_option(easy, CURLOPT_HTTPGET, 1L);
  }
  if (method != "GET" && method != "POST") {
    set_option(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
}

HeaderList build_headers(const Hop& hop) {
  std::vector<std::string> lines;
  // curl would otherwise wait for a 100 Continue before larger bodies.
  lines.emplace_back("Expect:");
  if (hop.json_body) {
    lines.emplace_back("content-type: application/json");
  } else {
    // Without a body there is no content type (curl adds one to a bare POST).
    lines.emplace_back("Content-Type:");
  }
  if (hop.authorization) {
    lines.push_back("authorization: " + std::string(*hop.authorization));
  }
  HeaderList list;
  for (const std::string& line : lines) {
    curl_slist* appended = curl_slist_append(list.get(), line.c_str());
    if (appended == nullptr) {
      configuration_failed();
    }
    static_cast<void>(list.release());
    list.reset(appended);
  }
  return list;
}

}  // namespace

HttpResponse HttpClient::send(const HttpRequest& request) {
  const Clock::time_point deadline = Clock::now() + kWholeRequestTimeout;
  std::string method(request.method);
  std::optional<std::string_view> authorization = request.authorization;
  std::optional<std::string_view> json_body = request.json_body;
  Target target = parse_target(std::string(request.url), nullptr);
  const CaSettings ca = read_ca_settings(handle_->environment);

  for (int redirects = 0;; ++redirects) {
    const std::optional<std::string> proxy =
        select_proxy(target.scheme, target.host, handle_->environment);
    Received received;
    SentOnce sent;
    CURLcode code = CURLE_OK;
    // A pooled connection found unable to carry the request before anything
    // was written: the one resend, on a connection of its own.
    for (bool fresh = false;; fresh = true) {
      const auto remaining =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (remaining.count() <= 0) {
        throw ClientError::unreachable(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
      }
      const Hop hop{method, &target, authorization, json_body, &proxy, &ca, remaining, fresh};
      const HeaderList headers = build_headers(hop);
      received = Received{};
      sent = SentOnce{.sockets = &handle_->sockets, .before_reuse = &handle_->before_reuse};
      configure(handle_->easy.get(), handle_->error.data(), hop, received, headers, sent);
      code = curl_easy_perform(handle_->easy.get());
      if (!sent.found_unusable || fresh) {
        break;
      }
    }
    if (received.out_of_memory || sent.out_of_memory) {
      throw std::bad_alloc();
    }
    if (sent.refused) {
      throw ClientError::unreachable("the connection closed before the server replied");
    }
    if (code != CURLE_OK) {
      const std::string detail =
          handle_->error[0] != '\0' ? handle_->error.data() : curl_easy_strerror(code);
      throw ClientError::unreachable(detail);
    }
    long status = 0;
    curl_easy_getinfo(handle_->easy.get(), CURLINFO_RESPONSE_CODE, &status);

    HttpResponse response;
    response.status = static_cast<std::uint16_t>(status);
    response.content_type = received.header("content-type");
    response.body = std::move(received.body);

    const std::optional<std::string> location = received.header("location");
    // A redirect that cannot be followed is the reply itself.
    if (!is_followed_redirect(response.status) || !location || !is_url(*location, target.url)) {
      return response;
    }
    if (redirects == kMaxRedirects) {
      throw ClientError::unreachable("too many redirects");
    }
    Target next = parse_target(*location, &target.url);
    // Whatever the status, the next request would leave TLS: a 307 or 308
    // would even repeat the body, credentials included, in the clear.
    if (target.scheme == "https" && next.scheme == "http") {
      throw ClientError::unreachable("refused to follow a redirect from https to http");
    }
    // Credentials stay with the origin they were meant for.
    if (!same_origin(target, next)) {
      authorization.reset();
    }
    // The Fetch standard's rewrite: 301 and 302 change only a POST.
    const bool to_get = response.status == 303 ? method != "GET" && method != "HEAD"
                                               : response.status <= 302 && method == "POST";
    if (to_get) {
      method = "GET";
      json_body.reset();
    }
    target = std::move(next);
  }
}

}  // namespace corvellan::client
