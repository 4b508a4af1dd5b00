/*
 * Times how reply bodies reach memory and how they then pass a UTF-8 check. Each receiving
 * benchmark starts a loopback server from one canned reply. receive_ours fetches it through
 * HttpClient, and receive_directly fetches it through one raw libcurl handle that either reserves
 * from Content-Length or grows as bytes arrive. Both abort on a body of the wrong size, then
 * report bytes and the capacity of the last buffer. decode_ours and scan_only run decode_body and
 * core::is_valid_utf8 over copies of the same text. Building the body and the server stays outside
 * the timed loops.
 */
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/encoding.hpp"
#include "client/http.hpp"
#include "core/utf8.hpp"
#include "fixtures.hpp"
#include "loopback_server.hpp"

// Reply bodies as a sync receives them: 20 replies of 400 KiB (8 MiB in all)
// over one kept-alive loopback connection, then their UTF-8 check; and single
// bodies of 40 and 64 MiB, above the most that is reserved for a body ahead of
// its bytes. Ours next to libcurl driven directly with each body's buffer
// reserved from Content-Length, and next to the validating scan alone. The
// receiving benchmarks count the capacity of the last body's buffer.

namespace corvellan::client {
namespace {

// 20 replies of 409,600 bytes each come to 8,192,000 bytes, which is 8 MiB per iteration.
constexpr int kReplies = 20;
constexpr std::size_t kBodySize = 400 * 1024;
constexpr std::size_t kMiB = std::size_t{1} << 20;

// The body is built on first use and kept for every later benchmark, so its cost is paid once and
// never timed.
const std::string& body() {
  static const std::string text = bench::item_listing_bytes(kBodySize);
  return text;
}

// A large body of the benchmark's argument in MiB.
std::string large_body(const benchmark::State& state) {
  // The text is sized from the registered argument, for example Arg(40) gives 40 × 1,048,576 =
  // 41,943,040 bytes. It is built once per benchmark run, before the timed loop.
  return bench::item_listing_bytes(static_cast<std::size_t>(state.range(0)) * kMiB);
}

// Content-Length matches the body exactly, which lets a receiver size its buffer before the first
// body byte arrives.
std::string reply(const std::string& body_text) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body_text.size()) + "\r\n\r\n" + body_text;
}

// Passed as HttpClient's lookup, so every name the client asks for comes back empty.
std::optional<std::string> no_environment(const std::string&) {
  return std::nullopt;
}

// Google Benchmark divides this total by the time to report throughput.
void count_bytes(benchmark::State& state, std::size_t per_iteration) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(per_iteration));
}

// Reported in MiB, so a buffer reserved from a 40 MiB Content-Length shows 40.0, and a buffer
// grown by doubling shows a larger figure.
void count_capacity(benchmark::State& state, std::size_t capacity) {
  state.counters["capacity_MiB"] = static_cast<double>(capacity) / static_cast<double>(kMiB);
}

// One client and one server serve every iteration, so later requests can reuse the kept-alive
// connection. Only the last response's capacity survives the loop.
void receive_ours(benchmark::State& state, const std::string& body_text, int replies) {
  const bench::LoopbackServer server(reply(body_text));
  const std::string url = server.url();
  HttpClient client(no_environment);
  std::size_t capacity = 0;
  for (auto _ : state) {
    for (int i = 0; i < replies; ++i) {
      HttpResponse response = client.send({"GET", url, std::nullopt, std::nullopt});
      // A short or overlong body aborts the whole run, so a broken transfer cannot pass as a fast
      // one.
      if (response.body.size() != body_text.size()) {
        std::abort();
      }
      capacity = response.body.capacity();
      benchmark::DoNotOptimize(response);
    }
  }
  count_bytes(state, static_cast<std::size_t>(replies) * body_text.size());
  count_capacity(state, capacity);
}

void BM_ReceiveBodies20x400KiB_Ours(benchmark::State& state) {
  receive_ours(state, body(), kReplies);
}
BENCHMARK(BM_ReceiveBodies20x400KiB_Ours)->Unit(benchmark::kMillisecond);

void BM_ReceiveLargeBody_Ours(benchmark::State& state) {
  receive_ours(state, large_body(state), 1);
}
BENCHMARK(BM_ReceiveLargeBody_Ours)->Arg(40)->Arg(64)->Unit(benchmark::kMillisecond);

// State shared with on_body through CURLOPT_WRITEDATA. `easy` lets the callback query
// Content-Length, and `reserve` picks the reserved or the growing variant.
struct Sink {
  CURL* easy = nullptr;
  bool reserve = false;
  core::Bytes body;
};

