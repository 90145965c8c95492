// The entry's standard streams: one line written whole, with a missing stream
// told apart from a failed write. Implemented once per platform.
#pragma once

#include <expected>
#include <string_view>

#include "tavrel/io_error.h"

namespace tavrel {

enum class Stream { kOutput, kError };

// Writes `text` and one LF to `stream`, continuing partial writes and retrying
// interrupted ones. Returns true once all is written and false, writing nothing,
// when the process has no such stream (on Linux a closed descriptor; on Windows
// no handle, or one that is invalid). Any other failure is returned.
std::expected<bool, IoError> write_line(Stream stream, std::string_view text);

}  // namespace tavrel
