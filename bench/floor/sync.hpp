#pragma once

#include <string>
#include <string_view>

#include "http.hpp"
#include "keys.hpp"
#include "store.hpp"

// Sign-in and the sync of every vault, as the commands do them.

namespace corvellan::bench::floor {

struct Session {
  std::string token;
  KeyPair keys;
};

// Prelogin, key derivation, login, the private key and the stored profile.
Session sign_in(Http& http, Store& store, std::string_view server, std::string_view email,
                std::string_view password);

// The vault list stored, then each vault's items changed since its cursor,
// each reply let go as soon as its rows are in.
void sync(Http& http, const Session& session, Store& store);

}  // namespace corvellan::bench::floor