// libcurl may call this many times per reply. The reservation is tried only while the body is
// still empty, which means on the first chunk. When Content-Length is unknown, length stays -1 and
// the buffer grows through insert alone. The full byte count is returned, because any other value
// makes libcurl abort the transfer.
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

void receive_directly(benchmark::State& state, const std::string& body_text, int replies,
                      bool reserve) {
  const bench::LoopbackServer server(reply(body_text));
  const std::string url = server.url();
  // One easy handle lives across every request, so libcurl can keep the loopback connection open
  // between replies.
  CURL* easy = curl_easy_init();
  std::size_t capacity = 0;
  for (auto _ : state) {
    for (int i = 0; i < replies; ++i) {
      // A fresh Sink per reply starts each body empty, so on_body's reservation check fires again.
      Sink sink{easy, reserve, {}};
      curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
      // An empty proxy makes libcurl connect straight to the loopback server, even when proxy
      // variables are set in the environment.
      curl_easy_setopt(easy, CURLOPT_PROXY, "");
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<void*>(&sink));
      if (curl_easy_perform(easy) != CURLE_OK || sink.body.size() != body_text.size()) {
        std::abort();
      }
      capacity = sink.body.capacity();
      benchmark::DoNotOptimize(sink.body);
    }
  }
  // The handle is released only after timing ends, and the counters are computed outside the loop.
  curl_easy_cleanup(easy);
  count_bytes(state, static_cast<std::size_t>(replies) * body_text.size());
  count_capacity(state, capacity);
}

// The floor.
void BM_ReceiveBodies20x400KiB_DirectReserved(benchmark::State& state) {
  receive_directly(state, body(), kReplies, true);
}
BENCHMARK(BM_ReceiveBodies20x400KiB_DirectReserved)->Unit(benchmark::kMillisecond);

void BM_ReceiveBodies20x400KiB_DirectGrowing(benchmark::State& state) {
  receive_directly(state, body(), kReplies, false);
}
BENCHMARK(BM_ReceiveBodies20x400KiB_DirectGrowing)->Unit(benchmark::kMillisecond);

// The floor.
void BM_ReceiveLargeBody_DirectReserved(benchmark::State& state) {
  receive_directly(state, large_body(state), 1, true);
}
BENCHMARK(BM_ReceiveLargeBody_DirectReserved)->Arg(40)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_ReceiveLargeBody_DirectGrowing(benchmark::State& state) {
  receive_directly(state, large_body(state), 1, false);
}
BENCHMARK(BM_ReceiveLargeBody_DirectGrowing)->Arg(40)->Arg(64)->Unit(benchmark::kMillisecond);

// A body is handed to the decoder as received, so each round decodes fresh
// copies, made while the clock is stopped.
void decode_ours(benchmark::State& state, const std::string& body_text, int replies) {
  std::vector<std::string> bodies;
  for (auto _ : state) {
    state.PauseTiming();
    bodies.assign(static_cast<std::size_t>(replies), body_text);
    state.ResumeTiming();
    for (std::string& received : bodies) {
      benchmark::DoNotOptimize(decode_body(std::move(received), "application/json"));
    }
  }
  count_bytes(state, static_cast<std::size_t>(replies) * body_text.size());
}

// The floor: the validating scan alone, with no text made.
void scan_only(benchmark::State& state, const std::string& body_text, int replies) {
  const std::vector<std::string> bodies(static_cast<std::size_t>(replies), body_text);
  for (auto _ : state) {
    for (const std::string& received : bodies) {
      benchmark::DoNotOptimize(core::is_valid_utf8(received));
    }
  }
  count_bytes(state, static_cast<std::size_t>(replies) * body_text.size());
}

void BM_DecodeBodies20x400KiB_Ours(benchmark::State& state) {
  decode_ours(state, body(), kReplies);
}
// The small decode benchmarks report in microseconds because each round takes well under a
// millisecond.
BENCHMARK(BM_DecodeBodies20x400KiB_Ours)->Unit(benchmark::kMicrosecond);

void BM_DecodeBodies20x400KiB_ScanOnly(benchmark::State& state) {
  scan_only(state, body(), kReplies);
}
BENCHMARK(BM_DecodeBodies20x400KiB_ScanOnly)->Unit(benchmark::kMicrosecond);

void BM_DecodeLargeBody_Ours(benchmark::State& state) {
  decode_ours(state, large_body(state), 1);
}
BENCHMARK(BM_DecodeLargeBody_Ours)->Arg(40)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_DecodeLargeBody_ScanOnly(benchmark::State& state) {
  scan_only(state, large_body(state), 1);
}
BENCHMARK(BM_DecodeLargeBody_ScanOnly)->Arg(40)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvellan::client
