/*
 * Frames a signed-in run. The settings are read from the environment, the server text is trimmed,
 * and the libraries are started. The program signs in and syncs into an in-memory Store, hands
 * http, session and store to the command, then signs out. Every failure ends the program through
 * fail.
 */
#include "program.hpp"

#include <curl/curl.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "floor.hpp"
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
  // Trailing slashes and spaces are dropped so paths such as "/v1/logout" join with a single
  // slash.
  while (!server.empty() && (server.back() == '/' || server.back() == ' ')) {
    server.pop_back();
  }
  return server;
}

}  // namespace

int run_signed_in(const Command& command) {
  const std::string server = trimmed_server(required_env("CORVELLAN_SERVER"));
  const std::string email = lowercase(required_env("CORVELLAN_EMAIL"));
  std::string password = required_env("CORVELLAN_PASSWORD");
  if (sodium_init() < 0 || curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    fail("library start-up");
  }
  Http http(server);
  Store store;
  Session session = sign_in(http, store, server, email, password);
  // The password is wiped right after sign_in, its only use.
  sodium_memzero(password.data(), password.size());
  sync(http, session, store);
  command(http, session, store);
  http.send("POST", "/v1/logout", &session.token, nullptr);
  sodium_memzero(session.keys.secret.data(), session.keys.secret.size());
  return 0;
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    // A failed or zero-byte write ends the program instead of looping forever.
    if (written <= 0) {
      fail("cannot write the output");
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace corvellan::bench::floor
