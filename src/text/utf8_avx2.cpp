// The UTF-8 check 64 bytes at a time with AVX2, compiled for AVX2 function by
// function and run only where the processor has it. It only tells whether a
// block holds a fault; decode_utf8 names it, from the last character boundary
// before the block.
#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>

#include "src/text/utf8.h"
#include "src/text/utf8_paths.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif
// The C library's record of the processor, where the library is glibc 2.33 or
// later. Its header is C; of the C++ compilers only g++ takes its _Bool.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define TAVREL_CPU_RECORD 1
#endif

namespace tavrel::text::detail {
#if defined(__x86_64__)
namespace {

#define TAVREL_AVX2 __attribute__((target("avx2"), always_inline)) inline

// The same 16 bytes in both 128-bit lanes, as the byte shuffle looks up per lane.
TAVREL_AVX2 __m256i lanes(char b0, char b1, char b2, char b3, char b4, char b5, char b6, char b7,
                          char b8, char b9, char b10, char b11, char b12, char b13, char b14,
                          char b15) {
  return _mm256_setr_epi8(b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15, b0,
                          b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15);
}

// Faults seen in a continuation byte and the byte before it, one bit each. Each
// is the AND of a look-up by the high nibble of the byte before, by its low
// nibble, and by the high nibble of the byte itself (8 to B). A lead byte before
// anything but a continuation byte is a fault the check of due continuation
// bytes finds, as is a continuation byte after anything but a lead byte.
constexpr char kAfterE0 = 0x01;    // E0 80..9F: an overlong form
constexpr char kAfterED = 0x02;    // ED A0..BF: a surrogate
constexpr char kAfterF0 = 0x04;    // F0 80..8F: an overlong form
constexpr char kAfterF4 = 0x08;    // F4 90..BF: above U+10FFFF
constexpr char kAfterC0C1 = 0x10;  // C0 or C1, then 80..BF: an overlong form
constexpr char kAfterF5FF = 0x20;  // F5..FF, then 80..BF: no such lead byte

// Every fault of the 32 bytes `x`, whose 32 predecessors are `before`, as
// nonzero bytes: a byte that must be a continuation byte and is not, or is one
// and must not be, or is one that its lead byte does not allow.
TAVREL_AVX2 __m256i faults(__m256i x, __m256i before) {
  // The bytes one, two and three places back, across the lane and block edges.
  const __m256i seam = _mm256_permute2x128_si256(before, x, 0x21);
  const __m256i back1 = _mm256_alignr_epi8(x, seam, 15);
  const __m256i back2 = _mm256_alignr_epi8(x, seam, 14);
  const __m256i back3 = _mm256_alignr_epi8(x, seam, 13);

  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i by_back1_high =
      _mm256_shuffle_epi8(lanes(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kAfterC0C1, 0,
                                kAfterE0 | kAfterED, kAfterF0 | kAfterF4 | kAfterF5FF),
                          _mm256_and_si256(_mm256_srli_epi16(back1, 4), nibble));
  const __m256i by_back1_low = _mm256_shuffle_epi8(
      lanes(kAfterE0 | kAfterF0 | kAfterC0C1, kAfterC0C1, 0, 0, kAfterF4, kAfterF5FF, kAfterF5FF,
            kAfterF5FF, kAfterF5FF, kAfterF5FF, kAfterF5FF, kAfterF5FF, kAfterF5FF,
            kAfterED | kAfterF5FF, kAfterF5FF, kAfterF5FF),
      _mm256_and_si256(back1, nibble));
  const __m256i by_high = _mm256_shuffle_epi8(
      lanes(0, 0, 0, 0, 0, 0, 0, 0, kAfterE0 | kAfterF0 | kAfterC0C1 | kAfterF5FF,
            kAfterE0 | kAfterF4 | kAfterC0C1 | kAfterF5FF,
            kAfterED | kAfterF4 | kAfterC0C1 | kAfterF5FF,
            kAfterED | kAfterF4 | kAfterC0C1 | kAfterF5FF, 0, 0, 0, 0),
      _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble));
  const __m256i bad_pair = _mm256_and_si256(_mm256_and_si256(by_back1_high, by_back1_low), by_high);

