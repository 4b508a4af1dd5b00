/*
 * Sends requests to one server through a single reused libcurl handle. send resets the handle's
 * options on every call, builds the header list, sets the method and body, and collects the reply
 * into a string sized once from Content-Length. A transport error or a status outside 2xx ends the
 * program.
 */
#include "http.hpp"

#include "floor.hpp"

namespace corvellan::bench::floor {
namespace {

struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// `reserved` records whether the Content-Length lookup has been tried, so it runs only once per
// reply.
struct Sink {
  CURL* easy;
  bool reserved = false;
  std::string body;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  if (!sink->reserved) {
    sink->reserved = true;
    curl_off_t length = -1;
    curl_easy_getinfo(sink->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > 0) {
      sink->body.reserve(static_cast<std::size_t>(length));
    }
  }
  sink->body.append(data, size * count);
  return size * count;
}

}  // namespace

Http::Http(std::string server) : server_(std::move(server)), easy_(curl_easy_init()) {
  if (!easy_) {
    fail("curl_easy_init");
  }
}

std::string Http::send(const char* method, std::string_view path, const std::string* token,
                       const std::string* json) {
  CURL* easy = easy_.get();
  // curl_easy_reset clears the options left by the previous request but keeps open connections, so
  // each send starts clean and can still reuse the connection.
  curl_easy_reset(easy);
  const std::string url = server_ + std::string(path);
  // A header with nothing after the colon removes that header. The empty "Expect:" stops libcurl
  // from waiting for a 100-continue before sending a POST body. A Content-Type with no value is
  // dropped when no JSON is sent.
  std::unique_ptr<curl_slist, ListFree> headers(curl_slist_append(nullptr, "Expect:"));
  curl_slist_append(headers.get(), json ? "content-type: application/json" : "Content-Type:");
  std::string authorization;
  if (token) {
    authorization = "authorization: Bearer " + *token;
    curl_slist_append(headers.get(), authorization.c_str());
  }
  Sink sink{easy, false, {}};
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  // libcurl does not copy this list, so `headers` must outlive curl_easy_perform, which it does by
  // being freed only when send returns.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<void*>(&sink));
  const std::string_view verb(method);
  if (verb == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(json ? json->size() : 0));
    // libcurl does not copy POSTFIELDS, so `json` must stay alive until the transfer is done, and
    // it does because the caller owns it.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, json ? json->c_str() : "");
  } else if (verb != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method);
  }
  if (const CURLcode code = curl_easy_perform(easy); code != CURLE_OK) {
    fail(url + ": " + curl_easy_strerror(code));
  }
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  // Only statuses from 200 to 299 are accepted, so a 404 or 500 ends the program with the URL and
  // the code.
  if (status < 200 || status > 299) {
    fail(url + ": status " + std::to_string(status));
  }
  return std::move(sink.body);
}

}  // namespace corvellan::bench::floor
