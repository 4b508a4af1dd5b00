/*
 * Builds the listing text from the local store. Each stored vault's key is unwrapped with the
 * account key pair and its sealed metadata opened, with the 16-byte vault id as associated data,
 * to get its name. Every item row is then opened with its vault's key, its associated data being
 * the vault id followed by the item id, and turned into a line "vault/name, type, subtitle"
 * separated by tabs. Lines are sorted by lower-cased name, and the vault keys are wiped once the
 * text is built.
 */
#include "list.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "floor/text.hpp"

namespace corvellan::bench::floor {
namespace {

// raw_id is the binary id used as associated data when opening this vault's metadata and items.
struct OpenVault {
  std::string id;
  std::array<std::uint8_t, 16> raw_id;
  Key key;
  std::string name;
};

// Only top-level members are seen; an absent member gives an empty string.
std::string member_text(std::string_view json, std::string_view wanted) {
  std::string found;
  JsonScan(json).object([&](std::string_view name, JsonScan& scan) {
    if (name == wanted) {
      found = scan.string();
    } else {
      scan.skip();
    }
  });
  return found;
}

std::vector<OpenVault> open_vaults(Store& store, const KeyPair& keys) {
  std::vector<OpenVault> vaults;
  Statement list(store.db(), kListVaults);
  Bytes plain;
  while (list.step()) {
    // unwrap_key ends the program when a key does not unwrap, and metadata that does not open ends
    // it too.
    OpenVault vault{
        std::string(list.column_text(0)), {}, unwrap_key(list.column_blob(2), keys), {}};
    vault.raw_id = uuid_bytes(vault.id);
    if (!open_sealed(vault.key, list.column_blob(1), vault.raw_id, plain)) {
      fail("a vault's metadata does not open");
    }
    // plain is reused for every vault, so the name is copied out before the next row.
    vault.name = member_text(
        std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()), "name");
    vaults.push_back(std::move(vault));
  }
  return vaults;
}

// vault points into the vector built by open_vaults, which must outlive the lines; type views
// string literals.
struct Line {
  std::string sort_key;
  const OpenVault* vault;
  std::string name;
  std::string_view type;
  std::string subtitle;
};

// The line of an opened item, or none when its JSON names no known kind.
std::optional<Line> item_line(std::string_view json, const OpenVault& vault) {
  Line line{{}, &vault, {}, {}, {}};
  std::string type;
  std::string username;
  std::string host;
  std::optional<std::string> endpoint;
  JsonScan(json).object([&](std::string_view name, JsonScan& scan) {
    if (name == "name") {
      line.name = scan.string();
    } else if (name == "type") {
      type = scan.string();
    } else if (name == "username") {
      username = scan.string();
    } else if (name == "host") {
      host = scan.string();
    } else if (name == "endpoint") {
      endpoint = scan.string();
    } else {
      scan.skip();
    }
  });
  // The subtitle depends on the kind: the username, "user@host", the endpoint or nothing, and
  // nothing for a note.
  if (type == "login") {
    line.type = "login";
    line.subtitle = std::move(username);
  } else if (type == "rdp") {
    line.type = "rdp";
    line.subtitle = username + "@" + host;
  } else if (type == "api_key") {
    line.type = "api_key";
    line.subtitle = endpoint.value_or(std::string());
  } else if (type == "note") {
    line.type = "note";
  } else {
    return std::nullopt;
  }
  return line;
}

std::vector<Line> item_lines(Store& store, const std::vector<OpenVault>& vaults) {
  std::vector<Line> lines;
  Statement list(store.db(), kListItems);
  // Binding NULL makes "?1 IS NULL" true, so every item of every vault is listed.
  list.null(1);
  Bytes plain;
  std::array<std::uint8_t, 32> aad{};
  while (list.step()) {
    const std::string_view vault_id = list.column_text(0);
    const auto vault = std::find_if(vaults.begin(), vaults.end(),
                                    [&](const OpenVault& v) { return v.id == vault_id; });
    // Rows whose vault was not opened are skipped.
    if (vault == vaults.end()) {
      continue;
    }
    // Bytes 0 to 15 of aad take the vault id and bytes 16 to 31 the item id, rewritten for each
    // row.
    std::copy(vault->raw_id.begin(), vault->raw_id.end(), aad.begin());
    const std::array<std::uint8_t, 16> item_id = uuid_bytes(list.column_text(1));
    std::copy(item_id.begin(), item_id.end(), aad.begin() + 16);
    std::optional<Line> line;
    if (open_sealed(vault->key, list.column_blob(3), aad, plain)) {
      line = item_line(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()),
                       *vault);
    }
    // A blob that does not authenticate and JSON of an unknown kind both become the same
    // unreadable line.
    if (!line) {
      line = Line{{}, &*vault, "(unreadable item)", "unreadable", {}};
    }
    line->sort_key = lowercase(line->name);
    lines.push_back(std::move(*line));
  }
  // Only the last plaintext remains in the buffer, and it is wiped here.
  sodium_memzero(plain.data(), plain.size());
  // Byte-wise comparison of the lower-cased names; the stable sort keeps equal names in row order.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const Line& a, const Line& b) { return a.sort_key < b.sort_key; });
  return lines;
}

}  // namespace

std::string list_lines(Store& store, const KeyPair& keys) {
  // vaults stays alive until the lines are written, since each line points at its vault.
  std::vector<OpenVault> vaults = open_vaults(store, keys);
  std::string out;
  for (const Line& line : item_lines(store, vaults)) {
    out += line.vault->name;
    out += '/';
    out += line.name;
    out += '\t';
    out += line.type;
    out += '\t';
    out += line.subtitle;
    out += '\n';
  }
  // The keys are wiped only after every line has been written.
  for (OpenVault& vault : vaults) {
    sodium_memzero(vault.key.data(), vault.key.size());
  }
  return out;
}

}  // namespace corvellan::bench::floor
