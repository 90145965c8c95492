// --files0-from: the list of input paths, each ended by a NUL, read from a file
// or standard input, for shard sets whose names do not fit on a command line.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "tavrel/file.h"
#include "tavrel/io_error.h"

namespace tavrel {

// The paths listed in the file at `list` ("-": standard input), in the
// platform's form (UTF-8 names become UTF-16 on Windows). The last path may
// lack its NUL. Fails with the list's read error, or with InvalidInput "The
// list of files holds an empty name (name N)" and, for a list read from
// standard input, "The list of files read from standard input names - (name
// N)", which would be standard input again.
[[nodiscard]] std::expected<std::vector<std::basic_string<PathChar>>, IoError> read_files0(
    const PathChar* list);

}  // namespace tavrel
