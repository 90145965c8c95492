// The entry's standard streams: one line written whole, with a missing stream
// told apart from one that refuses the write. Implemented once per platform.
#pragma once

#include <expected>
#include <string_view>

#include "tavrel/io_error.h"

namespace tavrel {

enum class Stream { kOutput, kError };

// How a write_line() that did not fail ended.
enum class Written {
  kWritten,       // the text and its LF went out whole
  kNoSuchStream,  // the process has no such stream; nothing was written
};

// Writes `text` and one LF (or `end`, where given) to `stream`, continuing partial writes, retrying
// interrupted ones and waiting while a non-blocking stream is full. Returns
// kNoSuchStream, writing nothing, when the process has no such stream (on
// Linux a descriptor that is not open; on Windows no handle, or one that is
// invalid). A stream that is there but refuses the write (opened for reading,
// a directory, a full device, a pipe without a reader) is a failure, returned.
[[nodiscard]] std::expected<Written, IoError> write_line(Stream stream, std::string_view text,
                                                         char end = '\n');

// Writes `line` and an LF on standard error without allocating memory, as far
// as the stream takes it: the last word of a command that has no memory left.
// Never fails.
void write_error_without_memory(std::string_view line) noexcept;

}  // namespace tavrel
