// The UTF-8 check 128 bytes at a time with AVX-512 (its byte instructions, BW),
// the AVX2 check's look-ups on vectors twice as wide, run only where the
// processor and the system have them. decode_utf8 names the fault it finds.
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
// The C library's record of the processor, as in utf8_avx2.cpp.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define TAVREL_CPU_RECORD 1
#endif

namespace tavrel::text::detail {
#if defined(__x86_64__)
namespace {

#define TAVREL_AVX512 __attribute__((target("avx512f,avx512bw"), always_inline)) inline

// The same 16 bytes in each of the four 128-bit lanes, as the byte shuffle
// looks up per lane.
TAVREL_AVX512 __m512i lanes(char b0, char b1, char b2, char b3, char b4, char b5, char b6, char b7,
                            char b8, char b9, char b10, char b11, char b12, char b13, char b14,
                            char b15) {
  // (The masked forms, every lane kept, here and below: GCC 12 warns that the
  // unmasked forms use an undefined vector uninitialized.)
  return _mm512_maskz_broadcast_i32x4(
      0xFFFF, _mm_setr_epi8(b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15));
}

// The faults of a continuation byte and the byte before it, one bit each, as
// in the AVX2 check (utf8_avx2.cpp says which look-up finds which).
constexpr char kAfterE0 = 0x01;    // E0 80..9F: an overlong form
constexpr char kAfterED = 0x02;    // ED A0..BF: a surrogate
constexpr char kAfterF0 = 0x04;    // F0 80..8F: an overlong form
constexpr char kAfterF4 = 0x08;    // F4 90..BF: above U+10FFFF
constexpr char kAfterC0C1 = 0x10;  // C0 or C1, then 80..BF: an overlong form
constexpr char kAfterF5FF = 0x20;  // F5..FF, then 80..BF: no such lead byte

// Whether the 64 bytes `x`, whose 64 predecessors are `before`, hold a fault:
// a byte that must be a continuation byte and is not, or is one and must not
// be, or is one that its lead byte does not allow.
TAVREL_AVX512 bool any_fault(__m512i x, __m512i before) {
  // The bytes one, two and three places back, across the lane and block edges:
  // each lane beside the lane before it (the last lane of `before` for the first).
  const __m512i seam = _mm512_maskz_alignr_epi64(0xFF, x, before, 6);
  const __m512i back1 = _mm512_alignr_epi8(x, seam, 15);
  const __m512i back2 = _mm512_alignr_epi8(x, seam, 14);
  const __m512i back3 = _mm512_alignr_epi8(x, seam, 13);

  const __m512i nibble = _mm512_set1_epi8(0x0F);
  const __m512i by_back1_high =
      _mm512_shuffle_epi8(lanes(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kAfterC0C1, 0,
                                kAfterE0 | kAfterED, kAfterF0 | kAfterF4 | kAfterF5FF),
                          _mm512_and_si512(_mm512_srli_epi16(back1, 4), nibble));
  const __m512i by_back1_low = _mm512_shuffle_epi8(
      lanes(kAfterE0 | kAfterF0 | kAfterC0C1, kAfterC0C1, 0, 0, kAfterF4, kAfterF5FF, kAfterF5FF,
            kAfterF5FF, kAfterF5FF, kAfterF5FF, kAfterF5FF, kAfterF5FF, kAfterF5FF,
            kAfterED | kAfterF5FF, kAfterF5FF, kAfterF5FF),
      _mm512_and_si512(back1, nibble));
  const __m512i by_high = _mm512_shuffle_epi8(
      lanes(0, 0, 0, 0, 0, 0, 0, 0, kAfterE0 | kAfterF0 | kAfterC0C1 | kAfterF5FF,
            kAfterE0 | kAfterF4 | kAfterC0C1 | kAfterF5FF,
            kAfterED | kAfterF4 | kAfterC0C1 | kAfterF5FF,
            kAfterED | kAfterF4 | kAfterC0C1 | kAfterF5FF, 0, 0, 0, 0),
      _mm512_and_si512(_mm512_srli_epi16(x, 4), nibble));
  // The three look-ups ANDed (0x80: the truth table of a & b & c).
  const __m512i bad_pair = _mm512_ternarylogic_epi32(by_back1_high, by_back1_low, by_high, 0x80);

  // A continuation byte is due where the byte one back is C0 or above, two
  // back E0 or above, or three back F0 or above.
  const __m512i due = _mm512_or_si512(
      _mm512_subs_epu8(back1, _mm512_set1_epi8(static_cast<char>(0xBF))),
      _mm512_or_si512(_mm512_subs_epu8(back2, _mm512_set1_epi8(static_cast<char>(0xDF))),
                      _mm512_subs_epu8(back3, _mm512_set1_epi8(static_cast<char>(0xEF)))));
  const __mmask64 is_due = _mm512_test_epi8_mask(due, due);
  // 80..BF are the signed bytes below -64.
  const __mmask64 is_continuation =
      _mm512_cmpgt_epi8_mask(_mm512_set1_epi8(static_cast<char>(0xC0)), x);
  return (_mm512_test_epi8_mask(bad_pair, bad_pair) | (is_due ^ is_continuation)) != 0;
}

// Whether the 64 bytes `x` end inside a character: the last byte C0 or above,
// the one before it E0 or above, or the one before that F0 or above.
TAVREL_AVX512 bool open_at_end(__m512i x) {
  alignas(64) static constexpr unsigned char kMost[64] = {
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xDF, 0xBF};
  const __m512i open = _mm512_subs_epu8(x, _mm512_load_si512(kMost));
  return _mm512_test_epi8_mask(open, open) != 0;
}

TAVREL_AVX512 __m512i load(const unsigned char* p) { return _mm512_loadu_si512(p); }

#undef TAVREL_AVX512

}  // namespace

bool utf8_avx512_supported() {
#if defined(TAVREL_CPU_RECORD)
  // Read from the record the C library made at start-up ("active": the
  // processor has them and the system saves their registers), with no cpuid,
  // which in a virtual machine is a trip to the hypervisor.
  return CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW);
#else
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid(1, eax, ebx, ecx, edx);
  constexpr unsigned kOsXsave = 1u << 27;
  if ((ecx & kOsXsave) == 0) return false;
  // The operating system must save the vector registers (XMM, YMM), the mask
  // registers and the upper halves and upper sixteen of the ZMM registers.
  unsigned xcr0_low = 0, xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  if ((xcr0_low & 0xE6u) != 0xE6u) return false;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  constexpr unsigned kAvx512F = 1u << 16, kAvx512BW = 1u << 30;
  return (ebx & (kAvx512F | kAvx512BW)) == (kAvx512F | kAvx512BW);
#endif
}

