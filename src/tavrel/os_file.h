// The platform's own files, opened without any buffering of ours: one file per
// platform (file_linux.cpp, file_windows.cpp) implements this.
#pragma once

#include <expected>
#include <memory>

#include "tavrel/file.h"

namespace tavrel {

// Opens the existing file at `path` as open_file() promises, and returns the
// platform's file itself: each read_at() is one read call of the system.
std::expected<std::unique_ptr<RandomAccessFile>, IoError> open_os_file(const PathChar* path);

}  // namespace tavrel
