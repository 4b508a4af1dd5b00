/*
 * Decodes Big5, EUC-JP, ISO-2022-JP, EUC-KR and Shift_JIS bytes into UTF-32 code points. The
 * double-byte decoders work out a WHATWG pointer from the lead and trail bytes, then ask an
 * IcuIndex. IcuIndex checks its sorted correction table first, else runs the raw byte sequence
 * through an ICU converter set to stop on bad input, and caches one result per pointer. Big5,
 * EUC-JP, EUC-KR and Shift_JIS share the lead/trail frame decode_with_leads, while ISO-2022-JP
 * runs its own escape-driven state machine. Each call builds fresh indexes, so a cache lasts one
 * body, and every decoding error becomes one U+FFFD.
 */
#include "client/legacy_decoders.hpp"

#include <unicode/ucnv.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/fatal.hpp"

namespace corvellan::client {
namespace {

// Written once for each decoding error; in a correction table it marks a pointer that has no
// entry.
constexpr char32_t kReplacement = 0xFFFD;

// Deleter that lets a Converter close its ICU converter when the unique_ptr goes away.
struct ConverterClose {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterClose>;

// The Basic Multilingual Plane's private use area, U+E000 to U+F8FF inclusive.
bool is_private_use(char32_t c) {
  return c >= 0xE000 && c <= 0xF8FF;
}

// An index entry where WHATWG and ICU's table differ; U+FFFD where WHATWG has none.
struct IndexEntry {
  // Correction tables must be sorted by ascending pointer, because look_up searches them with
  // lower_bound.
  std::uint16_t pointer;
  char32_t code_point;
};

// One WHATWG index read through an ICU converter: a pointer's code point is
// the decoding of its whole byte sequence, looked up once per body.
class IcuIndex {
 public:
  // ICU maps some unassigned places to private use where WHATWG has nothing;
  // `private_use_is_unmapped` drops those.
  IcuIndex(const char* converter_name, std::size_t pointers, bool private_use_is_unmapped,
           std::span<const IndexEntry> corrections = {})
      : cache_(pointers, kNotLooked),
        private_use_is_unmapped_(private_use_is_unmapped),
        corrections_(corrections) {
    // ICU calls only run when status starts without failure; a converter that does not open is
    // fatal, since no lookup could work.
    UErrorCode status = U_ZERO_ERROR;
    converter_.reset(ucnv_open(converter_name, &status));
    if (U_FAILURE(status) || !converter_) {
      core::fatal(std::string("ICU has a converter for ") + converter_name);
    }
    // Status is reset before the next call. The stop callback makes an unmappable or illegal
    // sequence fail the conversion instead of substituting, and look_up reads that failure as no
    // entry.
    status = U_ZERO_ERROR;
    ucnv_setToUCallBack(converter_.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &status);
    if (U_FAILURE(status)) {
      core::fatal("ICU takes a conversion callback");
    }
  }

  // The code point at `pointer`, whose byte sequence is `sequence`; none
  // where the index has no entry.
  std::optional<char32_t> at(std::size_t pointer, std::string_view sequence) {
    // `pointer` must be below the count given to the constructor; cache_ is indexed without a
    // check. The reference lets a first lookup store its result in place.
    char32_t& cached = cache_[pointer];
    if (cached == kNotLooked) {
      cached = look_up(pointer, sequence);
    }
    if (cached == kNone) {
      return std::nullopt;
    }
    return cached;
  }

 private:
  // Both sentinels lie above U+10FFFF, so no real code point can collide with them.
  static constexpr char32_t kNotLooked = 0xFFFFFFFF;
  static constexpr char32_t kNone = 0xFFFFFFFE;

