// UTF-16 to UTF-8 and back, strict about surrogates in the one direction and
// lossless for well-formed text in both.
#include "src/text/utf16.h"

#include "src/text/utf8.h"

namespace tavrel::text {
namespace {

// Each conversion walks its input once and leaves the UTF-8 side to append_utf8 or decode_utf8; a
// bad surrogate ends the first with nothing, while bad bytes in the second are replaced and the
// walk goes on.
constexpr bool is_high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool is_low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::optional<std::string> utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (is_high_surrogate(u)) {
      if (i + 1 == text.size() || !is_low_surrogate(text[i + 1])) return std::nullopt;
      const char16_t low = text[++i];
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
    } else if (is_low_surrogate(u)) {
      return std::nullopt;
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  // Enough for any input, since no sequence yields more units than it has bytes.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const Utf8Step step = decode_utf8(text.substr(i));
    if (step.status != Utf8Status::kValid) {
      // The length is at least 1 here, so the loop advances; E2 82 at the end gives two U+FFFD.
      for (std::size_t k = 0; k < step.length; ++k) out += u'\uFFFD';
      i += step.length;
      continue;
    }
    const char32_t cp = step.code_point;
    if (cp < 0x10000) {
      out += static_cast<char16_t>(cp);
    } else {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
    i += step.length;
  }
  return out;
}

}  // namespace tavrel::text