  // A continuation byte is due where the byte one back is C0 or above, two
  // back E0 or above, or three back F0 or above; the saturating differences
  // are nonzero exactly there, and at most 7F, so positive as signed bytes.
  const __m256i due = _mm256_or_si256(
      _mm256_subs_epu8(back1, _mm256_set1_epi8(static_cast<char>(0xBF))),
      _mm256_or_si256(_mm256_subs_epu8(back2, _mm256_set1_epi8(static_cast<char>(0xDF))),
                      _mm256_subs_epu8(back3, _mm256_set1_epi8(static_cast<char>(0xEF)))));
  const __m256i is_due = _mm256_cmpgt_epi8(due, _mm256_setzero_si256());
  // 80..BF are the signed bytes below -64.
  const __m256i is_continuation = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(0xC0)), x);
  return _mm256_or_si256(bad_pair, _mm256_xor_si256(is_due, is_continuation));
}

// Nonzero when the 32 bytes `x` end inside a character: where the last byte is
// C0 or above, the one before it E0 or above, or the one before that F0 or above.
TAVREL_AVX2 __m256i open_at_end(__m256i x) {
  const __m256i most =
      _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xEF),
                       static_cast<char>(0xDF), static_cast<char>(0xBF));
  return _mm256_subs_epu8(x, most);
}

TAVREL_AVX2 __m256i load(const unsigned char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

#undef TAVREL_AVX2

}  // namespace

bool utf8_avx2_supported() {
#if defined(TAVREL_CPU_RECORD)
  // The C library asked the processor and the operating system at start-up,
  // and "active" means both run AVX2: reading its record costs no cpuid, which
  // in a virtual machine is a trip of microseconds to the hypervisor.
  return CPU_FEATURE_ACTIVE(AVX2);
#else
  // Asked with cpuid here rather than with the compiler's processor model,
  // whose set-up runs at every start of the program, short pick or not.
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid(1, eax, ebx, ecx, edx);
  constexpr unsigned kOsXsave = 1u << 27, kAvx = 1u << 28;
  if ((ecx & (kOsXsave | kAvx)) != (kOsXsave | kAvx)) return false;
  // The operating system must save the vector registers' upper halves (XMM and YMM state).
  unsigned xcr0_low = 0, xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  if ((xcr0_low & 0x6u) != 0x6u) return false;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  constexpr unsigned kAvx2 = 1u << 5;
  return (ebx & kAvx2) != 0;
#endif
}

__attribute__((target("avx2"))) std::optional<Utf8Error> find_utf8_error_avx2(
    std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  // The 32 bytes before the block; zeros, which need nothing after them, at the start.
  __m256i before = _mm256_setzero_si256();
  std::size_t p = 0;
  for (; p + 64 <= size; p += 64) {
    const __m256i x0 = load(s + p);
    const __m256i x1 = load(s + p + 32);
    const __m256i any = _mm256_or_si256(x0, x1);
    // All ASCII: the block is sound unless a character before it wanted more.
    const __m256i bad = _mm256_movemask_epi8(any) == 0
                            ? open_at_end(before)
                            : _mm256_or_si256(faults(x0, before), faults(x1, x0));
    if (!_mm256_testz_si256(bad, bad)) return find_utf8_error_from(bytes, p);
    before = x1;
  }
  // The last bytes, followed by zeros: a character cut short by the end of the
  // text meets a zero where a continuation byte is due.
  unsigned char last[64] = {};
  if (size > p) std::memcpy(last, s + p, size - p);
  const __m256i x0 = load(last);
  const __m256i x1 = load(last + 32);
  const __m256i bad = _mm256_or_si256(faults(x0, before), faults(x1, x0));
  if (!_mm256_testz_si256(bad, bad)) return find_utf8_error_from(bytes, p);
  return std::nullopt;
}

#else  // not x86-64: no vector check here

bool utf8_avx2_supported() { return false; }

std::optional<Utf8Error> find_utf8_error_avx2(std::string_view bytes) {
  return find_utf8_error_scalar(bytes);
}

#endif

}  // namespace tavrel::text::detail
