#pragma once

#include <functional>
#include <string_view>

#include "http.hpp"
#include "store.hpp"
#include "sync.hpp"

// The frame of a floor program: a signed-in run as the command's own.

namespace corvellan::bench::floor {

using Command = std::function<void(Http& http, const Session& session, Store& store)>;

// Reads CORVELLAN_SERVER, CORVELLAN_EMAIL and CORVELLAN_PASSWORD, starts the
// libraries, signs in, syncs, runs `command` and signs out; the status of
// the process.
int run_signed_in(const Command& command);

// All of `text` written to the descriptor, or the program ends.
void write_all(int fd, std::string_view text);

}  // namespace corvellan::bench::floor
