#include "cli/inherited_descriptors.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

namespace corvellan::cli::platform {
namespace {

// Where the system has no /proc, every number up to this bound is tried.
constexpr int kMostDescriptorsTried = 1 << 16;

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

std::vector<int> tried_descriptors() {
  rlimit limit{};
  int bound = kMostDescriptorsTried;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < static_cast<rlim_t>(bound)) {
    bound = static_cast<int>(limit.rlim_cur);
  }
  std::vector<int> open;
  for (int descriptor = 0; descriptor < bound; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) != -1) {
      open.push_back(descriptor);
    }
  }
  return open;
}

}  // namespace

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
