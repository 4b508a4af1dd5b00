/*
 * Turns what the user types into a vault, an item and a field value. Vault and item names compare
 * ignoring ASCII case, and text that parses as a UUID also matches by id; zero matches or more
 * than one raise a CommandError naming the text. find_item tries an exact id first, then names,
 * then a "vault/item" split. pick_field reads a built-in field of the item's kind or else a custom
 * field by label, and read_field runs the whole chain against the client.
 */
#include "cli/find.hpp"

#include <type_traits>
#include <utility>
#include <variant>

#include "cli/error.hpp"
#include "cli/joined.hpp"
#include "core/ascii.hpp"
#include "core/uuid.hpp"

namespace corvellan::cli {
namespace {

using client::ItemSummary;
using client::VaultSummary;

std::vector<const VaultSummary*> matching_vaults(const std::vector<VaultSummary>& vaults,
                                                 std::string_view text) {
  // Text that is not a UUID leaves id empty, so only names can match; a vault matching both by id
  // and by name is counted once, since each vault is tested once.
  const std::optional<core::Uuid> id = core::Uuid::parse(text);
  std::vector<const VaultSummary*> matches;
  for (const VaultSummary& vault : vaults) {
    if ((id && vault.id == *id) || core::equals_ignoring_ascii_case(vault.name, text)) {
      matches.push_back(&vault);
    }
  }
  return matches;
}

// With no vault_id, the items of every vault are searched.
std::vector<const ItemSummary*> matching_items(const std::vector<ItemSummary>& items,
                                               std::string_view name,
                                               const std::optional<core::Uuid>& vault_id) {
  std::vector<const ItemSummary*> matches;
  for (const ItemSummary& item : items) {
    if ((!vault_id || item.vault_id == *vault_id) &&
        core::equals_ignoring_ascii_case(item.name, name)) {
      matches.push_back(&item);
    }
  }
  return matches;
}

// An item whose vault id is not in the list is shown under "?".
std::string_view vault_name_of(const std::vector<VaultSummary>& vaults, const core::Uuid& id) {
  for (const VaultSummary& vault : vaults) {
    if (vault.id == id) {
      return vault.name;
    }
  }
  return "?";
}

std::string format_candidates(const std::vector<const ItemSummary*>& matches,
                              const std::vector<VaultSummary>& vaults) {
  std::string out;
  for (const ItemSummary* item : matches) {
    if (!out.empty()) {
      out += '\n';
    }
    // Each candidate is one line such as "  Work/GitHub  (<id>)", with line feeds between lines
    // and none after the last.
    out += joined({"  ", vault_name_of(vaults, item->vault_id), "/", item->name, "  (",
                   item->id.to_string(), ")"});
  }
  return out;
}

// The built-in fields of each kind; nothing when the name is not one of them.
struct KindField {
  std::string_view name;
  const client::Client& client;
  const ItemSummary& summary;

  std::optional<std::string> operator()(const core::ItemData::Login& login) const {
    if (name == "username") {
      return login.username;
    }
    if (name == "password") {
      return login.password;
    }
    if (name == "url") {
      // The url field is the first URL, or empty text when there is none.
      return login.urls.empty() ? std::string() : login.urls.front();
    }
    // A totp code is asked of the client at this moment, and only when the login has a totp;
    // otherwise the name falls through to custom fields.
    if (name == "totp" && login.totp) {
      return client::item_totp_now(client, summary.vault_id, summary.id).code;
    }
    return std::nullopt;
  }

  std::optional<std::string> operator()(const core::ItemData::Rdp& rdp) const {
    if (name == "username") {
      return rdp.username;
    }
    if (name == "password") {
      return rdp.password;
    }
    if (name == "host") {
      return rdp.host;
    }
    if (name == "port") {
      // The port is rendered as decimal text.
      return std::to_string(rdp.port);
    }
    if (name == "domain") {
      // An absent optional member gives empty text rather than nothing, so a custom field with the
      // same label is never reached.
      return rdp.domain.value_or(std::string());
    }
    if (name == "gateway") {
      return rdp.gateway.value_or(std::string());
    }
    return std::nullopt;
  }

  std::optional<std::string> operator()(const core::ItemData::ApiKey& api_key) const {
    if (name == "key") {
      return api_key.key;
    }
    if (name == "endpoint") {
      return api_key.endpoint.value_or(std::string());
    }
    return std::nullopt;
  }

