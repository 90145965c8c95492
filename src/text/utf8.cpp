// UTF-8 decoding by the table of well-formed byte sequences (no overlong forms,
// no surrogates, nothing above U+10FFFF) and the portable check for the first fault.
#include "src/text/utf8.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "src/text/utf8_paths.h"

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

// What the scalar check needs of a byte as the first of a character, derived
// from kLeadBytes: the character's length (0 when no character starts with the
// byte) and a test of its first four bytes, read as one little-endian word.
struct Step {
  std::uint32_t tail_mask;   // 0xC0 in each byte that must be a continuation byte
  std::uint32_t tail_value;  // 0x80 in those bytes; never matched for length 0
  std::uint8_t length;
  std::uint8_t lo;    // the lowest second byte allowed
  std::uint8_t span;  // the highest allowed less `lo`
};

constexpr auto kSteps = [] {
  std::array<Step, 256> table{};
  for (int b = 0; b < 0x80; ++b) table[b] = {0, 0, 1, 0x00, 0xFF};
  for (int b = 0x80; b < 0x100; ++b) {
    const LeadByte lead = kLeadBytes[b];
    if (lead.length == 0) {
      table[b] = {0, 1, 0, 0x00, 0xFF};
      continue;
    }
    const std::uint32_t mask = 0xC0C0C0C0u >> (8 * (5 - lead.length)) << 8;
    table[b] = {mask, mask & 0x80808080u, lead.length, lead.lo,
                static_cast<std::uint8_t>(lead.hi - lead.lo)};
  }
  return table;
}();

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Eight bytes from `p` in memory order, the first in the lowest bits.
inline std::uint64_t load_word(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
  return word;
}

// Four bytes from `p` in memory order, the first in the lowest bits.
inline std::uint32_t load_quad(const unsigned char* p) {
  std::uint32_t quad;
  std::memcpy(&quad, p, sizeof quad);
  if constexpr (std::endian::native == std::endian::big) quad = std::byteswap(quad);
  return quad;
}

// Whether the character at the front of `quad` is well-formed and `n` bytes
// long, by its lead byte's step.
inline bool fits(std::uint32_t quad, std::uint8_t n) {
  const Step& step = kSteps[quad & 0xFF];
  const auto second = static_cast<std::uint8_t>(quad >> 8);
  return (step.length == n) & ((quad & step.tail_mask) == step.tail_value) &
         (static_cast<std::uint8_t>(second - step.lo) <= step.span);
}

// Skips the well-formed characters of length N from `s + i` on, while four
// bytes remain to read; returns where the run ends. The stride is fixed, so the
// next address never waits for the last character's lead byte.
template <std::uint8_t N>
std::size_t skip_run(const unsigned char* s, std::size_t i, std::size_t size) {
  while (i + 4 <= size && fits(load_quad(s + i), N)) i += N;
  return i;
}

// Each byte's value `b`, for adding to bytes small enough that no sum carries.
constexpr std::uint64_t bytes_of(unsigned b) { return 0x0101010101010101ull * b; }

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

namespace detail {

std::optional<Utf8Error> find_utf8_error_from(std::string_view bytes, std::size_t p) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  // The last character before `p` may want bytes from `p` on: start at its
  // lead byte, if one stands in the three bytes before `p`.
  std::size_t i = p;
  for (std::size_t back = 1; back <= 3 && back <= p; ++back) {
    const unsigned char b = s[p - back];
    if (b < 0x80) break;  // ASCII ends every character before it
    if (b >= 0xC0) {      // a lead byte
      i = p - back;
      break;
    }
  }
  while (i < bytes.size()) {
    const Utf8Step step = decode_utf8(bytes.substr(i));
    if (step.status == Utf8Status::kInvalid) return Utf8Error{i, step.length};
    if (step.status == Utf8Status::kIncomplete) return Utf8Error{i, 0};
    i += step.length;
  }
  return std::nullopt;
}

