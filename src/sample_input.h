// What tavrel-sample reads: a file that seeks, or a stream read once (a pipe,
// a FIFO, a terminal), opened from a path or taken from standard input.
// Implemented once per platform (sample_input_linux.cpp, sample_input_windows.cpp).
#pragma once

#include <expected>
#include <memory>

#include "tavrel/file.h"
#include "tavrel/io_error.h"
#include "tavrel/sample.h"

namespace tavrel {

// Exactly one of the two is set.
struct SampleInput {
  std::unique_ptr<RandomAccessFile> file;
  std::unique_ptr<ByteStream> stream;
};

// Opens `path`, or standard input when it is null. A regular file is a file
// that seeks, opened as open_file() opens it, or as standard input through
// its own descriptor (read at offsets, so its position is ignored); a
// FIFO is opened (waiting for a writer, since reading it is what was asked)
// and is a stream, as is a terminal or a pipe on standard input. Fails with
// the errors open_file() gives for the path (no such file, a directory...).
[[nodiscard]] std::expected<SampleInput, IoError> open_sample_input(const PathChar* path);

// The file at `path` opened by open_file(), as an input that seeks.
[[nodiscard]] inline std::expected<SampleInput, IoError> seekable_input(const PathChar* path) {
  auto file = open_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  return SampleInput{std::move(*file), nullptr};
}

}  // namespace tavrel
