#pragma once

#include <string>

#include "core/bytes.hpp"

namespace corvellan::client {

// The WHATWG decoders of Big5, EUC-JP, ISO-2022-JP, EUC-KR and Shift_JIS. The byte framing
// and the error recovery are WHATWG's own (every error is one U+FFFD, an ASCII
// byte that ends a broken pair is read again); only the index lookups of whole
// sequences come from ICU's tables, corrected where they differ from WHATWG's.
std::u32string decode_big5(core::ByteView bytes);
std::u32string decode_euc_jp(core::ByteView bytes);
std::u32string decode_iso_2022_jp(core::ByteView bytes);
std::u32string decode_euc_kr(core::ByteView bytes);
std::u32string decode_shift_jis(core::ByteView bytes);

}  // namespace corvellan::client
