// The two ways find_utf8_error checks text, each callable on its own so the tests,
// the fuzz target and the benchmarks can hold one against the other. Internal to
// the library: not installed.
#pragma once

#include <optional>
#include <string_view>

#include "src/text/utf8.h"

namespace tavrel::text::detail {

// The portable check, and the reference for every other: the first ill-formed
// sequence of `bytes` exactly as find_utf8_error names it, or nothing.
[[nodiscard]] std::optional<Utf8Error> find_utf8_error_scalar(std::string_view bytes);

// The first ill-formed sequence of `bytes` that starts at the last character
// boundary before `p` or later, named by decode_utf8 one sequence at a time;
// for callers that have seen no fault before `p`. `p` is at most bytes.size().
[[nodiscard]] std::optional<Utf8Error> find_utf8_error_from(std::string_view bytes, std::size_t p);

// True when the processor and the operating system run AVX2 instructions. On
// processors other than x86-64 it is always false.
bool utf8_avx2_supported();

// The AVX2 check: the same result as find_utf8_error_scalar for every input,
// since the scalar check names whatever fault the vector code finds. Call it
// only when utf8_avx2_supported() is true; on processors other than x86-64 it
// is the scalar check.
[[nodiscard]] std::optional<Utf8Error> find_utf8_error_avx2(std::string_view bytes);

// True when the processor and the operating system run AVX-512's byte
// instructions (AVX512F and AVX512BW, with the ZMM and mask registers saved).
// On processors other than x86-64 it is always false.
bool utf8_avx512_supported();

// The AVX-512 check, with the same result as find_utf8_error_scalar for every
// input. Call it only when utf8_avx512_supported() is true; on processors
// other than x86-64 it is the scalar check.
[[nodiscard]] std::optional<Utf8Error> find_utf8_error_avx512(std::string_view bytes);

}  // namespace tavrel::text::detail
