#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

namespace corvellan::bench::floor {

// One libcurl handle kept for every request, so the connection is reused.
class Http {
 public:
  explicit Http(std::string server);

  // The reply body of a 2xx answer, in a buffer made once from the reply's
  // Content-Length; anything else ends the program. `json` is a POST's body;
  // a method other than GET and POST goes without one.
  std::string send(const char* method, std::string_view path, const std::string* token,
                   const std::string* json);

 private:
  struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
  };

  std::string server_;
  std::unique_ptr<CURL, EasyCleanup> easy_;
};

}  // namespace corvellan::bench::floor
