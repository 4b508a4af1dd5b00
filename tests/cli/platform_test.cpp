/*
 * Checks the platform helpers: UTF-8 validation and lossy display, joining paths, reading
 * environment variables as raw bytes or as text, taking a secret out of the environment with its
 * bytes wiped in place, writing a file atomically through a symlink, and reading a file as UTF-8
 * text with typed error codes. The file-system cases work inside a fresh mkdtemp directory that is
 * removed at the end.
 */
#include "cli/platform.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace corvellan::cli::platform {
namespace {

TEST(Platform, Utf8Validity) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  // The embedded-NUL case is built with an explicit length of 3, because a plain literal would end
  // the string at the NUL; a NUL byte is valid UTF-8.
  const std::vector<Case> cases = {
      {"", true},
      {"plain ascii", true},
      {"caf\xc3\xa9", true},
      {"\xe2\x82\xac", true},
      {"\xf0\x9f\x94\x91", true},
      {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
      {std::string("a\0b", 3), true},
      {"caf\xe9", false},           // Latin-1
      {"\xc0\xaf", false},          // overlong '/'
      {"\xe0\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xe2\x82", false},          // cut short
      {"\x80", false},              // stray continuation
      {"\xff", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
  }
  // Each bad byte is replaced by the same three-byte sequence: the lone 0xff gives one copy and
  // the cut-short two-byte sequence gives two, one for each byte, while valid text comes back
  // unchanged.
  EXPECT_EQ(display_lossy("a\xff"
                          "b\xe2\x82"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(display_lossy("caf\xc3\xa9"), "caf\xc3\xa9");
}

// A slash is added only when the left side doesn't already end in one, and an empty left side
// gives the right side alone, so nesting from "" yields a relative path.
TEST(Platform, JoinInsertsASeparatorOnlyWhereNeeded) {
  EXPECT_EQ(join("/home/u", "corvellan").native(), "/home/u/corvellan");
  EXPECT_EQ(join("/home/u/", "corvellan").native(), "/home/u/corvellan");
  EXPECT_EQ(join("", "corvellan").native(), "corvellan");
  EXPECT_EQ(join(join("", "corvellan"), "cli.json").native(), "corvellan/cli.json");
}

TEST(Platform, EnvironmentText) {
  // An empty value counts as present, not as missing, for both readers.
  ASSERT_EQ(::setenv("CORVELLAN_PLATFORM_TEST", "", 1), 0);
  EXPECT_EQ(env_os("CORVELLAN_PLATFORM_TEST"), "");
  EXPECT_EQ(env_text("CORVELLAN_PLATFORM_TEST"), "");
  ASSERT_EQ(::setenv("CORVELLAN_PLATFORM_TEST", "v\xff", 1), 0);
  EXPECT_EQ(env_os("CORVELLAN_PLATFORM_TEST"), "v\xff");
  // Bytes that are not UTF-8 still come back from env_os, but env_text gives no value for them.
  EXPECT_FALSE(env_text("CORVELLAN_PLATFORM_TEST").has_value());
  ASSERT_EQ(::unsetenv("CORVELLAN_PLATFORM_TEST"), 0);
  EXPECT_FALSE(env_os("CORVELLAN_PLATFORM_TEST").has_value());
}

// Other processes read the block itself, so the value must be overwritten
// where it lies, in every entry of the name, whether or not it is text.
TEST(Platform, TakingASecretWipesItFromTheEnvironmentBlock) {
  char first[] = "CORVELLAN_PLATFORM_SECRET=s3cret";
  char longer_name[] = "CORVELLAN_PLATFORM_SECRETS=kept";
  char again[] = "CORVELLAN_PLATFORM_SECRET=other";
  char not_text[] = "CORVELLAN_PLATFORM_ODD=v\xff";
  // A hand-built block of writable arrays stands in for environ, so the wiping can be seen in the
  // arrays themselves; the real environ is put back before any check runs.
  char* block[] = {first, longer_name, again, not_text, nullptr};
  char** const own = environ;
  environ = block;
  const std::optional<core::SecretText> secret = take_env_secret("CORVELLAN_PLATFORM_SECRET");
  const std::optional<core::SecretText> odd = take_env_secret("CORVELLAN_PLATFORM_ODD");
  environ = own;

  EXPECT_EQ(secret, "s3cret");
  EXPECT_FALSE(odd.has_value());
  // sizeof bytes - 1 takes the whole array except its final terminator, so the wiped zero bytes
  // are counted rather than ending the string.
  const auto entry = [](const auto& bytes) { return std::string(bytes, sizeof bytes - 1); };
  // "s3cret" is six bytes, so six zero bytes are expected; the second entry's "other" leaves five.
  // The entry whose name only starts with the same text keeps its value.
  EXPECT_EQ(entry(first), "CORVELLAN_PLATFORM_SECRET=" + std::string(6, '\0'));
  EXPECT_EQ(entry(longer_name), "CORVELLAN_PLATFORM_SECRETS=kept");
  EXPECT_EQ(entry(again), "CORVELLAN_PLATFORM_SECRET=" + std::string(5, '\0'));
  // A value that isn't text is not returned, but its two bytes are still zeroed.
  EXPECT_EQ(entry(not_text), "CORVELLAN_PLATFORM_ODD=" + std::string(2, '\0'));
}

// A rename would put a regular file in the device's place.
TEST(Platform, AWriteThroughALinkToADeviceWritesIntoTheDevice) {
  std::string dir_template = (std::filesystem::temp_directory_path() / "corvellan-XXXXXX").native();
  ASSERT_NE(::mkdtemp(dir_template.data()), nullptr);
  const std::filesystem::path dir = dir_template;
  const std::filesystem::path device = dir / "null";
  // Making a device node needs privileges; without them the directory is cleaned up and the check
  // is skipped rather than failed.
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "no right to make a device node here";
  }
  std::filesystem::create_symlink("null", dir / "cli.json");
  // write_file_atomically returns an error code, so false means success; here the write goes
  // through the link into the device.
  EXPECT_FALSE(write_file_atomically(dir / "cli.json", "{}"));
  struct stat node {};
  ASSERT_EQ(::lstat(device.c_str(), &node), 0);
  EXPECT_TRUE(S_ISCHR(node.st_mode));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "cli.json"));
  // Exactly two entries, the device and the link, so no temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                          std::filesystem::directory_iterator()),
            2);
  std::filesystem::remove_all(dir);
}

