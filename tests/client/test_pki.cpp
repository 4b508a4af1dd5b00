/*
 * Builds throwaway P-256 keys and X.509 certificates with OpenSSL, converts them to and from PEM
 * text, and gives tests a temporary folder to write them into. make_certificate is the single
 * builder. TestCa calls it once with no issuer and no names to make a self-signed CA, then once
 * per issue() with that CA as issuer. self_signed calls it with the server's own key as signer.
 * OpenSSL results are checked through require, which throws runtime_error naming the failed step,
 * and owned OpenSSL objects sit in unique_ptr aliases so they are freed when require throws.
 */
#include "test_pki.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace corvellan::client::testing {
namespace {

// Deleter for the Bio alias, so a memory BIO is freed even when require throws between its
// creation and drain.
struct BioDelete {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
// Frees the extension when add_extension returns or throws, including when X509_add_ext fails.
struct ExtensionDelete {
  void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};

using Bio = std::unique_ptr<BIO, BioDelete>;
using Extension = std::unique_ptr<X509_EXTENSION, ExtensionDelete>;

// A false condition throws, e.g. require(false, "signing") gives the message "test certificate:
// signing failed".
void require(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(std::string("test certificate: ") + what + " failed");
  }
}

// EVP_PKEY_Q_keygen reads the curve name from its variadic arguments as a char*, hence a mutable
// array instead of a literal.
Key new_key() {
  char curve[] = "P-256";
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve));
  require(key != nullptr, "key generation");
  return key;
}

// Packs 8 random bytes big-endian into one int64, so each certificate gets a fresh random serial.
void set_random_serial(X509* certificate) {
  std::array<unsigned char, 8> bytes{};
  require(RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) == 1, "serial");
  std::int64_t serial = 0;
  for (const unsigned char byte : bytes) {
    serial = (serial << 8) | byte;
  }
  // An all-0xFF draw reads as -1; clearing the top bit turns it into INT64_MAX, so the serial is
  // never negative.
  serial &= INT64_MAX;
  require(ASN1_INTEGER_set_int64(X509_get_serialNumber(certificate), serial) == 1, "serial");
}

// value uses OpenSSL's config-string syntax, such as "critical,CA:TRUE"; context supplies the
// issuer and subject that "hash" and "keyid" values read, and -1 appends the extension at the end.
void add_extension(X509* certificate, X509V3_CTX& context, int nid, const std::string& value) {
  const Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  require(extension != nullptr, "extension");
  require(X509_add_ext(certificate, extension.get(), -1) == 1, "extension");
}

// The certificate for `key` named `common_name`, signed by `issuer_key`; the
// issuer is `issuer` or, when null, the certificate itself.
Certificate make_certificate(const std::string& common_name, EVP_PKEY* key, X509* issuer,
                             EVP_PKEY* issuer_key, const SubjectNames* names, Validity validity) {
  Certificate certificate(X509_new());
  require(certificate != nullptr, "X509_new");
  X509* const cert = certificate.get();
  // Extensions exist only in version 3 certificates, and every certificate built here carries
  // them.
  require(X509_set_version(cert, X509_VERSION_3) == 1, "version");
  set_random_serial(cert);
  X509_NAME* const subject = X509_get_subject_name(cert);
  require(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(common_name.c_str()),
                                     -1, -1, 0) == 1,
          "subject");
  // With no issuer, the certificate names itself as issuer, so the CN must already be in subject.
  require(
      X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : subject) == 1,
      "issuer");
  // Offsets are seconds from now: the default Validity gives one hour back and one day ahead, and
  // negative pairs make expired certificates.
  require(X509_gmtime_adj(X509_getm_notBefore(cert),
                          static_cast<long>(validity.not_before.count())) != nullptr,
          "validity");
  require(X509_gmtime_adj(X509_getm_notAfter(cert),
                          static_cast<long>(validity.not_after.count())) != nullptr,
          "validity");
  // The public key must be set before the subject key identifier "hash" is computed from it.
  require(X509_set_pubkey(cert, key) == 1, "public key");

  X509V3_CTX context;
  // A null issuer makes the certificate its own issuer for extension lookups.
  X509V3_set_ctx(&context, issuer != nullptr ? issuer : cert, cert, nullptr, nullptr, 0);
  add_extension(cert, context, NID_subject_key_identifier, "hash");
  // A null names pointer marks a CA certificate that may sign others; otherwise a server leaf
  // limited to signatures and serverAuth.
  if (names == nullptr) {
    add_extension(cert, context, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, context, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert, context, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert, context, NID_key_usage, "critical,digitalSignature");
    add_extension(cert, context, NID_ext_key_usage, "serverAuth");
    std::string joined;
    for (const std::string& name : *names) {
      joined += (joined.empty() ? "" : ",") + name;
    }
    add_extension(cert, context, NID_subject_alt_name, joined);
    // keyid:always copies the separate issuer's key identifier; a self-signed leaf gets none.
    if (issuer != nullptr) {
      add_extension(cert, context, NID_authority_key_identifier, "keyid:always");
    }
  }
  // Signing comes last because any later change would invalidate the signature.
  require(X509_sign(cert, issuer_key, EVP_sha256()) > 0, "signing");
  return certificate;
}

