// Writing a small file whole or not at all, for the index tavrel-sample may
// leave beside a compressed file: one file per platform implements this.
#pragma once

#include <expected>
#include <string_view>

#include "tavrel/file.h"
#include "tavrel/io_error.h"

namespace tavrel {

// Writes `bytes` to a new file beside `path` and renames it to `path`,
// replacing a file there, so that a reader of `path` sees the old file or
// the whole new one, never a part. The new file is flushed to the device
// before the rename. On failure nothing is left behind and `path` is as it
// was. Fails with the system's error.
[[nodiscard]] std::expected<void, IoError> write_file_atomically(const PathChar* path,
                                                                 std::string_view bytes);

}  // namespace tavrel
