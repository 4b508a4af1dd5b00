#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "client/encoding.hpp"
#include "client/http.hpp"
#include "core/utf8.hpp"
#include "fixtures.hpp"
#include "loopback_server.hpp"

// Reply bodies as a sync receives them: 20 replies of 400 KiB (8 MiB in all)
// over one kept-alive loopback connection, then their UTF-8 check. Ours next
// to libcurl driven directly with each body's buffer reserved from
// Content-Length, and next to the validating scan alone.

namespace corvellan::client {
namespace {

constexpr int kReplies = 20;
constexpr std::size_t kBodySize = 400 * 1024;

const std::string& body() {
  static const std::string text = bench::item_listing_bytes(kBodySize);
  return text;
}

std::string reply() {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body().size()) + "\r\n\r\n" + body();
}

std::optional<std::string> no_environment(const std::string&) {
  return std::nullopt;
}

void count_bytes(benchmark::State& state, std::size_t per_iteration) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(per_iteration));
}

void BM_ReceiveBodies20x400KiB_Ours(benchmark::State& state) {
  const bench::LoopbackServer server(reply());
  const std::string url = server.url();
  HttpClient client(no_environment);
  for (auto _ : state) {
    for (int i = 0; i < kReplies; ++i) {
      HttpResponse response = client.send({"GET", url, std::nullopt, std::nullopt});
      if (response.body.size() != kBodySize) {
        std::abort();
      }
      benchmark::DoNotOptimize(response);
    }
  }
  count_bytes(state, kReplies * kBodySize);
}
BENCHMARK(BM_ReceiveBodies20x400KiB_Ours)->Unit(benchmark::kMillisecond);

struct Sink {
  CURL* easy = nullptr;
  bool reserve = false;
  core::Bytes body;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  if (sink->reserve && sink->body.empty()) {
    curl_off_t length = -1;
    curl_easy_getinfo(sink->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > 0) {
      sink->body.reserve(static_cast<std::size_t>(length));
    }
  }
  sink->body.insert(sink->body.end(), data, data + size * count);
  return size * count;
}

void receive_directly(benchmark::State& state, bool reserve) {
  const bench::LoopbackServer server(reply());
  const std::string url = server.url();
  CURL* easy = curl_easy_init();
  for (auto _ : state) {
    for (int i = 0; i < kReplies; ++i) {
      Sink sink{easy, reserve, {}};
      curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
      curl_easy_setopt(easy, CURLOPT_PROXY, "");
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<void*>(&sink));
      if (curl_easy_perform(easy) != CURLE_OK || sink.body.size() != kBodySize) {
        std::abort();
      }
      benchmark::DoNotOptimize(sink.body);
    }
  }
  curl_easy_cleanup(easy);
  count_bytes(state, kReplies * kBodySize);
}

// The floor.
void BM_ReceiveBodies20x400KiB_DirectReserved(benchmark::State& state) {
  receive_directly(state, true);
}
BENCHMARK(BM_ReceiveBodies20x400KiB_DirectReserved)->Unit(benchmark::kMillisecond);

void BM_ReceiveBodies20x400KiB_DirectGrowing(benchmark::State& state) {
  receive_directly(state, false);
}
BENCHMARK(BM_ReceiveBodies20x400KiB_DirectGrowing)->Unit(benchmark::kMillisecond);

std::vector<core::Bytes> received_bodies() {
  const core::Bytes one(body().begin(), body().end());
  return std::vector<core::Bytes>(kReplies, one);
}

void BM_DecodeBodies20x400KiB_Ours(benchmark::State& state) {
  const std::vector<core::Bytes> bodies = received_bodies();
  for (auto _ : state) {
    for (const core::Bytes& bytes : bodies) {
      benchmark::DoNotOptimize(decode_body(bytes, "application/json"));
    }
  }
  count_bytes(state, kReplies * kBodySize);
}
BENCHMARK(BM_DecodeBodies20x400KiB_Ours)->Unit(benchmark::kMicrosecond);

// The floor: the validating scan alone, with no text made.
void BM_DecodeBodies20x400KiB_ScanOnly(benchmark::State& state) {
  const std::vector<core::Bytes> bodies = received_bodies();
  for (auto _ : state) {
    for (const core::Bytes& bytes : bodies) {
      benchmark::DoNotOptimize(core::is_valid_utf8(bytes));
    }
  }
  count_bytes(state, kReplies * kBodySize);
}
BENCHMARK(BM_DecodeBodies20x400KiB_ScanOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvellan::client
