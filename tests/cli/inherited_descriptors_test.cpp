#include "cli/inherited_descriptors.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "cli/inherited_descriptors_internal.hpp"
#include "support/forked.hpp"
#include "support/numbers.hpp"

namespace corvellan::cli::platform {
namespace {

std::string numbers_text(std::span<const int> numbers) {
  std::string text;
  for (const int number : numbers) {
    text += std::to_string(number) + " ";
  }
  return text;
}

// Where there is no /proc, trying every number finds what /proc lists, also a
// descriptor at or above limits the caller lowered after opening it.
TEST(InheritedDescriptors, TryingFindsWhatTheListingFindsWhateverTheLimits) {
  struct Case {
    rlim_t soft;
    bool hard_too;  // the hard limit is lowered to `soft` as well
    int handed;
  };
  const std::vector<Case> cases = {
      {100, false, 300},
      // As bash's `ulimit -n` does.
      {100, true, 300},
      {100, true, 99},
      // Batches that do not divide the range.
      {3, true, 300},
      // poll takes no count at all then.
      {0, true, 300},
  };
  for (const Case& c : cases) {
    const support::Forked forked = support::run_forked(
        [&c]() -> std::string {
          if (::dup2(STDIN_FILENO, c.handed) != c.handed) {
            return "dup2 failed";
          }
          // Listed before the limit is lowered: the listing needs a descriptor of its own.
          const InheritedDescriptors listed = InheritedDescriptors::note_open();
          rlimit limit{};
          ::getrlimit(RLIMIT_NOFILE, &limit);
          limit.rlim_cur = c.soft;
          if (c.hard_too) {
            limit.rlim_max = c.soft;
          }
          if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            return "setrlimit failed";
          }
          return numbers_text(listed.open()) + "|" + numbers_text(tried_descriptors());
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(forked.in_time) << c.soft;
    EXPECT_TRUE(WIFEXITED(forked.status)) << forked.status;
    const std::size_t bar = forked.report.find('|');
    ASSERT_NE(bar, std::string::npos) << forked.report;
    const std::set<int> listed = support::numbers_in(forked.report.substr(0, bar));
    EXPECT_TRUE(listed.contains(c.handed)) << forked.report;
    EXPECT_EQ(support::numbers_in(forked.report.substr(bar + 1)), listed)
        << c.soft << " " << c.hard_too;
  }
}

}  // namespace
}  // namespace corvellan::cli::platform
