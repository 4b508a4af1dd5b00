#include "cli/inherited_descriptors.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "cli/inherited_descriptors_internal.hpp"

namespace corvellan::cli::platform {
namespace {

// Where the system has no /proc, every number up to this bound is tried.
constexpr int kMostDescriptorsTried = 1 << 16;
// How many numbers one poll looks at, at the most.
constexpr int kMostPolledAtOnce = 1024;

struct DirectoryClose {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

// The numbers listed in /proc/self/fd, without the listing's own; none when
// there is no such folder.
std::optional<std::vector<int>> listed_descriptors() {
  const std::unique_ptr<DIR, DirectoryClose> directory(::opendir("/proc/self/fd"));
  if (!directory) {
    return std::nullopt;
  }
  const int own = ::dirfd(directory.get());
  std::vector<int> open;
  while (const dirent* entry = ::readdir(directory.get())) {
    const std::string_view name(entry->d_name);
    int descriptor = -1;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), descriptor);
    if (error == std::errc() && end == name.data() + name.size() && descriptor != own) {
      open.push_back(descriptor);
    }
  }
  return open;
}

// How many numbers one poll may look at: poll refuses a count above the soft
// limit.
int polled_at_once() {
  return std::clamp(descriptor_limit(), 1, kMostPolledAtOnce);
}

// Appends the open ones among the numbers from `first` up to `end`. poll marks
// a number with no open file POLLNVAL, without waiting or touching the file.
void add_open(int first, int end, std::vector<pollfd>& polled, std::vector<int>& open) {
  polled.clear();
  for (int descriptor = first; descriptor < end; ++descriptor) {
    polled.push_back(pollfd{descriptor, 0, 0});
  }
  if (::poll(polled.data(), polled.size(), 0) >= 0) {
    for (const pollfd& one : polled) {
      if ((one.revents & POLLNVAL) == 0) {
        open.push_back(one.fd);
      }
    }
    return;
  }
  // A soft limit of 0 leaves poll no count it accepts.
  for (int descriptor = first; descriptor < end; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) != -1) {
      open.push_back(descriptor);
    }
  }
}

}  // namespace

int descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
      limit.rlim_cur >= static_cast<rlim_t>(std::numeric_limits<int>::max())) {
    return std::numeric_limits<int>::max();
  }
  return static_cast<int>(limit.rlim_cur);
}

// A caller may lower both limits below a descriptor it keeps open (bash's
// `ulimit -n` sets both), so the numbers tried do not stop at either limit.
// poll looks at a batch of them in one call, which keeps the whole range far
// cheaper than a fcntl a number.
std::vector<int> tried_descriptors() {
  const int batch = polled_at_once();
  std::vector<pollfd> polled;
  polled.reserve(static_cast<std::size_t>(batch));
  std::vector<int> open;
  for (int first = 0; first < kMostDescriptorsTried; first += batch) {
    add_open(first, std::min(first + batch, kMostDescriptorsTried), polled, open);
  }
  return open;
}

InheritedDescriptors InheritedDescriptors::note_open() {
  std::optional<std::vector<int>> listed = listed_descriptors();
  return InheritedDescriptors(listed ? std::move(*listed) : tried_descriptors());
}

InheritedDescriptors::InheritedDescriptors(std::vector<int> open) : open_(std::move(open)) {
  std::sort(open_.begin(), open_.end());
  open_.erase(std::unique(open_.begin(), open_.end()), open_.end());
}

bool InheritedDescriptors::contains(int descriptor) const {
  return std::binary_search(open_.begin(), open_.end(), descriptor);
}

}  // namespace corvellan::cli::platform
