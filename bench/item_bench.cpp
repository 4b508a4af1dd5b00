/*
 * Times item JSON with Google Benchmark: decoding and encoding a login item that fills every
 * optional part, the same for a 4096-byte note full of characters that need escaping, and parsing
 * a listing reply of 10000 items. read_item encodes once before the loop so only decoding is
 * timed, while write_item times encoding alone. Each case reports bytes processed from the JSON
 * size and a json_bytes counter.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "core/item.hpp"
#include "core/json.hpp"
#include "fixtures.hpp"

namespace corvellan::core {
namespace {

// Tags, two custom fields, URL, TOTP with a 20-byte secret and window title make every part of a
// login take part in encoding.
Item typical_login() {
  Item item;
  item.name = "Example Mail (work account)";
  item.notes = "Recovery codes are in the safe.";
  item.tags = {"work", "mail", "2fa"};
  item.fields = {CustomField{"Security question", "Name of the first school", false},
                 CustomField{"Answer", "Riverside Primary", true}};
  ItemData::Login login;
  login.username = "jane.doe@example.com";
  login.password = "c0rrect-h0rse-Battery-st4ple!";
  login.urls = {"https://mail.example.com/login"};
  login.totp = TotpConfig{Bytes(20, 0x5a), TotpAlgorithm::SHA1, 6, 30};
  login.window_titles = {"Example Mail - Sign in"};
  item.data.value = login;
  return item;
}

Item long_note() {
  Item item;
  item.name = "Server runbook";
  item.tags = {"ops"};
  item.notes.reserve(4096);
  // The sentence holds quotes, backslashes, a newline and a tab, so the note exercises escaping;
  // it repeats until at least 4096 bytes and is cut to exactly 4096, possibly mid-sentence.
  while (item.notes.size() < 4096) {
    item.notes += "Restart the \"queue\" worker, then check C:\\logs\\app.log.\n\t";
  }
  item.notes.resize(4096);
  item.data.value = ItemData::Note{};
  return item;
}

void read_item(benchmark::State& state, const Item& item) {
  // Encoded once outside the timed loop; every iteration decodes the same bytes.
  const Bytes json = item_to_json(item);
  for (auto _ : state) {
    Item read = item_from_json(json);
    benchmark::DoNotOptimize(read);
  }
  // Throughput is iterations times the JSON size.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(json.size()));
  state.counters["json_bytes"] = static_cast<double>(json.size());
}

void write_item(benchmark::State& state, const Item& item) {
  // Kept from the last iteration, since each encoded buffer is destroyed at the end of its loop
  // pass.
  std::size_t size = 0;
  for (auto _ : state) {
    Bytes json = item_to_json(item);
    size = json.size();
    benchmark::DoNotOptimize(json);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
  state.counters["json_bytes"] = static_cast<double>(size);
}

void BM_item_from_json_login(benchmark::State& state) {
  read_item(state, typical_login());
}
void BM_item_to_json_login(benchmark::State& state) {
  write_item(state, typical_login());
}
void BM_item_from_json_note_4k(benchmark::State& state) {
  read_item(state, long_note());
}
void BM_item_to_json_note_4k(benchmark::State& state) {
  write_item(state, long_note());
}

void BM_parse_json_reply_10000_items(benchmark::State& state) {
  // The 10000-item listing is built once, before timing.
  const std::string reply = bench::item_listing(10000);
  for (auto _ : state) {
    JsonValue value = parse_json(reply);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(reply.size()));
  state.counters["json_bytes"] = static_cast<double>(reply.size());
}

BENCHMARK(BM_item_from_json_login);
BENCHMARK(BM_item_to_json_login);
BENCHMARK(BM_item_from_json_note_4k);
BENCHMARK(BM_item_to_json_note_4k);
// Reported in milliseconds, since one parse of the large reply takes far longer than the item
// cases.
BENCHMARK(BM_parse_json_reply_10000_items)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvellan::core
