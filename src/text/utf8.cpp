// UTF-8 decoding by the table of well-formed byte sequences: no overlong forms,
// no surrogates, nothing above U+10FFFF, and an exact index for the first fault.
#include "text/utf8.h"

#include <array>
#include <cstring>

namespace tavrel::text {
namespace {

constexpr bool is_continuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

// What a byte allows as the start of a multi-byte sequence: its length (0 when
// it cannot start one) and the range of the byte after it.
struct LeadByte {
  std::uint8_t length;
  unsigned char lo;
  unsigned char hi;
};

constexpr auto kLeadBytes = [] {
  std::array<LeadByte, 256> table{};
  for (int b = 0xC2; b <= 0xDF; ++b) table[b] = {2, 0x80, 0xBF};
  for (int b = 0xE0; b <= 0xEF; ++b) table[b] = {3, 0x80, 0xBF};
  for (int b = 0xF0; b <= 0xF4; ++b) table[b] = {4, 0x80, 0xBF};
  table[0xE0].lo = 0xA0;  // no overlong forms
  table[0xED].hi = 0x9F;  // no surrogates
  table[0xF0].lo = 0x90;  // no overlong forms
  table[0xF4].hi = 0x8F;  // nothing above U+10FFFF
  return table;
}();

}  // namespace

Utf8Step decode_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  const unsigned char b0 = s[0];
  if (b0 < 0x80) return {Utf8Status::kValid, 1, b0};
  // The lead byte's row gives the length and the second byte's range, which
  // rules out overlong forms (E0, F0), surrogates (ED) and code points above
  // U+10FFFF (F4).
  const LeadByte lead = kLeadBytes[b0];
  if (lead.length == 0) return {Utf8Status::kInvalid, 1, 0};
  const int need = lead.length;

  if (size < 2) return {Utf8Status::kIncomplete, 1, 0};
  const unsigned char b1 = s[1];
  if (b1 < lead.lo || b1 > lead.hi) return {Utf8Status::kInvalid, 1, 0};
  if (need == 2) return {Utf8Status::kValid, 2, char32_t((b0 & 0x1Fu) << 6 | (b1 & 0x3Fu))};

  if (size < 3) return {Utf8Status::kIncomplete, 2, 0};
  const unsigned char b2 = s[2];
  if (!is_continuation(b2)) return {Utf8Status::kInvalid, 2, 0};
  if (need == 3) {
    return {Utf8Status::kValid, 3, char32_t((b0 & 0x0Fu) << 12 | (b1 & 0x3Fu) << 6 | (b2 & 0x3Fu))};
  }

  if (size < 4) return {Utf8Status::kIncomplete, 3, 0};
  const unsigned char b3 = s[3];
  if (!is_continuation(b3)) return {Utf8Status::kInvalid, 3, 0};
  return {Utf8Status::kValid, 4,
          char32_t((b0 & 0x07u) << 18 | (b1 & 0x3Fu) << 12 | (b2 & 0x3Fu) << 6 | (b3 & 0x3Fu))};
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::optional<Utf8Error> find_utf8_error(std::string_view bytes) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    // Skip ASCII a word at a time; most lines are mostly ASCII.
    while (i + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, s + i, sizeof word);
      if (word & kHighBits) break;
      i += 8;
    }
    if (i == size) break;
    const unsigned char b0 = s[i];
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    // Well-formed multi-byte sequences take this path, one after another
    // while they follow each other; decode_utf8 only runs to name a fault.
    do {
      const LeadByte lead = kLeadBytes[s[i]];
      if (lead.length == 0 || i + lead.length > size || s[i + 1] < lead.lo || s[i + 1] > lead.hi ||
          (lead.length >= 3 && !is_continuation(s[i + 2])) ||
          (lead.length == 4 && !is_continuation(s[i + 3]))) {
        const Utf8Step step = decode_utf8(bytes.substr(i));
        if (step.status == Utf8Status::kInvalid) return Utf8Error{i, step.length};
        return Utf8Error{i, 0};
      }
      i += lead.length;
    } while (i < size && s[i] >= 0x80);
  }
  return std::nullopt;
}

}  // namespace tavrel::text
