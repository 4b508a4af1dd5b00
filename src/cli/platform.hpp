#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/secret_text.hpp"

// The few operating-system services the front end needs, behind one small interface.
namespace corvellan::cli::platform {

// Ignores SIGPIPE for the whole run, so a closed output pipe makes a write
// fail with EPIPE instead of killing the process before its sign-out.
void ignore_broken_pipe();

// Marks the process not dumpable: other processes of the user can no longer
// read its memory or environment block, and a crash writes no core file.
void make_undumpable();

// The process arguments as the operating system handed them over, bytes unchanged.
std::vector<std::string> process_args(int argc, const char* const* argv);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The bytes for display: every invalid sequence becomes U+FFFD.
std::string display_lossy(std::string_view bytes);

// An environment variable's raw value; set-but-empty is an empty string.
std::optional<std::string> env_os(std::string_view name);

// An environment variable as text: a value that is not valid UTF-8 counts as unset.
std::optional<std::string> env_text(std::string_view name);

// Overwrites the value of every NAME entry in this process's environment block
// with zeros, in place: the block is what other processes read in /proc.
void wipe_env_value(std::string_view name);

// A credential variable as env_text gives it; its value is then wiped from the
// environment block (also when it is not text).
std::optional<core::SecretText> take_env_secret(std::string_view name);

// Appends one path component, inserting a separator only where `base` lacks
// one; an empty base gives a relative path.
std::filesystem::path join(const std::filesystem::path& base, std::string_view component);

// The whole content of a file, or none when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// The whole content of a file into `text`, which must be valid UTF-8: the
// error of the open or read, or EILSEQ for bytes that are not UTF-8.
std::error_code read_text_file(const std::filesystem::path& path, std::string& text);

// Creates `folder` and every missing folder above it.
std::error_code create_folders(const std::filesystem::path& folder);

// Replaces the content of `path` with `bytes` through a temporary file in the
// same folder and a rename, so a failed or interrupted write leaves the old
// content whole. Where the rename would come out otherwise than a plain write
// (a file we may not write, a folder we may not write in, links at the end of
// `path`, a device, hard links, another owner), the plain write's outcome wins.
std::error_code write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// The operating system's text for an error.
std::string error_text(const std::error_code& error);

}  // namespace corvellan::cli::platform
