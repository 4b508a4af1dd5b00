// Touches one symbol of each library so the linker keeps them all.
#include <argon2.h>
#include <curl/curl.h>
#include <openssl/crypto.h>
#include <sodium.h>
#include <sqlite3.h>
#include <unicode/uversion.h>

#include <cstdio>

int main(int argc, char**) {
  if (argc > 1) {
    UVersionInfo icu{};
    u_getVersion(icu);
    std::printf("%s %s %s %s %s %d\n", sodium_version_string(), curl_version(),
                OpenSSL_version(OPENSSL_VERSION), sqlite3_libversion(),
                argon2_type2string(Argon2_id, 0), icu[0]);
  }
  return 0;
}