  // A note has no kind fields; name, notes and tags come from builtin_field.
  std::optional<std::string> operator()(const core::ItemData::Note&) const { return std::nullopt; }
};

std::optional<std::string> builtin_field(const core::Item& item, std::string_view name,
                                         const client::Client& client, const ItemSummary& summary) {
  // These names are checked before the kind's fields, so they apply to every kind.
  if (name == "name") {
    return item.name;
  }
  if (name == "notes") {
    return item.notes;
  }
  if (name == "tags") {
    // Tags are joined by commas with no spaces, so {"a","b"} gives "a,b".
    return joined(item.tags, ",");
  }
  return std::visit(KindField{name, client, summary}, item.data.value);
}

// With no field named, an API key gives its key, a note gives its notes, and every other kind
// gives its password.
std::string default_field(const core::Item& item) {
  return std::visit(
      [&item](const auto& kind) -> std::string {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, core::ItemData::ApiKey>) {
          return kind.key;
        } else if constexpr (std::is_same_v<Kind, core::ItemData::Note>) {
          return item.notes;
        } else {
          // Every kind other than ApiKey and Note must have a password member for this to compile.
          return kind.password;
        }
      },
      item.data.value);
}

}  // namespace

const VaultSummary& find_vault(const std::vector<VaultSummary>& vaults, std::string_view text) {
  const std::vector<const VaultSummary*> matches = matching_vaults(vaults, text);
  if (matches.empty()) {
    throw CommandError(joined({"no vault named \"", text, "\""}));
  }
  if (matches.size() > 1) {
    throw CommandError(joined({"several vaults are named \"", text, "\"; use the vault id"}));
  }
  return *matches.front();
}

const ItemSummary& find_item(const std::vector<ItemSummary>& items,
                             const std::vector<VaultSummary>& vaults, std::string_view reference,
                             const std::optional<std::string>& vault) {
  std::optional<core::Uuid> vault_id;
  if (vault) {
    // The vault text must resolve to exactly one vault, or find_vault throws before any item is
    // looked at.
    vault_id = find_vault(vaults, *vault).id;
  }
  // An id match returns at once, ahead of any name match. An id found only in a vault other than
  // the one given does not match, and the name search follows.
  if (const std::optional<core::Uuid> id = core::Uuid::parse(reference)) {
    for (const ItemSummary& item : items) {
      if (item.id == *id && (!vault_id || item.vault_id == *vault_id)) {
        return item;
      }
    }
  }
  std::vector<const ItemSummary*> matches = matching_items(items, reference, vault_id);
  // Only the first '/' splits the text, so "A/b/c" looks for an item named "b/c" in vault "A".
  const std::size_t slash = reference.find('/');
  // The split is tried only when no vault was given and the whole text matched no name, so an item
  // named "x/y" wins over an item "y" in vault "x".
  if (!vault && matches.empty() && slash != std::string_view::npos) {
    // A vault that is not found, or not found once, leaves no matches.
    const std::vector<const VaultSummary*> in = matching_vaults(vaults, reference.substr(0, slash));
    if (in.size() == 1) {
      matches = matching_items(items, reference.substr(slash + 1), in.front()->id);
    }
  }
  if (matches.empty()) {
    throw CommandError(joined({"no item named \"", reference, "\""}));
  }
  if (matches.size() > 1) {
    throw CommandError(
        joined({"\"", reference, "\" matches several items; use the vault or the id:\n",
                format_candidates(matches, vaults)}));
  }
  return *matches.front();
}

// The last '#' splits, so "a#b#c" gives item "a#b" and field "c"; "#x", "x#" and text without '#'
// stay whole, with no field.
FieldRef split_field_ref(std::string_view reference) {
  const std::size_t hash = reference.rfind('#');
  if (hash == std::string_view::npos || hash == 0 || hash + 1 == reference.size()) {
    return FieldRef{std::string(reference), std::nullopt};
  }
  return FieldRef{std::string(reference.substr(0, hash)), std::string(reference.substr(hash + 1))};
}

std::string pick_field(const client::ItemView& view, const std::optional<std::string>& field,
                       const client::Client& client, const ItemSummary& summary) {
  if (!field) {
    return default_field(view.item);
  }
  if (std::optional<std::string> value =
          builtin_field(view.item, core::ascii_lowercase(*field), client, summary)) {
    return std::move(*value);
  }
  // The first custom field whose label matches, ignoring ASCII case, is used.
  for (const core::CustomField& custom : view.item.fields) {
    if (core::equals_ignoring_ascii_case(custom.label, *field)) {
      return custom.value;
    }
  }
  throw CommandError(joined({"\"", view.item.name, "\" has no field \"", *field, "\""}));
}

std::string read_field(const client::Client& client, std::string_view reference,
                       const std::optional<std::string>& vault,
                       const std::optional<std::string>& field) {
  // Both lists are fetched in full; item_list gets no vault filter, because find_item applies the
  // vault choice.
  const std::vector<VaultSummary> vaults = client::vault_list(client);
  const std::vector<ItemSummary> items = client::item_list(client, std::nullopt);
  const ItemSummary& summary = find_item(items, vaults, reference, vault);
  const client::ItemView view = client::open_item_of(client, summary.vault_id, summary.id);
  return pick_field(view, field, client, summary);
}

}  // namespace corvellan::cli