  // A correction overrides ICU for its pointer, and a corrected U+FFFD means no entry at all.
  char32_t look_up(std::size_t pointer, std::string_view sequence) {
    const auto corrected =
        std::lower_bound(corrections_.begin(), corrections_.end(), pointer,
                         [](const IndexEntry& entry, std::size_t p) { return entry.pointer < p; });
    if (corrected != corrections_.end() && corrected->pointer == pointer) {
      return corrected->code_point == kReplacement ? kNone : corrected->code_point;
    }
    // Four UTF-16 units leave room for a single code point, which needs at most two; any other
    // output is treated as no entry.
    std::array<UChar, 4> units{};
    UErrorCode status = U_ZERO_ERROR;
    // Clears state left by the previous sequence, so each lookup decodes its bytes alone.
    ucnv_reset(converter_.get());
    const int32_t length =
        ucnv_toUChars(converter_.get(), units.data(), static_cast<int32_t>(units.size()),
                      sequence.data(), static_cast<int32_t>(sequence.size()), &status);
    if (U_FAILURE(status)) {
      return kNone;
    }
    char32_t c = kNone;
    // One non-surrogate unit is a BMP code point, and two units must form a lead/trail surrogate
    // pair. Every other length or shape stays kNone.
    if (length == 1 && !U16_IS_SURROGATE(units[0])) {
      c = units[0];
    } else if (length == 2 && U16_IS_LEAD(units[0]) && U16_IS_TRAIL(units[1])) {
      c = static_cast<char32_t>(U16_GET_SUPPLEMENTARY(units[0], units[1]));
    }
    // A U+FFFD produced by ICU itself also counts as no entry.
    if (c == 0xFFFD || (private_use_is_unmapped_ && is_private_use(c))) {
      return kNone;
    }
    return c;
  }

