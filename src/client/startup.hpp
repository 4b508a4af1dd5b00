#pragma once

namespace corvellan::client {

// libsodium's process-wide start-up, made once at program start before
// anything else runs; its failure is the fatal stop "Failed building the
// Runtime".
class LibraryStartup {
 public:
  LibraryStartup();
  LibraryStartup(const LibraryStartup&) = delete;
  LibraryStartup& operator=(const LibraryStartup&) = delete;
};

// libcurl's process-wide start-up, made once, when the first HTTP client is
// built, so that runs which never connect (help, version, usage errors,
// configure) do not pay for it. Its failure is the same fatal stop; curl's
// global state is released when the process ends.
void start_http_library();

}  // namespace corvellan::client