// data points into the BIO's own buffer, so it is copied into a string before the caller's Bio
// frees it.
std::string drain(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  require(length >= 0, "PEM output");
  return std::string(data, static_cast<std::size_t>(length));
}

std::string certificate_to_pem(X509* certificate) {
  const Bio bio(BIO_new(BIO_s_mem()));
  // Short-circuits, so nothing is written to a null BIO.
  require(bio != nullptr && PEM_write_bio_X509(bio.get(), certificate) == 1, "PEM output");
  return drain(bio.get());
}

std::string key_to_pem(EVP_PKEY* key) {
  const Bio bio(BIO_new(BIO_s_mem()));
  // The key is written unencrypted: no cipher and no passphrase.
  require(bio != nullptr &&
              PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "PEM output");
  return drain(bio.get());
}

}  // namespace

SubjectNames loopback_names() {
  return {"DNS:localhost", "IP:127.0.0.1"};
}

void OpensslFree::operator()(EVP_PKEY* key) const {
  EVP_PKEY_free(key);
}

void OpensslFree::operator()(X509* certificate) const {
  X509_free(certificate);
}

Certificate parse_certificate(const std::string& pem) {
  // The read-only BIO reads pem's buffer in place, which stays alive for this whole function.
  const Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  require(bio != nullptr, "PEM input");
  // Only the first certificate in pem is read.
  Certificate certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  require(certificate != nullptr, "PEM certificate input");
  return certificate;
}

Key parse_key(const std::string& pem) {
  const Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  require(bio != nullptr, "PEM input");
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  require(key != nullptr, "PEM key input");
  return key;
}

// key_ is declared before certificate_, so it exists when the CA signs itself with it.
TestCa::TestCa(const std::string& common_name)
    : key_(new_key()),
      certificate_(
          make_certificate(common_name, key_.get(), nullptr, key_.get(), nullptr, Validity{})) {}

TestCa::~TestCa() = default;

std::string TestCa::certificate_pem() const {
  return certificate_to_pem(certificate_.get());
}

// OpenSSL's hashed-folder lookup names files by this hash in eight hex digits; 17 chars hold a
// full 64-bit unsigned long plus the terminator.
std::string TestCa::subject_hash() const {
  std::array<char, 17> text{};
  std::snprintf(text.data(), text.size(), "%08lx", X509_subject_name_hash(certificate_.get()));
  return text.data();
}

// Each identity gets a new key and the fixed CN; only the names in its subjectAltName tell hosts
// apart.
TlsIdentity TestCa::issue(const SubjectNames& names, Validity validity) const {
  const Key key = new_key();
  const Certificate certificate = make_certificate(
      "corvellan test server", key.get(), certificate_.get(), key_.get(), &names, validity);
  return {certificate_to_pem(certificate.get()), key_to_pem(key.get())};
}

// names is non-null, so this is a CA:FALSE leaf that is also its own issuer and signer.
TlsIdentity self_signed(const SubjectNames& names) {
  const Key key = new_key();
  const Certificate certificate = make_certificate("corvellan self-signed server", key.get(),
                                                   nullptr, key.get(), &names, Validity{});
  return {certificate_to_pem(certificate.get()), key_to_pem(key.get())};
}

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "corvellan-test-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, hence the writable string; errno is read straight after
  // the failure.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::system_category(), "mkdtemp");
  }
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
  std::filesystem::remove_all(path_, ignored);
}

// name may hold a subfolder such as "hashed/…", which must already exist; closing before the check
// counts flush errors too.
std::filesystem::path TempFolder::write(const std::string& name, const std::string& content) const {
  const std::filesystem::path file = path_ / name;
  std::ofstream out(file, std::ios::binary);
  out << content;
  out.close();
  if (!out) {
    throw std::runtime_error("cannot write " + file.string());
  }
  return file;
}

}  // namespace corvellan::client::testing
