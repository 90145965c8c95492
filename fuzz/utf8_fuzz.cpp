// Fuzz target: the UTF-8 check, as callers reach it (the AVX-512 or AVX2 path where the
// processor has it), its scalar path and each vector path alone, and the check of a
// text in pieces (cut where the first byte says), against a decoder of its own that
// walks the Unicode standard's table of well-formed byte sequences row by row.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "src/text/utf8.h"
#include "src/text/utf8_paths.h"

namespace {

// One row of the table: the ranges its first to fourth bytes may take.
struct Row {
  int length;
  unsigned char lo[4];
  unsigned char hi[4];
};

constexpr Row kRows[] = {
    {1, {0x00}, {0x7F}},
    {2, {0xC2, 0x80}, {0xDF, 0xBF}},
    {3, {0xE0, 0xA0, 0x80}, {0xE0, 0xBF, 0xBF}},
    {3, {0xE1, 0x80, 0x80}, {0xEC, 0xBF, 0xBF}},
    {3, {0xED, 0x80, 0x80}, {0xED, 0x9F, 0xBF}},
    {3, {0xEE, 0x80, 0x80}, {0xEF, 0xBF, 0xBF}},
    {4, {0xF0, 0x90, 0x80, 0x80}, {0xF0, 0xBF, 0xBF, 0xBF}},
    {4, {0xF1, 0x80, 0x80, 0x80}, {0xF3, 0xBF, 0xBF, 0xBF}},
    {4, {0xF4, 0x80, 0x80, 0x80}, {0xF4, 0x8F, 0xBF, 0xBF}},
};

std::optional<tavrel::text::Utf8Error> reference(const unsigned char* s, std::size_t size) {
  std::size_t i = 0;
  while (i < size) {
    const Row* row = nullptr;
    for (const Row& r : kRows) {
      if (s[i] >= r.lo[0] && s[i] <= r.hi[0]) row = &r;
    }
    if (row == nullptr) return tavrel::text::Utf8Error{i, 1};
    for (int k = 1; k < row->length; ++k) {
      if (i + k >= size) return tavrel::text::Utf8Error{i, 0};
      if (s[i + k] < row->lo[k] || s[i + k] > row->hi[k]) {
        return tavrel::text::Utf8Error{i, static_cast<std::uint8_t>(k)};
      }
    }
    i += row->length;
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto expected = reference(data, size);
  if (tavrel::text::find_utf8_error(bytes) != expected) std::abort();
  if (tavrel::text::detail::find_utf8_error_scalar(bytes) != expected) std::abort();
  // Each vector path on its own, at every length: find_utf8_error takes the
  // AVX-512 one only for texts of 4 KiB or more, which the fuzzer seldom makes.
  static const bool avx512 = tavrel::text::detail::utf8_avx512_supported();
  static const bool avx2 = tavrel::text::detail::utf8_avx2_supported();
  if (avx512 && tavrel::text::detail::find_utf8_error_avx512(bytes) != expected) std::abort();
  if (avx2 && tavrel::text::detail::find_utf8_error_avx2(bytes) != expected) std::abort();
  // Pieces of two lengths in turn, 1 to 8 bytes and 1 to 64, so that piece
  // boundaries fall inside sequences of every length and at every byte.
  if (size > 0) {
    const std::size_t lengths[2] = {std::size_t{data[0]} % 8 + 1,
                                    std::size_t{data[0]} / 8 % 64 + 1};
    tavrel::text::Utf8PieceCheck check;
    for (std::size_t at = 0, k = 0; at < size; at += lengths[k++ % 2]) {
      check.take(bytes.substr(at, lengths[k % 2]));
    }
    if (check.result() != expected) std::abort();
  }
  return 0;
}
