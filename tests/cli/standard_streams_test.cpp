#include "cli/standard_streams.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/inherited_descriptors.hpp"
#include "support/forked.hpp"

namespace corvellan::cli::platform {
namespace {

constexpr std::array<int, 3> kStreams{STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};

// What a standard stream is after the guard: "closed", "null" (a read-only
// /dev/null, close-on-exec, refusing a write with EBADF), "kept" (the file it
// had before, its flags unchanged) or "other".
std::string state_of(int stream, const struct stat& before, int flags_before) {
  struct stat now {};
  if (::fstat(stream, &now) != 0) {
    return errno == EBADF ? "closed" : "other";
  }
  const int flags = ::fcntl(stream, F_GETFD);
  if (now.st_dev == before.st_dev && now.st_ino == before.st_ino && flags == flags_before) {
    return "kept";
  }
  struct stat null {};
  const bool is_null =
      ::stat("/dev/null", &null) == 0 && S_ISCHR(now.st_mode) && now.st_rdev == null.st_rdev;
  const bool read_only = (::fcntl(stream, F_GETFL) & O_ACCMODE) == O_RDONLY;
  const bool close_on_exec = flags != -1 && (flags & FD_CLOEXEC) != 0;
  const bool write_refused = ::write(stream, "x", 1) == -1 && errno == EBADF;
  return is_null && read_only && close_on_exec && write_refused ? "null" : "other";
}

// Closes `closed`, runs the guard under a soft file limit of `limit` (when
// given), and gives the state of 0, 1 and 2, then whether the descriptors from
// 3 up are as before ("same").
std::string guarded(const std::set<int>& closed, std::optional<rlim_t> limit) {
  std::array<struct stat, kStreams.size()> before{};
  std::array<int, kStreams.size()> flags_before{};
  for (const int stream : kStreams) {
    ::fstat(stream, &before[static_cast<std::size_t>(stream)]);
    flags_before[static_cast<std::size_t>(stream)] = ::fcntl(stream, F_GETFD);
  }
  for (const int stream : closed) {
    ::close(stream);
  }
  const InheritedDescriptors open_before = InheritedDescriptors::note_open();
  rlimit saved{};
  ::getrlimit(RLIMIT_NOFILE, &saved);
  if (limit) {
    const rlimit lowered{*limit, saved.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) {
      return "setrlimit failed";
    }
  }
  guard_standard_streams();
  ::setrlimit(RLIMIT_NOFILE, &saved);
  std::string report;
  for (const int stream : kStreams) {
    const auto at = static_cast<std::size_t>(stream);
    report += state_of(stream, before[at], flags_before[at]) + " ";
  }
  const InheritedDescriptors open_after = InheritedDescriptors::note_open();
  const auto above_streams = [](const InheritedDescriptors& open) {
    std::set<int> numbers(open.open().begin(), open.open().end());
    numbers.erase(numbers.begin(), numbers.lower_bound(3));
    return numbers;
  };
  report += above_streams(open_before) == above_streams(open_after) ? "same" : "changed";
  return report;
}

TEST(StandardStreams, AClosedOneGetsAReadOnlyNullOfOursTheOthersAreLeftAlone) {
  struct Case {
    std::set<int> closed;
    std::optional<rlim_t> limit;
    std::string after;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt, "kept kept kept same"},
      {{0, 2}, std::nullopt, "null kept null same"},
      {{0, 1, 2}, std::nullopt, "null null null same"},
      {{1}, std::nullopt, "kept null kept same"},
      {{2}, std::nullopt, "kept kept null same"},
      // Where /dev/null cannot be opened, the number stays closed: under a
      // limit of 1 only 0 can be filled, under 0 none.
      {{0, 2}, 1, "null kept closed same"},
      {{0, 2}, 0, "closed kept closed same"},
  };
  for (const Case& c : cases) {
    const support::Forked forked =
        support::run_forked([&c] { return guarded(c.closed, c.limit); }, std::chrono::seconds(20));
    ASSERT_TRUE(forked.in_time);
    EXPECT_TRUE(WIFEXITED(forked.status)) << forked.status;
    EXPECT_EQ(forked.report, c.after) << c.closed.size() << " closed, limit "
                                      << (c.limit ? std::to_string(*c.limit) : "as it was");
  }
}

}  // namespace
}  // namespace corvellan::cli::platform
