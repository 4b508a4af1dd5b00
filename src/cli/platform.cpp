#include "cli/platform.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "client/environment.hpp"
#include "core/fatal.hpp"
#include "core/utf8.hpp"

namespace corvellan::cli::platform {
namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  // Closes now, reporting what close says (a late write error shows here).
  std::error_code close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? std::error_code{} : last_error();
  }

 private:
  int fd_;
};

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Symbolic links at the end of `path` followed, up to a file that may not exist yet.
std::error_code follow_links(std::filesystem::path& path) {
  constexpr int kMaxLinks = 40;  // the kernel's own limit
  for (int links = 0;; ++links) {
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode)) {
      return {};
    }
    if (links == kMaxLinks) {
      return {ELOOP, std::system_category()};
    }
    std::error_code error;
    const std::filesystem::path link = std::filesystem::read_symlink(path, error);
    if (error) {
      return error;
    }
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
}

enum class RenameOutcome { Done, NotAllowed, Failed };

// Writes a temporary file beside `target` and renames it over `target`.
// NotAllowed: the folder refused the temporary file or the rename, and
// nothing has changed.
RenameOutcome write_and_rename(const std::filesystem::path& target, std::string_view bytes,
                               std::optional<mode_t> mode, std::error_code& error) {
  std::filesystem::path temp = target.parent_path();
  temp /= "." + target.filename().native() + "." + std::to_string(::getpid()) + ".tmp";
  UniqueFd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (file.get() < 0) {
    error = last_error();
    return RenameOutcome::NotAllowed;
  }
  const auto failed = [&](std::error_code code, RenameOutcome outcome) {
    error = code;
    ::unlink(temp.c_str());
    return outcome;
  };
  if (mode && ::fchmod(file.get(), *mode) != 0) {
    return failed(last_error(), RenameOutcome::Failed);
  }
  if (std::error_code written = write_all(file.get(), bytes)) {
    return failed(written, RenameOutcome::Failed);
  }
  if (::fsync(file.get()) != 0) {
    return failed(last_error(), RenameOutcome::Failed);
  }
  if (std::error_code closed = file.close()) {
    return failed(closed, RenameOutcome::Failed);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    return failed(last_error(), RenameOutcome::NotAllowed);
  }
  return RenameOutcome::Done;
}

// What a plain write does to an open file: truncate it, write, close.
std::error_code write_in_place(UniqueFd& file, bool truncate, std::string_view bytes) {
  if (truncate && ::ftruncate(file.get(), 0) != 0) {
    return last_error();
  }
  if (std::error_code error = write_all(file.get(), bytes)) {
    return error;
  }
  return file.close();
}

}  // namespace

void ignore_broken_pipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGPIPE, &action, nullptr) != 0) {
    core::fatal("SIGPIPE can be ignored");
  }
}

void make_undumpable() {
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    core::fatal("the process cannot be made not dumpable");
  }
}

std::vector<std::string> process_args(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    args.emplace_back(argv[i]);
  }
  return args;
}

bool is_valid_utf8(std::string_view bytes) {
  return core::is_valid_utf8(bytes);
}

std::string display_lossy(std::string_view bytes) {
  std::string text;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t length = core::utf8_sequence_length(bytes, pos);
    if (length == 0) {
      text += "\xEF\xBF\xBD";
      ++pos;
    } else {
      text.append(bytes.substr(pos, length));
      pos += length;
    }
  }
  return text;
}

std::optional<std::string> env_os(std::string_view name) {
  return client::process_environment(std::string(name));
}

std::optional<std::string> env_text(std::string_view name) {
  std::optional<std::string> value = env_os(name);
  if (value && !is_valid_utf8(*value)) {
    return std::nullopt;
  }
  return value;
}

void wipe_env_value(std::string_view name) {
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=') {
      char* value = *entry + name.size() + 1;
      sodium_memzero(value, std::strlen(value));
    }
  }
}

std::optional<core::SecretText> take_env_secret(std::string_view name) {
  std::optional<core::SecretText> secret;
  // Read from the block itself: a std::string on the way would leave a copy.
  const std::string key(name);
  if (const char* value = std::getenv(key.c_str()); value != nullptr && is_valid_utf8(value)) {
    secret.emplace(value);
  }
  wipe_env_value(name);
  return secret;
}

std::filesystem::path join(const std::filesystem::path& base, std::string_view component) {
  return base / std::filesystem::path(component);
}

namespace {

// Plain read(2): a stream would throw on the read error of a folder in the file's place.
std::error_code read_whole_file(const std::filesystem::path& path, std::string& content) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    return last_error();
  }
  content.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return last_error();
    }
    if (got == 0) {
      return {};
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::string content;
  if (read_whole_file(path, content)) {
    return std::nullopt;
  }
  return content;
}

std::error_code read_text_file(const std::filesystem::path& path, std::string& text) {
  if (const std::error_code error = read_whole_file(path, text)) {
    return error;
  }
  if (!is_valid_utf8(text)) {
    return std::make_error_code(std::errc::illegal_byte_sequence);
  }
  return {};
}

// mkdir(2) level by level, so a failure carries mkdir's own error (EEXIST for a
// file in a folder's place, where std::filesystem makes up ENOTDIR).
std::error_code create_folders(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0777) == 0) {
    return {};
  }
  int error = errno;
  const std::filesystem::path parent = folder.parent_path();
  if (error == ENOENT && !parent.empty() && parent != folder) {
    if (const std::error_code above = create_folders(parent)) {
      return above;
    }
    if (::mkdir(folder.c_str(), 0777) == 0) {
      return {};
    }
    error = errno;
  }
  struct stat existing {};
  if (::stat(folder.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
    return {};
  }
  return {error, std::system_category()};
}

std::error_code write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path target = path;
  if (std::error_code error = follow_links(target)) {
    return error;
  }
  // Opened as a plain write opens it, without truncating yet: whatever a plain
  // write would refuse is refused here with its own error.
  UniqueFd existing(::open(target.c_str(), O_WRONLY | O_CLOEXEC));
  std::error_code error;
  if (existing.get() < 0) {
    if (errno != ENOENT) {
      return last_error();
    }
    // A new file: the rename needs what a plain create needs.
    write_and_rename(target, bytes, std::nullopt, error);
    return error;
  }
  struct stat old {};
  if (::fstat(existing.get(), &old) != 0) {
    return last_error();
  }
  // A rename would replace a device, split hard links or take the file from
  // its owner; a plain write does none of these.
  const bool renamable = S_ISREG(old.st_mode) && old.st_nlink == 1 && old.st_uid == ::geteuid();
  if (renamable) {
    const RenameOutcome outcome = write_and_rename(target, bytes, old.st_mode & 07777, error);
    if (outcome != RenameOutcome::NotAllowed) {
      return error;
    }
  }
  return write_in_place(existing, S_ISREG(old.st_mode), bytes);
}

std::string error_text(const std::error_code& error) {
  return std::system_category().message(error.value());
}

}  // namespace corvellan::cli::platform
