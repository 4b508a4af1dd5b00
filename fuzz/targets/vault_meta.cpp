// The vault-metadata reader: what it reads writes back and reads again equal;
// sealed, it opens to the same metadata or fails with the reader's message.

#include "core/crypto.hpp"
#include "core/error.hpp"
#include "core/item.hpp"
#include "core/json.hpp"
#include "fuzz_support.hpp"

using namespace corvellan;

// The text is sealed below whether or not it parses, so both the failing and the succeeding branch
// can check what opening the blob gives.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  const core::Uuid vault(core::Uuid::Bytes16{9, 8, 7});
  core::SymmetricKey key;
  key.bytes()[31] = 0x17;
  // The blob is sealed with the vault id's bytes as associated data, and the same key and vault
  // are passed to open_vault_meta.
  const std::string ad(vault.bytes().begin(), vault.bytes().end());
  const core::Bytes blob = core::seal(key, core::as_bytes(text), core::as_bytes(ad));
  core::VaultMeta meta;
  try {
    // A JsonError here means the text does not read as metadata; the sealed copy must then fail in
    // the same way.
    meta = core::vault_meta_from_json(text);
  } catch (const core::JsonError& error) {
    try {
      core::open_vault_meta(key, vault, blob);
      fuzz::fail("sealed metadata opens although its text does not read");
    } catch (const core::CoreError& opened) {
      // Opening must fail as a Json-kind error whose message is exactly the reader's.
      fuzz::require(opened.kind() == core::CoreError::Kind::Json &&
                        std::string_view(opened.what()) == error.what(),
                    "sealed metadata that does not read fails with the reader's message");
    }
    return 0;
  }
  // Round trip: metadata that was read must write and read back equal.
  const core::Bytes written = core::vault_meta_to_json(meta);
  fuzz::require(core::vault_meta_from_json(written) == meta, "written metadata reads back equal");
  fuzz::require(core::open_vault_meta(key, vault, blob) == meta,
                "sealed metadata opens to what the reader reads");
  return 0;
}