__attribute__((target("avx512f,avx512bw"))) std::optional<Utf8Error> find_utf8_error_avx512(
    std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  // The 64 bytes before the block; zeros, which need nothing after them, at the start.
  __m512i before = _mm512_setzero_si512();
  std::size_t p = 0;
  for (; p + 128 <= size; p += 128) {
    const __m512i x0 = load(s + p);
    const __m512i x1 = load(s + p + 64);
    // All ASCII: the block is sound unless a character before it wanted more.
    const bool bad = _mm512_movepi8_mask(_mm512_or_si512(x0, x1)) == 0
                         ? open_at_end(before)
                         : any_fault(x0, before) || any_fault(x1, x0);
    if (bad) return find_utf8_error_from(bytes, p);
    before = x1;
  }
  // The last bytes, followed by zeros: a character cut short by the end of the
  // text meets a zero where a continuation byte is due.
  alignas(64) unsigned char last[128] = {};
  if (size > p) std::memcpy(last, s + p, size - p);
  const __m512i x0 = load(last);
  const __m512i x1 = load(last + 64);
  if (any_fault(x0, before) || any_fault(x1, x0)) return find_utf8_error_from(bytes, p);
  return std::nullopt;
}

#else  // not x86-64: no vector check here

bool utf8_avx512_supported() { return false; }

std::optional<Utf8Error> find_utf8_error_avx512(std::string_view bytes) {
  return find_utf8_error_scalar(bytes);
}

#endif

}  // namespace tavrel::text::detail
