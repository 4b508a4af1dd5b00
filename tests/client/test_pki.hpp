#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <openssl/types.h>

// Test certificates made on the spot: certificate authorities, server
// certificates they sign, and self-signed ones. Keys are P-256.

namespace corvellan::client::testing {

// Frees what OpenSSL allocated.
struct OpensslFree {
  void operator()(EVP_PKEY* key) const;
  void operator()(X509* certificate) const;
};

using Key = std::unique_ptr<EVP_PKEY, OpensslFree>;
using Certificate = std::unique_ptr<X509, OpensslFree>;

// A certificate and its private key, both PEM.
struct TlsIdentity {
  std::string certificate_pem;
  std::string key_pem;
};

// Reads PEM back; throws when it does not read.
Certificate parse_certificate(const std::string& pem);
Key parse_key(const std::string& pem);

// When a certificate is valid, relative to now.
struct Validity {
  std::chrono::seconds not_before{-3600};
  std::chrono::seconds not_after{24 * 3600};
};

// The names a server certificate is for: "DNS:localhost", "IP:127.0.0.1".
using SubjectNames = std::vector<std::string>;

// The names of a loopback test server.
SubjectNames loopback_names();

class TestCa {
 public:
  explicit TestCa(const std::string& common_name);
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  std::string certificate_pem() const;
  // The subject-name hash under which OpenSSL looks the CA up in a folder.
  std::string subject_hash() const;

  TlsIdentity issue(const SubjectNames& names, Validity validity = {}) const;

 private:
  Key key_;
  Certificate certificate_;
};

// A server certificate that is its own issuer.
TlsIdentity self_signed(const SubjectNames& names);

// A fresh folder under the system's temporary folder, removed with all it
// holds when this goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `content` to the file `name` in the folder and returns its path.
  std::filesystem::path write(const std::string& name, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

}  // namespace corvellan::client::testing