TEST(Platform, ReadTextFile) {
  std::string dir_template = (std::filesystem::temp_directory_path() / "corvellan-XXXXXX").native();
  ASSERT_NE(::mkdtemp(dir_template.data()), nullptr);
  const std::filesystem::path dir = dir_template;
  ASSERT_FALSE(write_file_atomically(dir / "text", "caf\xc3\xa9\n"));
  ASSERT_FALSE(write_file_atomically(dir / "empty", ""));
  ASSERT_FALSE(write_file_atomically(dir / "latin1", "caf\xe9"));
  struct Case {
    std::string name;
    std::errc error;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"text", std::errc(), "caf\xc3\xa9\n"},
      {"empty", std::errc(), ""},
      {"latin1", std::errc::illegal_byte_sequence, ""},
      {"missing", std::errc::no_such_file_or_directory, ""},
      {".", std::errc::is_a_directory, ""},
  };
  for (const Case& c : cases) {
    // The string is filled first so a successful read must replace it entirely; an empty file must
    // leave "".
    std::string text = "left over";
    const std::error_code error = read_text_file(dir / c.name, text);
    // std::errc() is 0, so success compares equal to a zero error value. Invalid UTF-8 gives
    // illegal_byte_sequence, a missing file no_such_file_or_directory, and "." is_a_directory.
    EXPECT_EQ(error.value(), static_cast<int>(c.error)) << c.name << ": " << error_text(error);
    if (!error) {
      EXPECT_EQ(text, c.text) << c.name;
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace corvellan::cli::platform
