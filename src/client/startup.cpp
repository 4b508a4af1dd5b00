#include "client/startup.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include "core/fatal.hpp"

namespace corvellan::client {
namespace {

constexpr const char* kRuntimeFailure = "Failed building the Runtime";

class CurlGlobal {
 public:
  CurlGlobal() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      core::fatal(kRuntimeFailure);
    }
  }
  ~CurlGlobal() { curl_global_cleanup(); }
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;
};

}  // namespace

LibraryStartup::LibraryStartup() {
  if (sodium_init() < 0) {
    core::fatal(kRuntimeFailure);
  }
}

void start_http_library() {
  // Made on the first call only; every later client shares it.
  static const CurlGlobal curl;
}

}  // namespace corvellan::client