std::optional<Utf8Error> find_utf8_error_scalar(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  // 0x80 when the byte before `i` is a lead byte C2..DF whose continuation
  // byte is due at `i`; otherwise `i` is a character boundary.
  std::uint64_t open = 0;
  while (i + 8 <= size) {
    // ASCII and two-byte characters, eight bytes at a time; the stride is
    // fixed, and a character may straddle two words. Bit 7 of each byte below
    // says something of that byte.
    const std::uint64_t word = load_word(s + i);
    if (((word & kHighBits) | open) == 0) {
      // ASCII: more of it sixteen bytes at a time.
      i += 8;
      while (i + 16 <= size && ((load_word(s + i) | load_word(s + i + 8)) & kHighBits) == 0) {
        i += 16;
      }
      continue;
    }
    const std::uint64_t lead = word & (word << 1) & kHighBits;  // C0..FF
    const std::uint64_t longer = lead & (word << 2);            // E0..FF
    const std::uint64_t continuation = word & ~(word << 1) & kHighBits;
    // A lead byte whose bits 1 to 4 are all zero is C0 or C1.
    const std::uint64_t c0_c1 = lead & ~((word & bytes_of(0x1E)) + bytes_of(0x7F));
    // Continuation bytes must stand exactly one after each lead byte.
    const std::uint64_t misplaced = ((lead << 8) | open) ^ continuation;
    if ((longer | c0_c1 | misplaced) == 0) {
      open = lead >> 56;
      i += 8;
      continue;
    }
    // A longer character, or a fault: from the character boundary to the end
    // of the word or beyond, one character or a run of one length at a time.
    const std::size_t word_end = i + 8;
    i -= open >> 7;
    open = 0;
    while (i < word_end && i + 4 <= size) {
      if (s[i] < 0x80) {
        ++i;
        continue;
      }
      const std::size_t start = i;
      switch (kSteps[s[i]].length) {
        case 2:
          i = skip_run<2>(s, i, size);
          break;
        case 3:
          i = skip_run<3>(s, i, size);
          break;
        case 4:
          i = skip_run<4>(s, i, size);
          break;
        default:
          break;
      }
      if (i == start) return find_utf8_error_from(bytes, i);  // a fault at `i`
    }
  }
  // The last bytes and an open character, by decode_utf8.
  return find_utf8_error_from(bytes, i - (open >> 7));
}

}  // namespace detail

std::optional<Utf8Error> find_utf8_error(std::string_view bytes) {
  // Texts shorter than one vector block gain nothing from it, and need not ask
  // the processor. It is asked once: AVX-512 where it has that, AVX2 where it
  // has that, and the scalar check elsewhere. AVX-512 is kept for texts of a
  // page or more (long lines), where its two-fold speed shows: shorter ones,
  // checked by the thousand in a run of many picks, gain a few nanoseconds
  // each, and on some processors wide vectors slow the core's clock a while.
  constexpr std::size_t kVectorBlock = 64;
  constexpr std::size_t kWideBlock = 4096;
  if (bytes.size() < kVectorBlock) return detail::find_utf8_error_scalar(bytes);
  static const bool use_avx512 = detail::utf8_avx512_supported();
  static const bool use_avx2 = detail::utf8_avx2_supported();
  if (use_avx512 && bytes.size() >= kWideBlock) return detail::find_utf8_error_avx512(bytes);
  return use_avx2 ? detail::find_utf8_error_avx2(bytes) : detail::find_utf8_error_scalar(bytes);
}

Utf8Error error_in_text(Utf8Error in_part, std::size_t part_size, bool ends_text) {
  // A sequence cut short by the part's end, in the text before a byte that no
  // sequence goes on with: its bytes so far are the ill-formed prefix.
  if (in_part.incomplete() && !ends_text) {
    in_part.invalid_length = static_cast<std::uint8_t>(part_size - in_part.index);
  }
  return in_part;
}

void Utf8PieceCheck::take(std::string_view piece) {
  const std::size_t start = taken_;
  taken_ += piece.size();
  if (error_ || piece.empty()) return;
  std::size_t i = 0;
  if (carried_size_ != 0) {
    // The split sequence, whole or as far as this piece goes: at most four bytes.
    char joined[4];
    std::memcpy(joined, carried_, carried_size_);
    const std::size_t more = std::min<std::size_t>(piece.size(), sizeof joined - carried_size_);
    std::memcpy(joined + carried_size_, piece.data(), more);
    const std::size_t lead = start - carried_size_;
    const Utf8Step step = decode_utf8({joined, carried_size_ + more});
    if (step.status == Utf8Status::kInvalid) {
      error_ = Utf8Error{lead, step.length};
      return;
    }
    if (step.status == Utf8Status::kIncomplete) {  // the piece ends inside it too
      std::memcpy(carried_, joined, carried_size_ + more);
      carried_size_ = static_cast<std::uint8_t>(carried_size_ + more);
      return;
    }
    i = step.length - carried_size_;
    carried_size_ = 0;
  }
  const std::optional<Utf8Error> bad = find_utf8_error(piece.substr(i));
  if (!bad) return;
  if (!bad->incomplete()) {
    error_ = Utf8Error{start + i + bad->index, bad->invalid_length};
    return;
  }
  // The piece ends inside a sequence whose bytes so far fit: at most three.
  carried_size_ = static_cast<std::uint8_t>(piece.size() - (i + bad->index));
  std::memcpy(carried_, piece.data() + i + bad->index, carried_size_);
}

std::optional<Utf8Error> Utf8PieceCheck::result() const {
  if (error_) return error_;
  if (carried_size_ != 0) return Utf8Error{taken_ - carried_size_, 0};
  return std::nullopt;
}

}  // namespace tavrel::text
