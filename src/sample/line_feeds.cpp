// pass_line_feeds(): with AVX2, a mask of the LFs of 64 bytes at a time, counted
// up to the number asked for, or, where that cannot be reached in the block,
// every LF counted in byte lanes; without AVX2, memchr.
#include "src/sample/line_feeds.h"

#include <bit>
#include <cstring>

#include "src/text/utf8_paths.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tavrel {
namespace {

PassedLines pass_with_memchr(const char* begin, const char* end, std::uint64_t most, char lf) {
  PassedLines passed{begin, 0};
  while (passed.lines < most) {
    const auto* at = static_cast<const char*>(std::memchr(passed.after, lf, end - passed.after));
    if (at == nullptr) break;
    passed.after = at + 1;
    ++passed.lines;
  }
  return passed;
}

#if defined(__x86_64__)
// POPCNT, which every processor with AVX2 has; not LZCNT, which an older one
// would run as another instruction, giving another number.
__attribute__((target("avx2,popcnt"))) PassedLines pass_with_avx2(const char* begin,
                                                                  const char* end,
                                                                  std::uint64_t most,
                                                                  char terminator) {
  PassedLines passed{begin, 0};
  const __m256i lf = _mm256_set1_epi8(terminator);
  const char* p = begin;
  for (; end - p >= 64 && passed.lines < most; p += 64) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, lf))) |
                static_cast<std::uint64_t>(
                    static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, lf))))
                    << 32;
    const auto count = static_cast<std::uint64_t>(std::popcount(mask));
    if (passed.lines + count >= most) [[unlikely]] {
      // The LF that makes `most`: the (most - lines)-th lowest bit.
      for (std::uint64_t k = most - passed.lines; k > 1; --k) mask &= mask - 1;
      passed.after = p + std::countr_zero(mask) + 1;
      passed.lines = most;
      return passed;
    }
    passed.lines += count;
    // Without a branch, which lines of ordinary length would mispredict: a
    // mask of 0 leaves `after` where it was.
    const char* last = p + (64 - std::countl_zero(mask));
    passed.after = mask != 0 ? last : passed.after;
  }
  if (passed.lines == most) return passed;
  const PassedLines rest = pass_with_memchr(p, end, most - passed.lines, terminator);
  if (rest.lines == 0) return passed;
  return {rest.after, passed.lines + rest.lines};
}

// All the LFs of [begin, end), which are fewer than the count asked for: the
// bytes equal to LF are counted in byte lanes (each compare gives 0 or -1,
// subtracted, two a round), summed every 127 rounds before a lane could wrap,
// and the last LF is found once, from the end.
__attribute__((target("avx2"))) PassedLines count_with_avx2(const char* begin, const char* end,
                                                            char terminator) {
  const __m256i lf = _mm256_set1_epi8(terminator);
  std::uint64_t lines = 0;
  const char* p = begin;
  while (end - p >= 64) {
    __m256i lanes = _mm256_setzero_si256();
    for (int round = 0; round < 127 && end - p >= 64; ++round, p += 64) {
      const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
      lanes = _mm256_sub_epi8(lanes, _mm256_cmpeq_epi8(low, lf));
      lanes = _mm256_sub_epi8(lanes, _mm256_cmpeq_epi8(high, lf));
    }
    // At most 254 in a lane: summed as bytes into four 64-bit sums.
    const __m256i sums = _mm256_sad_epu8(lanes, _mm256_setzero_si256());
    lines += static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 0)) +
             static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 1)) +
             static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 2)) +
             static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 3));
  }
  for (const char* q = p; q < end; ++q) lines += *q == terminator;
  PassedLines passed{begin, lines};
  for (const char* q = end; q > begin; --q) {
    if (q[-1] == terminator) {
      passed.after = q;
      break;
    }
  }
  return passed;
}
#endif

}  // namespace

PassedLines pass_line_feeds(const char* begin, const char* end, std::uint64_t most, char lf) {
#if defined(__x86_64__)
  // The same question of the processor as the UTF-8 check asks, once.
  static const bool use_avx2 = text::detail::utf8_avx2_supported();
  if (use_avx2) {
    // Each LF takes a byte: a count no smaller than the bytes is never reached.
    if (most >= static_cast<std::uint64_t>(end - begin)) return count_with_avx2(begin, end, lf);
    return pass_with_avx2(begin, end, most, lf);
  }
#endif
  return pass_with_memchr(begin, end, most, lf);
}

}  // namespace tavrel
