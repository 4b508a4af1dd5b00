#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/base64.hpp"

// Decoding the blobs of one sync of 100,000 items (280 bytes each sealed, as
// a typical login is): ours, which checks every symbol, the padding and the
// spare bits, next to a plain table decoder that checks nothing, on the same
// texts and with the same one buffer of the final size per blob.

namespace corvellan::core {
namespace {

constexpr std::size_t kBlobs = 100'000;
constexpr std::size_t kBlobSize = 280;

const std::vector<std::string>& blob_texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    out.reserve(kBlobs);
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    Bytes blob(kBlobSize);
    for (std::size_t i = 0; i < kBlobs; ++i) {
      for (std::uint8_t& byte : blob) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<std::uint8_t>(state);
      }
      // Every length modulo 3, so every padding form is decoded.
      out.push_back(base64_encode(ByteView(blob).first(kBlobSize - i % 3)));
    }
    return out;
  }();
  return texts;
}

constexpr std::array<std::uint8_t, 256> kPlainTable = [] {
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::array<std::uint8_t, 256> table{};
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}();

// Trusts its input: no symbol, padding or spare-bit check.
Bytes plain_table_decode(std::string_view text) {
  std::size_t symbols = text.size();
  while (symbols > 0 && text[symbols - 1] == '=') {
    --symbols;
  }
  Bytes out(symbols * 3 / 4);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::uint8_t* to = out.data();
  std::size_t i = 0;
  for (; i + 4 <= symbols; i += 4, to += 3) {
    const std::uint32_t group = std::uint32_t{kPlainTable[in[i]]} << 18 |
                                std::uint32_t{kPlainTable[in[i + 1]]} << 12 |
                                std::uint32_t{kPlainTable[in[i + 2]]} << 6 | kPlainTable[in[i + 3]];
    to[0] = static_cast<std::uint8_t>(group >> 16);
    to[1] = static_cast<std::uint8_t>(group >> 8);
    to[2] = static_cast<std::uint8_t>(group);
  }
  std::uint32_t group = 0;
  for (std::size_t k = 0; i + k < symbols; ++k) {
    group |= std::uint32_t{kPlainTable[in[i + k]]} << (18 - 6 * k);
  }
  for (std::size_t k = 0; to + k < out.data() + out.size(); ++k) {
    to[k] = static_cast<std::uint8_t>(group >> (16 - 8 * k));
  }
  return out;
}

template <typename Decode>
void decode_all(benchmark::State& state, Decode decode) {
  const std::vector<std::string>& texts = blob_texts();
  for (const std::string& text : texts) {
    if (decode(text) != base64_decode(text)) {
      std::abort();
    }
  }
  std::size_t bytes = 0;
  for (const std::string& text : texts) {
    bytes += text.size();
  }
  for (auto _ : state) {
    for (const std::string& text : texts) {
      Bytes decoded = decode(text);
      benchmark::DoNotOptimize(decoded.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

void BM_Base64Decode100kBlobs_Ours(benchmark::State& state) {
  decode_all(state, [](std::string_view text) { return base64_decode(text); });
}
BENCHMARK(BM_Base64Decode100kBlobs_Ours)->Unit(benchmark::kMillisecond);

void BM_Base64Decode100kBlobs_PlainTable(benchmark::State& state) {
  decode_all(state, plain_table_decode);
}
BENCHMARK(BM_Base64Decode100kBlobs_PlainTable)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvellan::core
