/*
 * Times whole process starts: each iteration spawns a program with standard output and error sent
 * to /dev/null, then waits for it to exit. The code compiles only when the build defines both
 * program paths; without them it registers no benchmarks. Real time is measured because the
 * child's work does not count as this process's CPU time.
 */
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

// The whole command, started and waited for, next to a program that does
// nothing but is linked with the same libraries: the loader's share.

#if defined(CORVELLAN_PROGRAM) && defined(CORVELLAN_TRIVIAL)

extern char** environ;

namespace corvellan {
namespace {

void run_to_end(std::vector<const char*> argv) {
  // posix_spawn needs the argument list to end with a null pointer.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  if (posix_spawn(&child, argv[0], &actions, nullptr, const_cast<char* const*>(argv.data()),
                  environ) != 0) {
    std::abort();
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // A spawn failure, a death by signal or a nonzero exit aborts the run, so a broken program never
  // yields a timing.
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::abort();
  }
}

void BM_StartupVersion_Ours(benchmark::State& state) {
  for (auto _ : state) {
    run_to_end({CORVELLAN_PROGRAM, "--version"});
  }
}
BENCHMARK(BM_StartupVersion_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StartupHelp_Ours(benchmark::State& state) {
  for (auto _ : state) {
    run_to_end({CORVELLAN_PROGRAM, "--help"});
  }
}
BENCHMARK(BM_StartupHelp_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor.
void BM_StartupTrivialSameLibraries(benchmark::State& state) {
  for (auto _ : state) {
    run_to_end({CORVELLAN_TRIVIAL});
  }
}
BENCHMARK(BM_StartupTrivialSameLibraries)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvellan

#endif
