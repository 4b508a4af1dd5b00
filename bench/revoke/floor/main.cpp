// The least work that `corvellan token revoke NAME` can be done with, as the
// floor of its benchmark: the same requests over libcurl on one connection,
// the same key derivation, unwraps and store statements for every sync, and
// for each rotated vault every item opened with the old key and sealed under
// a fresh one, that key wrapped for each member and a rotation body of the
// same members and items. Nothing it reads is checked beyond what finding it
// needs and the plaintexts are sealed again as they open, without being read
// as items, so its time and memory are a lower bound of the command's.
//
// usage: corvellan_revoke_floor NAME
// Reads CORVELLAN_SERVER, CORVELLAN_EMAIL and CORVELLAN_PASSWORD; writes the
// command's confirmation to standard error; exits 1 with a line on standard
// error when a request or a step fails.

#include <unistd.h>

#include <string>
#include <string_view>

#include "floor/floor.hpp"
#include "floor/program.hpp"
#include "revoke.hpp"

int main(int argc, char** argv) {
  using namespace corvellan::bench::floor;
  if (argc != 2) {
    fail("usage: corvellan_revoke_floor NAME");
  }
  const std::string_view name = argv[1];
  return run_signed_in([name](Http& http, const Session& session, Store& store) {
    revoke_token(http, session, store, name);
    write_all(STDERR_FILENO, "Revoked \"" + std::string(name) + "\".\n");
  });
}
