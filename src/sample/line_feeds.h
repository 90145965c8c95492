// Passing over lines in bulk: the LFs of a block counted up to a number, 64
// bytes at a time where the processor runs AVX2, for the lines a pass knows
// no slot takes.
#pragma once

#include <cstdint>

namespace tavrel {

struct PassedLines {
  const char* after;    // the byte after the last LF passed, or the start if none
  std::uint64_t lines;  // the LFs passed
};

// The first `most` LFs of [begin, end), or all of them where there are fewer;
// with `lf`, the bytes equal to it in their place (the lines' terminator).
[[nodiscard]] PassedLines pass_line_feeds(const char* begin, const char* end, std::uint64_t most,
                                          char lf = '\n');

}  // namespace tavrel
