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

#include <unistd.h>

#include "floor/program.hpp"
#include "list.hpp"

int main() {
  using namespace corvellan::bench::floor;
  return run_signed_in([](Http&, const Session& session, Store& store) {
    write_all(STDOUT_FILENO, list_lines(store, session.keys));
  });
}
