#pragma once

namespace corvellan::client {

// The process-wide start-up of libsodium and libcurl, made once at program
// start before anything else runs; its failure is the fatal stop "Failed
// building the Runtime". curl's global state is released when it ends.
class LibraryStartup {
 public:
  LibraryStartup();
  ~LibraryStartup();
  LibraryStartup(const LibraryStartup&) = delete;
  LibraryStartup& operator=(const LibraryStartup&) = delete;
};

}  // namespace corvellan::client