  Converter converter_;
  // One slot per pointer, kNotLooked until first asked, so each pointer costs at most one ICU call
  // per IcuIndex.
  std::vector<char32_t> cache_;
  bool private_use_is_unmapped_;
  std::span<const IndexEntry> corrections_;
};

bool is_ascii(std::uint8_t b) {
  return b < 0x80;
}

// Inclusive at both ends.
bool in(std::uint8_t b, std::uint8_t low, std::uint8_t high) {
  return b >= low && b <= high;
}

// Views the first `length` bytes. The temporary array from bytes_of lives until the end of the
// full expression, which covers the `at` call that reads it.
std::string_view sequence_of(const std::array<char, 3>& bytes, std::size_t length) {
  return std::string_view(bytes.data(), length);
}

// `c` defaults to 0 for two-byte sequences, whose views never include it.
std::array<char, 3> bytes_of(std::uint8_t a, std::uint8_t b, std::uint8_t c = 0) {
  return {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
}

// WHATWG's Big5 index entries that ICU's Big5-HKSCS table lacks or maps to
// private use, taken from the WHATWG index.
constexpr std::array<IndexEntry, 157> kBig5Corrections = {{
    {1008, 0x9F97},  {1016, 0x9F96},  {1099, 0x31C0},  {1100, 0x31C1},  {1101, 0x31C2},
    {1102, 0x31C3},  {1103, 0x31C4},  {1105, 0x31C5},  {1108, 0x31C6},  {1109, 0x31C7},
    {1112, 0x31C8},  {1114, 0x31C9},  {1115, 0x31CA},  {1116, 0x31CB},  {1117, 0x31CC},
    {1119, 0x31CD},  {1120, 0x31CE},  {1170, 0x23DA},  {1171, 0x23DB},  {1730, 0x9FA6},
    {1772, 0x9FA7},  {1779, 0x9FA8},  {1812, 0x9FA9},  {1814, 0x9FAA},  {1816, 0x9FAB},
    {1821, 0x9FAC},  {1844, 0x9FAD},  {1845, 0x9FAE},  {1847, 0x9FAF},  {1866, 0x9FB2},
    {1892, 0x9FB3},  {2082, 0x7BB8},  {2088, 0x7C06},  {2103, 0x7CCE},  {2114, 0x7DD2},
    {2123, 0x7E1D},  {2148, 0x8005},  {2151, 0x8028},  {2221, 0x83C1},  {2239, 0x84A8},
    {2244, 0x840F},  {2303, 0x89A6},  {2304, 0x89A9},  {2354, 0x8D77},  {2400, 0x90FD},
    {2413, 0x92B9},  {2477, 0x975C},  {2498, 0x97FF},  {2605, 0x9F16},  {2673, 0x8503},
    {2746, 0x5159},  {2747, 0x515B},  {2748, 0x515D},  {2749, 0x515E},  {2771, 0x936E},
    {2780, 0x7479},  {2990, 0x6D67},  {3087, 0x799B},  {3259, 0x9097},  {3301, 0x975D},
    {3436, 0x701E},  {3451, 0x5B28},  {4136, 0x7201},  {4138, 0x77D7},  {4141, 0x7E87},
    {4182, 0x99D6},  {4206, 0x91D4},  {4220, 0x60DE},  {4230, 0x6FB6},  {4241, 0x8F36},
    {4258, 0x4FBB},  {4273, 0x71DF},  {4279, 0x9104},  {4282, 0x9DF0},  {4294, 0x83CF},
    {4329, 0x5C10},  {4330, 0x79E3},  {4349, 0x5A67},  {4419, 0x8F0B},  {4422, 0x7B51},
    {4494, 0x62D0},  {4624, 0x6062},  {4694, 0x75F9},  {4708, 0x6C4A},  {4742, 0x9B2E},
    {4748, 0x9F17},  {4815, 0x50ED},  {4828, 0x5F0C},  {4902, 0x880F},  {4922, 0x62CE},
    {4982, 0x7468},  {4992, 0x7162},  {4997, 0x7250},  {5432, 0x2400},  {5433, 0x2401},
    {5434, 0x2402},  {5435, 0x2403},  {5436, 0x2404},  {5437, 0x2405},  {5438, 0x2406},
    {5439, 0x2407},  {5440, 0x2408},  {5441, 0x2409},  {5442, 0x240A},  {5443, 0x240B},
    {5444, 0x240C},  {5445, 0x240D},  {5446, 0x240E},  {5447, 0x240F},  {5448, 0x2410},
    {5449, 0x2411},  {5450, 0x2412},  {5451, 0x2413},  {5452, 0x2414},  {5453, 0x2415},
    {5454, 0x2416},  {5455, 0x2417},  {5456, 0x2418},  {5457, 0x2419},  {5458, 0x241A},
    {5459, 0x241B},  {5460, 0x241C},  {5461, 0x241D},  {5462, 0x241E},  {5463, 0x241F},
    {5464, 0x2421},  {10942, 0x5EF4}, {10946, 0x65E0}, {10948, 0x7676}, {10950, 0x96B6},
    {10957, 0x3003}, {10958, 0x4EDD}, {11204, 0x31CF}, {11210, 0x9FB0}, {11212, 0x9FB1},
    {19028, 0x5029}, {19035, 0x507D}, {19088, 0x5305}, {19096, 0x5344}, {19112, 0x537F},
    {19162, 0x5605}, {19240, 0x5A77}, {19299, 0x5E75}, {19305, 0x5ED0}, {19326, 0x5F58},
    {19355, 0x60A4}, {19398, 0x6490}, {19439, 0x6674}, {19454, 0x675E}, {19553, 0x6C9C},
    {19554, 0x6E1D}, {19557, 0x6E2F}, {19611, 0x716E}, {19643, 0x732A}, {19672, 0x745C},
    {19697, 0x74E9}, {19748, 0x7809},
}};

// JIS X 0212 places where ICU has IBM's Roman numerals and WHATWG nothing.
constexpr std::array<IndexEntry, 21> kJis0212Corrections = {{
    {7708, 0xFFFD}, {7709, 0xFFFD}, {7710, 0xFFFD}, {7711, 0xFFFD}, {7712, 0xFFFD}, {7713, 0xFFFD},
    {7714, 0xFFFD}, {7715, 0xFFFD}, {7716, 0xFFFD}, {7717, 0xFFFD}, {7718, 0xFFFD}, {7719, 0xFFFD},
    {7720, 0xFFFD}, {7721, 0xFFFD}, {7722, 0xFFFD}, {7723, 0xFFFD}, {7724, 0xFFFD}, {7725, 0xFFFD},
    {7726, 0xFFFD}, {7727, 0xFFFD}, {7730, 0xFFFD},
}};

// What a byte after a lead byte makes: code points (written already), a new
// lead, or an error.
enum class Trail { Done, Lead, Error };

// The frame that the four decoders share. `first` takes a byte with no lead
// pending, writes what it decodes to and returns the lead it starts (0 for
// none); `second` takes the lead and the byte after it. An error is one
// U+FFFD, and an ASCII byte that ends a broken pair is read again.
template <typename First, typename Second>
std::u32string decode_with_leads(core::ByteView bytes, First first, Second second) {
  // A size hint only: each input byte yields about one code point.
  std::u32string out;
  out.reserve(bytes.size());
  // 0 means no lead pending; no `first` returns 0 for a real lead, because 0 is ASCII.
  std::uint8_t lead = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::uint8_t b = bytes[i];
    if (lead == 0) {
      lead = first(b, out);
      ++i;
      continue;
    }
    // The lead is cleared before `second` runs, so only Trail::Lead leaves a new one pending.
    const std::uint8_t l = lead;
    lead = 0;
    switch (second(l, b, out)) {
      case Trail::Done:
        ++i;
        break;
      // Used by EUC-JP, where 0x8F and its next byte turn that byte into the lead for a third.
      case Trail::Lead:
        lead = b;
        ++i;
        break;
      // An ASCII byte is not consumed here, so the next pass reads it with no lead: Big5 0x81 0x0A
      // gives U+FFFD, then U+000A.
      case Trail::Error:
        out.push_back(kReplacement);
        if (!is_ascii(b)) {
          ++i;
        }
        break;
    }
  }
  // Input that ends with a lead still pending yields one U+FFFD.
  if (lead != 0) {
    out.push_back(kReplacement);
  }
  return out;
}

// The first byte of Big5 and EUC-KR: ASCII, or a lead from 0x81 to 0xFE.
std::uint8_t ascii_or_lead(std::uint8_t b, std::u32string& out) {
  if (is_ascii(b)) {
    out.push_back(b);
    return 0;
  }
  if (in(b, 0x81, 0xFE)) {
    return b;
  }
  // 0x80 and 0xFF are neither ASCII nor a lead, so each writes one U+FFFD.
  out.push_back(kReplacement);
  return 0;
}

// Turns an index result into output, or Trail::Error when there is no entry.
Trail found(std::optional<char32_t> c, std::u32string& out) {
  if (!c) {
    return Trail::Error;
  }
  out.push_back(*c);
  return Trail::Done;
}

}  // namespace

std::u32string decode_big5(core::ByteView bytes) {
  // Leads 0x81 to 0xFE give 126 rows. Trails 0x40 to 0x7E (63) and 0xA1 to 0xFE (94) give 157
  // columns. Private-use results are dropped.
  IcuIndex index("ibm-1375_P100-2008", 126 * 157, true, kBig5Corrections);
  return decode_with_leads(
      bytes, ascii_or_lead, [&](std::uint8_t l, std::uint8_t b, std::u32string& out) {
        if (!in(b, 0x40, 0x7E) && !in(b, 0xA1, 0xFE)) {
          return Trail::Error;
        }
        // Trails below 0x7F map to 0..62, and trails from 0xA1 map to 63..156. Example: 0xA4 0x40
        // gives 35 * 157 + 0 = 5495.
        const std::size_t pointer =
            static_cast<std::size_t>(l - 0x81) * 157 + (b - (b < 0x7F ? 0x40 : 0x62));
        // Four pointers stand for a letter with a combining mark.
        constexpr std::array<std::array<char32_t, 3>, 4> kPairs = {{
            {1133, 0x00CA, 0x0304},
            {1135, 0x00CA, 0x030C},
            {1164, 0x00EA, 0x0304},
            {1166, 0x00EA, 0x030C},
        }};
        // These four pointers are checked before the index, so they write two code points and
        // never reach ICU.
        for (const auto& [at, letter, mark] : kPairs) {
          if (pointer == at) {
            out.push_back(letter);
            out.push_back(mark);
            return Trail::Done;
          }
        }
        return found(index.at(pointer, sequence_of(bytes_of(l, b), 2)), out);
      });
}

std::u32string decode_euc_jp(core::ByteView bytes) {
  // Two indexes share one converter name but keep separate caches. JIS X 0212 is looked up by the
  // three bytes 0x8F, lead, trail, and takes its corrections.
  IcuIndex jis0208("euc-jp-2007", 94 * 94, false);
  IcuIndex jis0212("euc-jp-2007", 94 * 94, false, kJis0212Corrections);
  // Carries across calls to `second`: a 0x8F followed by 0xA1 to 0xFE makes that byte the lead,
  // and the next byte then finishes a JIS X 0212 pair.
  bool is_jis0212 = false;
  const auto first = [](std::uint8_t b, std::u32string& out) -> std::uint8_t {
    if (is_ascii(b)) {
      out.push_back(b);
      return 0;
    }
    if (b == 0x8E || b == 0x8F || in(b, 0xA1, 0xFE)) {
      return b;
    }
    out.push_back(kReplacement);
    return 0;
  };
  return decode_with_leads(bytes, first, [&](std::uint8_t l, std::uint8_t b, std::u32string& out) {
    // Halfwidth katakana: 0xA1 gives U+FF61, and 0xDF gives 0xFF61 + 0x3E = U+FF9F.
    if (l == 0x8E && in(b, 0xA1, 0xDF)) {
      out.push_back(0xFF61 - 0xA1 + char32_t{b});
      return Trail::Done;
    }
    if (l == 0x8F && in(b, 0xA1, 0xFE)) {
      is_jis0212 = true;
      return Trail::Lead;
    }
    // Cleared on every other outcome, so an error does not leave the flag set for the next pair.
    const bool from_jis0212 = is_jis0212;
    is_jis0212 = false;
    // Catches a 0x8E or 0x8F lead whose trail is out of range, and any trail outside 0xA1 to 0xFE.
    if (!in(l, 0xA1, 0xFE) || !in(b, 0xA1, 0xFE)) {
      return Trail::Error;
    }
    // Example: 0xB0 0xA1 gives 15 * 94 + 0 = 1410.
    const std::size_t pointer = static_cast<std::size_t>(l - 0xA1) * 94 + (b - 0xA1);
    return found(from_jis0212 ? jis0212.at(pointer, sequence_of(bytes_of(0x8F, l, b), 3))
                              : jis0208.at(pointer, sequence_of(bytes_of(l, b), 2)),
                 out);
  });
}

std::u32string decode_iso_2022_jp(core::ByteView bytes) {
  enum class State { Ascii, Roman, Katakana, LeadByte, TrailByte, EscapeStart, Escape };
  // Looked up through the EUC-JP form of each pair, which is each 7-bit byte plus 0x80.
  IcuIndex jis0208("euc-jp-2007", 94 * 94, false);
  std::u32string out;
  out.reserve(bytes.size());
  // output_state is the mode chosen by the last accepted escape; a failed escape falls back to it.
  // LeadByte is the JIS X 0208 mode.
  State state = State::Ascii;
  State output_state = State::Ascii;
  std::uint8_t lead = 0;
  // Set right after an escape sequence: a second one straight after is an error.
  bool output = false;
  // Writes one U+FFFD.
  const auto error = [&] { out.push_back(kReplacement); };
  // Up to and including the end, where no byte is left.
  for (std::size_t i = 0; i <= bytes.size(); ++i) {
    const bool end = i == bytes.size();
    const std::uint8_t b = end ? 0 : bytes[i];
    // Any 7-bit byte except 0x0E, 0x0F and 0x1B; those three are errors in the ASCII and Roman
    // modes.
    const bool is_text = !end && b <= 0x7F && b != 0x0E && b != 0x0F && b != 0x1B;
    switch (state) {
      case State::Ascii:
      case State::Roman:
      case State::Katakana:
      case State::LeadByte:
        // Nothing is pending in these states, so the end writes nothing.
        if (end) {
          break;
        }
        if (b == 0x1B) {
          state = State::EscapeStart;
          break;
        }
        // Any byte other than an escape clears `output`, so two escapes with a byte between them
        // are not an error.
        output = false;
        if (state == State::Ascii && is_text) {
          out.push_back(b);
        } else if (state == State::Roman && is_text) {
          // In Roman mode 0x5C becomes U+00A5 and 0x7E becomes U+203E; other text bytes pass
          // through.
          out.push_back(b == 0x5C ? 0x00A5 : b == 0x7E ? 0x203E : char32_t{b});
        } else if (state == State::Katakana && in(b, 0x21, 0x5F)) {
          // 0x21 gives U+FF61, and 0x5F gives U+FF9F.
          out.push_back(0xFF61 - 0x21 + char32_t{b});
        } else if (state == State::LeadByte && in(b, 0x21, 0x7E)) {
          lead = b;
          state = State::TrailByte;
        } else {
          error();
        }
        break;
      case State::TrailByte:
        // An escape inside a pair ends the pair with one error and then starts the escape.
        if (!end && b == 0x1B) {
          state = State::EscapeStart;
          error();
          break;
        }
        // Every outcome returns to LeadByte; input that ends before the trail byte falls through
        // to one error.
        state = State::LeadByte;
        if (!end && in(b, 0x21, 0x7E)) {
          // Example: 0x30 0x21 gives 15 * 94 + 0 = 1410, the same pointer as EUC-JP 0xB0 0xA1.
          const std::size_t pointer = static_cast<std::size_t>(lead - 0x21) * 94 + (b - 0x21);
          const auto sequence =
              bytes_of(static_cast<std::uint8_t>(lead + 0x80), static_cast<std::uint8_t>(b + 0x80));
          if (const std::optional<char32_t> c = jis0208.at(pointer, sequence_of(sequence, 2))) {
            out.push_back(*c);
            break;
          }
        }
        error();
        break;
      case State::EscapeStart:
        // 0x24 and 0x28 are the only second bytes that continue an escape; `lead` keeps that byte
        // for the third.
        if (!end && (b == 0x24 || b == 0x28)) {
          lead = b;
          state = State::Escape;
          break;
        }
        // The byte is read again in the state before the escape.
        --i;
        output = false;
        state = output_state;
        error();
        break;
      case State::Escape: {
        const std::uint8_t l = lead;
        lead = 0;
        std::optional<State> next;
        // Accepted third bytes: 0x28 then 0x42, 0x4A or 0x49; or 0x24 then 0x40 or 0x42. Anything
        // else, or the end, is an error.
        if (l == 0x28 && b == 0x42) {
          next = State::Ascii;
        } else if (l == 0x28 && b == 0x4A) {
          next = State::Roman;
        } else if (l == 0x28 && b == 0x49) {
          next = State::Katakana;
        } else if (l == 0x24 && (b == 0x40 || b == 0x42)) {
          next = State::LeadByte;
        }
        if (!end && next) {
          state = output_state = *next;
          // exchange sets `output` and returns its old value: an escape right after another still
          // switches mode but writes one U+FFFD.
          if (std::exchange(output, true)) {
            error();
          }
          break;
        }
        // The lead and the byte are read again in the state before the escape.
        i -= 2;
        output = false;
        state = output_state;
        error();
        break;
      }
    }
  }
  return out;
}

std::u32string decode_euc_kr(core::ByteView bytes) {
  // Leads 0x81 to 0xFE give 126 rows, and trails 0x41 to 0xFE give 190 columns. Private-use
  // results are dropped.
  IcuIndex index("windows-949-2000", 126 * 190, true);
  return decode_with_leads(
      bytes, ascii_or_lead, [&](std::uint8_t l, std::uint8_t b, std::u32string& out) {
        if (!in(b, 0x41, 0xFE)) {
          return Trail::Error;
        }
        // Example: 0xB0 0xA1 gives 47 * 190 + 96 = 9026.
        const std::size_t pointer = static_cast<std::size_t>(l - 0x81) * 190 + (b - 0x41);
        return found(index.at(pointer, sequence_of(bytes_of(l, b), 2)), out);
      });
}

std::u32string decode_shift_jis(core::ByteView bytes) {
  // Leads 0x81 to 0x9F (31) and 0xE0 to 0xFC (29) give 60 rows. Trails 0x40 to 0x7E (63) and 0x80
  // to 0xFC (125) give 188 columns.
  IcuIndex index("ibm-943_P15A-2003", 60 * 188, false);
  const auto first = [](std::uint8_t b, std::u32string& out) -> std::uint8_t {
    // Bytes up to and including 0x80 stand for themselves.
    if (b <= 0x80) {
      out.push_back(b);
    } else if (in(b, 0xA1, 0xDF)) {
      out.push_back(0xFF61 - 0xA1 + char32_t{b});
    } else if (in(b, 0x81, 0x9F) || in(b, 0xE0, 0xFC)) {
      return b;
    } else {
      out.push_back(kReplacement);
    }
    return 0;
  };
  return decode_with_leads(bytes, first, [&](std::uint8_t l, std::uint8_t b, std::u32string& out) {
    // 0x7F and bytes below 0x40 or above 0xFC are errors; ASCII ones among them are read again.
    if (!in(b, 0x40, 0x7E) && !in(b, 0x80, 0xFC)) {
      return Trail::Error;
    }
    // Subtracting 0xC1 from leads at or above 0xA0 makes 0xE0 follow 0x9F (row 31 after 30), and
    // subtracting 0x41 skips trail 0x7F. Example: 0x88 0x9F gives 7 * 188 + 94 = 1410.
    const std::size_t pointer = static_cast<std::size_t>(l - (l < 0xA0 ? 0x81 : 0xC1)) * 188 +
                                (b - (b < 0x7F ? 0x40 : 0x41));
    // Pointers 8836 to 10715 map straight to U+E000 to U+E757, without the index.
    if (pointer >= 8836 && pointer <= 10715) {
      // The user-defined area is private use.
      out.push_back(0xE000 - 8836 + static_cast<char32_t>(pointer));
      return Trail::Done;
    }
    return found(index.at(pointer, sequence_of(bytes_of(l, b), 2)), out);
  });
}

}  // namespace corvellan::client
