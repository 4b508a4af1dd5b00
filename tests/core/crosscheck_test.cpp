// The C++ core and the test server's Python side must agree to the byte: each opens what the
// other sealed, unwraps what the other wrapped, and both derive the same keys.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/account.hpp"
#include "core/bytes.hpp"
#include "core/crypto.hpp"
#include "core/item.hpp"
#include "core/kdf.hpp"
#include "core/keys.hpp"
#include "core/uuid.hpp"
#include "support/fd.hpp"

// The process environment, passed to posix_spawn so the child sees the test's own environment.
extern char** environ;

namespace corvellan::core {
namespace {

// The interpreter and the script path come from the CORVELLAN_PYTHON and CORVELLAN_SOURCE_DIR
// macros.
constexpr std::string_view kPython = CORVELLAN_PYTHON;
constexpr std::string_view kScript = CORVELLAN_SOURCE_DIR "/tests/e2e/server/crosscheck.py";

// Hex of bytes, "-" for none, as crosscheck.py writes and reads them.
std::string to_hex(ByteView bytes) {
  // Writes lowercase digits, high nibble first, so 0xab becomes "ab". An empty input becomes "-"
  // so it still takes up one word of a space-separated request line.
  static constexpr char kDigits[] = "0123456789abcdef";
  if (bytes.empty()) {
    return "-";
  }
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

Bytes from_hex(std::string_view hex) {
  // Accepts only lowercase digits, matching what to_hex writes. Any other character is reported as
  // a test failure and read as zero.
  auto nibble = [](char c) -> std::uint8_t {
    if (c >= '0' && c <= '9')
      return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f')
      return static_cast<std::uint8_t>(c - 'a' + 10);
    ADD_FAILURE() << "not a hex digit: " << c;
    return 0;
  };
  if (hex == "-") {
    return {};
  }
  EXPECT_EQ(hex.size() % 2, 0u) << hex;
  Bytes out;
  // The loop stops before a lone trailing digit, so an odd-length text loses its last digit once
  // the size check above has reported it.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  }
  return out;
}

template <std::size_t N>
std::string to_hex(const SecretBytes<N>& secret) {
  return to_hex(ByteView(secret.bytes()));
}

std::string to_hex(const PublicKey& key) {
  return to_hex(ByteView(key));
}

// Copies only as many bytes as both sides hold. On a size mismatch the failure is reported and the
// rest of the key stays zero.
PublicKey public_from(ByteView bytes) {
  PublicKey key{};
  EXPECT_EQ(bytes.size(), key.size());
  for (std::size_t i = 0; i < key.size() && i < bytes.size(); ++i) {
    key[i] = bytes[i];
  }
  return key;
}

using support::Fd;

// crosscheck.py in its line mode: one request line in, one answer line out.
class PythonSide {
 public:
  // Both pipes carry O_CLOEXEC, and the child's ends are duplicated onto its standard input and
  // output; duplicated descriptors lose that flag, so only those two survive the exec. If the
  // child also held the request pipe's write end, closing it in the destructor would never give
  // the child end of input.
  PythonSide() {
    int to_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    // child_in and child_out close when the constructor returns, leaving the parent only its own
    // ends. A parent copy of the answer pipe's write end would keep reads from ever seeing end of
    // file after the child exits.
    Fd child_in(to_child[0]);
    requests_.adopt(to_child[1]);
    int from_child[2];
    if (::pipe2(from_child, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    Fd child_out(from_child[1]);
    answers_.adopt(from_child[0]);

    std::string python(kPython);
    std::string script(kScript);
    std::array<char*, 3> argv{python.data(), script.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child_in.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, child_out.get(), STDOUT_FILENO);
    // pid_ is reset to -1 so the destructor does not wait for a process that never started.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      ADD_FAILURE() << "cannot start " << kPython;
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }

  ~PythonSide() {
    requests_.reset();  // end of input ends the child
    answers_.reset();
    // Waiting comes after the request pipe is closed. Waiting first would block on a child still
    // reading its input.
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  PythonSide(const PythonSide&) = delete;
  PythonSide& operator=(const PythonSide&) = delete;

  // The answer line: "ok RESULT" or "error MESSAGE".
  std::string ask(const std::vector<std::string>& words) {
    // Words are joined with single spaces and ended by a newline, one request per line.
    std::string line;
    for (const auto& w : words) {
      line += line.empty() ? w : " " + w;
    }
    line += '\n';
    std::size_t written = 0;
    // write may take only part of the line, so it is repeated from where it stopped.
    while (written < line.size()) {
      ssize_t n = ::write(requests_.get(), line.data() + written, line.size() - written);
      if (n <= 0) {
        ADD_FAILURE() << "crosscheck.py does not read its input";
        return {};
      }
      written += static_cast<std::size_t>(n);
    }
    std::string answer;
    char c = 0;
    // Reads one byte at a time so nothing past this answer's newline is consumed. If the pipe
    // closes, whatever was read so far is returned.
    while (::read(answers_.get(), &c, 1) == 1 && c != '\n') {
      answer += c;
    }
    return answer;
  }

  // The result of an operation that must succeed.
  std::string operator()(const std::vector<std::string>& words) {
    std::string answer = ask(words);
    // rfind from position 0 matches only at the start, so this tests for the "ok " prefix. The
    // text after those three characters is the result, empty when there is none.
    EXPECT_EQ(answer.rfind("ok ", 0), 0u) << words.front() << ": " << answer;
    return answer.size() > 3 ? answer.substr(3) : std::string();
  }

 private:
  Fd requests_;
  Fd answers_;
  pid_t pid_ = -1;
};

// Splits at the first space only. Without a space the whole line is the first part and the second
// is empty.
std::pair<std::string, std::string> split_pair(const std::string& line) {
  auto space = line.find(' ');
  EXPECT_NE(space, std::string::npos) << line;
  return {line.substr(0, space), space == std::string::npos ? "" : line.substr(space + 1)};
}

struct DeriveCase {
  std::string_view password;
  KdfParams params;
};

TEST(CrossCheck, BothSidesDeriveTheSameKeys) {
  PythonSide py;
  // The cases include an empty password, sent as "-", and a non-ASCII UTF-8 one, with different
  // costs and salt lengths.
  const std::vector<DeriveCase> cases = {
      {"correct horse battery staple", {8, 1, 1, Bytes(16, 0x42)}},
      {"", {8, 1, 1, Bytes{1, 2, 3, 4, 5, 6, 7, 8}}},
      {"p\xc3\xa4ssw\xc3\xb6rd", {64, 2, 4, Bytes(24, 0x07)}},
  };
  for (const auto& c : cases) {
    DerivedKeys keys = derive_keys(c.password, c.params);
    // The Python side answers with both keys in hex, auth key first, separated by a space.
    auto [auth, enc] = split_pair(py(
        {"derive", to_hex(as_bytes(c.password)), std::to_string(c.params.m_cost_kib),
         std::to_string(c.params.t_cost), std::to_string(c.params.p_cost), to_hex(c.params.salt)}));
    EXPECT_EQ(to_hex(keys.auth_key), auth) << c.password;
    EXPECT_EQ(to_hex(keys.enc_key), enc) << c.password;
  }
}

TEST(CrossCheck, SealedBlobsOpenOnTheOtherSide) {
  PythonSide py;
  SymmetricKey key = random_key();
  const Bytes plaintext = {'{', '"', 'n', 'a', 'm', 'e', '"', ':', '"', 'x', '"', '}'};
  const Bytes aad = random_bytes(32);

  // Checked in both directions under one key and associated data: C++ opens what Python sealed,
  // then Python opens what C++ sealed.
  Bytes from_python = from_hex(py({"seal", to_hex(key), to_hex(plaintext), to_hex(aad)}));
  EXPECT_EQ(open_sealed(key, from_python, aad), plaintext);

  Bytes from_cpp = seal(key, plaintext, aad);
  EXPECT_EQ(py({"open", to_hex(key), to_hex(from_cpp), to_hex(aad)}), to_hex(plaintext));
  // The Python side refuses it under other associated data, so the check above is not vacuous.
  EXPECT_EQ(py.ask({"open", to_hex(key), to_hex(from_cpp), to_hex(random_bytes(32))}),
            "error decryption failed");
}

TEST(CrossCheck, WrappedKeysUnwrapOnTheOtherSide) {
  PythonSide py;
  SymmetricKey vault_key = random_key();

  KeyPair cpp_pair;
  cpp_pair.secret_key = random_key();
  cpp_pair.public_key = x25519_public_key(cpp_pair.secret_key);
  // Both sides must first derive the same public key from the same secret, or the wrap checks
  // below would compare different keys.
  EXPECT_EQ(py({"public-key", to_hex(cpp_pair.secret_key)}), to_hex(cpp_pair.public_key));
  Bytes from_python = from_hex(py({"wrap", to_hex(vault_key), to_hex(cpp_pair.public_key)}));
  // The size is checked before unwrapping, so a layout difference shows up as a length mismatch
  // rather than a decryption failure.
  ASSERT_EQ(from_python.size(), kWrappedKeySize);
  EXPECT_TRUE(unwrap_key(from_python, cpp_pair) == vault_key);

  SymmetricKey python_secret = random_key();
  PublicKey python_public = public_from(from_hex(py({"public-key", to_hex(python_secret)})));
  Bytes from_cpp = wrap_key(vault_key, python_public);
  EXPECT_EQ(py({"unwrap", to_hex(from_cpp), to_hex(python_secret)}), to_hex(vault_key));
}

TEST(CrossCheck, PrivateKeyBlobsOpenOnTheOtherSide) {
  PythonSide py;
  const KdfParams params{8, 1, 1, Bytes(16, 0x5a)};
  const std::string password = "account password";
  DerivedKeys keys = derive_keys(password, params);

  SymmetricKey secret = random_key();
  Bytes from_python = from_hex(py({"seal-private", to_hex(keys.enc_key), to_hex(secret)}));
  // keys is used again below, so a copy is passed.
  AccountKeys opened = open_private_key(keys.copy(), from_python);
  EXPECT_TRUE(opened.key_pair.secret_key == secret);
  EXPECT_EQ(opened.key_pair.public_key, x25519_public_key(secret));

  // The same password and parameters derive the same keys. So Python can open the new private key
  // with keys.enc_key, and the auth keys must match.
  CreatedAccount created = create_account_keys(password, params);
  auto [py_secret, py_public] = split_pair(
      py({"open-private", to_hex(keys.enc_key), to_hex(created.new_keys.encrypted_private_key)}));
  EXPECT_EQ(py_secret, to_hex(created.keys.key_pair.secret_key));
  EXPECT_EQ(py_public, to_hex(created.new_keys.public_key));
  EXPECT_TRUE(created.new_keys.auth_key == keys.auth_key);
}

TEST(CrossCheck, ServiceAccountEmailsAgree) {
  PythonSide py;
  // A default-constructed Uuid and a random one.
  for (const Uuid& id : {Uuid(), Uuid::random_v4()}) {
    EXPECT_EQ(service_account_email(id), py({"service-account-email", id.to_string()}));
  }
}

// Splits at every space and keeps empty words: "a b" gives two words, an empty line gives one
// empty word, and a trailing space gives a trailing empty word.
std::vector<std::string> split_words(const std::string& line) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start <= line.size()) {
    std::size_t end = line.find(' ', start);
    if (end == std::string::npos) {
      end = line.size();
    }
    words.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

TEST(CrossCheck, SeededItemJsonIsWhatTheCompactWriterWrites) {
  PythonSide py;
  // Python answers with the sample items as hex JSON, one word each. Every item must parse and be
  // written back to the same bytes, and the four kinds below must all occur.
  std::vector<std::string> samples = split_words(py({"sample-items"}));
  ASSERT_GE(samples.size(), 8u);
  std::vector<ItemKind> kinds;
  for (const auto& hex : samples) {
    Bytes json = from_hex(hex);
    Item item = item_from_json(json);
    kinds.push_back(item.data.kind());
    EXPECT_EQ(to_hex(item_to_json(item)), hex) << std::string(json.begin(), json.end());
  }
  for (ItemKind kind : {ItemKind::Login, ItemKind::Rdp, ItemKind::ApiKey, ItemKind::Note}) {
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), kind), kinds.end());
  }
}

TEST(CrossCheck, ItemsAndVaultMetaOpenOnTheOtherSide) {
  PythonSide py;
  SymmetricKey key = random_key();
  const Uuid vault = Uuid::random_v4();
  const Uuid item_id = Uuid::random_v4();
  const std::string k = to_hex(key);

  for (const auto& hex : split_words(py({"sample-items"}))) {
    const Item item = item_from_json(from_hex(hex));
    Bytes from_python = from_hex(py({"seal-item", k, vault.to_string(), item_id.to_string(), hex}));
    EXPECT_EQ(open_item(key, vault, item_id, from_python), item);

    Bytes from_cpp = seal_item(key, vault, item_id, item);
    EXPECT_EQ(py({"open-item", k, vault.to_string(), item_id.to_string(), to_hex(from_cpp)}), hex);
    // Bound to its item on the Python side as well.
    EXPECT_EQ(py.ask({"open-item", k, vault.to_string(), Uuid::random_v4().to_string(),
                      to_hex(from_cpp)}),
              "error decryption failed");
  }

  // A non-ASCII name, so the UTF-8 bytes of the JSON must match as well.
  const VaultMeta meta{"Personal \xc3\xa9"};
  Bytes from_python =
      from_hex(py({"seal-meta", k, vault.to_string(), to_hex(vault_meta_to_json(meta))}));
  EXPECT_EQ(open_vault_meta(key, vault, from_python), meta);
  Bytes from_cpp = seal_vault_meta(key, vault, meta);
  EXPECT_EQ(py({"open-meta", k, vault.to_string(), to_hex(from_cpp)}),
            to_hex(vault_meta_to_json(meta)));
  // Opening under another vault id fails on the Python side too.
  EXPECT_EQ(py.ask({"open-meta", k, Uuid::random_v4().to_string(), to_hex(from_cpp)}),
            "error decryption failed");
}

}  // namespace
}  // namespace corvellan::core
