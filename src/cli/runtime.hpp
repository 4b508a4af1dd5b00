#pragma once

namespace corvellan::cli {

// The process-wide library start-up that every run needs, undone in reverse
// order when the run ends. A failure is the fatal stop "Failed building the Runtime".
class Runtime {
 public:
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
};

}  // namespace corvellan::cli
