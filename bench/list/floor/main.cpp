// The least work that `corvellan list` can be done with, as the floor of its
// benchmark: the same requests over libcurl, the same key derivation and
// unwraps, the same store schema and statements, every item opened, the same
// sort and the same lines in one write. Nothing it reads is checked beyond
// what finding it needs, each reply goes as soon as its rows are stored, and
// rows are opened straight from SQLite's buffers, so its time and memory are a
// lower bound of the command's.
//
// Reads CORVELLAN_SERVER, CORVELLAN_EMAIL and CORVELLAN_PASSWORD; exits 1 with
// a line on standard error when a request or a step fails.

#include <curl/curl.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "floor.hpp"
#include "http.hpp"
#include "list.hpp"
#include "store.hpp"
#include "sync.hpp"
#include "text.hpp"

namespace corvellan::bench::floor {
namespace {

std::string required_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    fail(std::string(name) + " is not set");
  }
  return value;
}

std::string trimmed_server(std::string server) {
  while (!server.empty() && (server.back() == '/' || server.back() == ' ')) {
    server.pop_back();
  }
  return server;
}

void write_all(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    if (written <= 0) {
      fail("cannot write to standard output");
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

int run() {
  const std::string server = trimmed_server(required_env("CORVELLAN_SERVER"));
  const std::string email = lowercase(required_env("CORVELLAN_EMAIL"));
  std::string password = required_env("CORVELLAN_PASSWORD");
  if (sodium_init() < 0 || curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    fail("library start-up");
  }
  Http http(server);
  Store store;
  Session session = sign_in(http, store, server, email, password);
  sodium_memzero(password.data(), password.size());
  sync(http, session, store);
  write_all(list_lines(store, session.keys));
  http.send("POST", "/v1/logout", &session.token, nullptr);
  sodium_memzero(session.keys.secret.data(), session.keys.secret.size());
  return 0;
}

}  // namespace
}  // namespace corvellan::bench::floor

int main() {
  return corvellan::bench::floor::run();
}
