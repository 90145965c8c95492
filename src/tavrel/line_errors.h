// The errors the reader makes itself: an empty file, and those about one line,
// named by its offsets. Shared by Tavrel and the stream sampler, which checks
// the lines it holds as the reader checks the line it reads.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "src/text/utf8.h"
#include "tavrel/io_error.h"

namespace tavrel {

// UnexpectedEof "Empty file": a file or stream of 0 bytes, which holds no line.
[[nodiscard]] IoError empty_file();

// Other "The line starting at byte: S and ending at byte: E is too long to hold
// in memory (E - S bytes)".
[[nodiscard]] IoError line_too_long(std::uint64_t start, std::uint64_t end);

// Other "The line ... is not valid UTF-8. Conversion error: ..." for `bad`, the
// first ill-formed sequence of the line [start, end).
[[nodiscard]] IoError line_not_utf8(std::uint64_t start, std::uint64_t end,
                                    const text::Utf8Error& bad);

// Checks `text`, the content of the line [start, end), as read_line() checks
// the line it reads: its error is line_not_utf8().
[[nodiscard]] inline std::expected<void, IoError> check_line_text(std::uint64_t start,
                                                                  std::uint64_t end,
                                                                  std::string_view text) {
  if (auto bad = text::find_utf8_error(text))
    return std::unexpected(line_not_utf8(start, end, *bad));
  return {};
}

}  // namespace tavrel
