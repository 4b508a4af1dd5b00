// One-time-code settings, read as the "totp" member of a login: what reads
// gives codes of exactly its digits, or an InvalidTotp error.

#include <string>

#include "core/error.hpp"
#include "core/item.hpp"
#include "core/json.hpp"
#include "core/totp.hpp"
#include "fuzz_support.hpp"

using namespace corvellan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input becomes the raw totp value inside a fixed login object; text that does not let the
  // whole object read returns at once.
  const std::string text = R"({"name":"n","type":"login","username":"u","password":"p","totp":)" +
                           std::string(fuzz::text_of(data, size)) + "}";
  core::Item item;
  try {
    item = core::item_from_json(text);
  } catch (const core::JsonError&) {
    return 0;
  }
  const auto* login = std::get_if<core::ItemData::Login>(&item.data.value);
  // The type member is fixed to login, so any item that reads must hold the Login alternative.
  fuzz::require(login != nullptr, "a login reads as a login");
  if (!login->totp) {
    return 0;
  }
  const core::TotpConfig& config = *login->totp;
  // Codes are asked for at zero, at one middle time and at the largest uint64, so both ends of the
  // time range are tried.
  for (const std::uint64_t time :
       {std::uint64_t{0}, std::uint64_t{1700000000}, std::uint64_t{0xFFFFFFFFFFFFFFFF}}) {
    try {
      const std::string code = core::totp_code(config, time);
      fuzz::require(code.size() == config.digits, "a code has exactly its digits");
      for (const char c : code) {
        fuzz::require(c >= '0' && c <= '9', "a code is decimal digits");
      }
    } catch (const core::CoreError& error) {
      fuzz::require(error.kind() == core::CoreError::Kind::InvalidTotp,
                    "a code fails only with InvalidTotp");
    }
  }
  return 0;
}
