/*
 * Renders vault, item and service account lists, and one opened item, as pretty JSON documents,
 * and prints them on standard output. Each list is an array with one object per record, written by
 * list_document with the matching record writer. The item view is an object holding id, vault_id,
 * revision and the item as written by core::write_item. print_json sends each document through
 * print_document.
 */
#include "cli/json_views.hpp"

#include "cli/output.hpp"
#include "core/item.hpp"
#include "core/json.hpp"

namespace corvellan::cli {
namespace {

using core::JsonWriter;

void write_vault_summary(JsonWriter& w, const client::VaultSummary& vault) {
  w.begin_object();
  w.member("id", vault.id.to_string());
  w.member("name", vault.name);
  w.member("role", vault.role);
  w.end_object();
}

void write_item_summary(JsonWriter& w, const client::ItemSummary& item) {
  w.begin_object();
  w.member("id", item.id.to_string());
  w.member("vault_id", item.vault_id.to_string());
  w.member("name", item.name);
  w.member("item_type", item.item_type);
  w.member("subtitle", item.subtitle);
  // Always written, [] when empty, unlike the item's own lists.
  w.member("tags", item.tags);
  w.member("urls", item.urls);
  w.end_object();
}

void write_service_account(JsonWriter& w, const client::ServiceAccount& account) {
  w.begin_object();
  w.member("id", account.id.to_string());
  w.member("name", account.name);
  w.member("email", account.email);
  w.key("created_at");
  // A missing creation time is written as null, so the key is present in every object.
  if (account.created_at) {
    w.string(*account.created_at);
  } else {
    w.null();
  }
  w.end_object();
}

template <typename Record, typename Write>
std::string list_document(const std::vector<Record>& records, Write write_record) {
  JsonWriter w(JsonWriter::Style::Pretty);
  w.begin_array();
  for (const Record& record : records) {
    write_record(w, record);
  }
  w.end_array();
  return w.take();
}

void print_document(std::string document) {
  // A line feed is appended before the document goes to standard output.
  document += '\n';
  write_stdout(document);
}

}  // namespace

std::string json_document(const std::vector<client::VaultSummary>& vaults) {
  return list_document(vaults, write_vault_summary);
}

std::string json_document(const std::vector<client::ItemSummary>& items) {
  return list_document(items, write_item_summary);
}

std::string json_document(const std::vector<client::ServiceAccount>& accounts) {
  return list_document(accounts, write_service_account);
}

std::string json_document(const client::ItemView& view) {
  JsonWriter w(JsonWriter::Style::Pretty);
  w.begin_object();
  w.member("id", view.id.to_string());
  w.member("vault_id", view.vault_id.to_string());
  w.key("revision");
  // The revision is written as a JSON number, not as a string.
  w.number(view.revision);
  // The same members, order and omissions as the sealed compact form.
  w.key("item");
  core::write_item(w, view.item);
  w.end_object();
  return w.take();
}

void print_json(const std::vector<client::VaultSummary>& vaults) {
  print_document(json_document(vaults));
}

void print_json(const std::vector<client::ItemSummary>& items) {
  print_document(json_document(items));
}

void print_json(const std::vector<client::ServiceAccount>& accounts) {
  print_document(json_document(accounts));
}

void print_json(const client::ItemView& view) {
  print_document(json_document(view));
}

}  // namespace corvellan::cli
