// pass_line_feeds(): a mask of the LFs of 64 bytes at a time, counted, and the
// block's last bytes one by one; on processors without AVX2, memchr.
#include "src/sample/line_feeds.h"

#include <bit>
#include <cstring>

#include "src/text/utf8_paths.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tavrel {
namespace {

PassedLines pass_with_memchr(const char* begin, const char* end, std::uint64_t most) {
  PassedLines passed{begin, 0};
  while (passed.lines < most) {
    const auto* lf = static_cast<const char*>(std::memchr(passed.after, '\n', end - passed.after));
    if (lf == nullptr) break;
    passed.after = lf + 1;
    ++passed.lines;
  }
  return passed;
}

#if defined(__x86_64__)
__attribute__((target("avx2,popcnt,lzcnt,bmi"))) PassedLines pass_with_avx2(const char* begin,
                                                                            const char* end,
                                                                            std::uint64_t most) {
  PassedLines passed{begin, 0};
  const __m256i lf = _mm256_set1_epi8('\n');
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
  const PassedLines rest = pass_with_memchr(p, end, most - passed.lines);
  if (rest.lines == 0) return passed;
  return {rest.after, passed.lines + rest.lines};
}
#endif

}  // namespace

PassedLines pass_line_feeds(const char* begin, const char* end, std::uint64_t most) {
#if defined(__x86_64__)
  // The same question of the processor as the UTF-8 check asks, once.
  static const bool use_avx2 = text::detail::utf8_avx2_supported();
  if (use_avx2) return pass_with_avx2(begin, end, most);
#endif
  return pass_with_memchr(begin, end, most);
}

}  // namespace tavrel
