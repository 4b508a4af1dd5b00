#include "client/startup.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include "core/fatal.hpp"

namespace corvellan::client {

LibraryStartup::LibraryStartup() {
  if (sodium_init() < 0 || curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    core::fatal("Failed building the Runtime");
  }
}

LibraryStartup::~LibraryStartup() {
  curl_global_cleanup();
}

}  // namespace corvellan::client
