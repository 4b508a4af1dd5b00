#pragma once

#include <string>
#include <vector>

#include "client/records.hpp"
#include "client/views.hpp"

namespace corvellan::cli {

// The --json documents: pretty, two-space indentation, members in their
// fixed order, built whole before anything is printed.
std::string json_document(const std::vector<client::VaultSummary>& vaults);
std::string json_document(const std::vector<client::ItemSummary>& items);
std::string json_document(const std::vector<client::ServiceAccount>& accounts);
std::string json_document(const client::ItemView& view);

// The document and a line feed on standard output (write_stdout).
void print_json(const std::vector<client::VaultSummary>& vaults);
void print_json(const std::vector<client::ItemSummary>& items);
void print_json(const std::vector<client::ServiceAccount>& accounts);
void print_json(const client::ItemView& view);

}  // namespace corvellan::cli
