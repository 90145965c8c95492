// The reader's view of a file: measuring and positioned reads behind a small
// interface, so the operating system stays in one file per platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "tavrel/io_error.h"

namespace tavrel {

// A readable, seekable file. Implementations close what they hold when destroyed,
// and make a system call again when a signal interrupted it, so no error they
// return is an interruption. Owns what it reads from, so it is neither copied
// nor assigned.
class RandomAccessFile {
 public:
  RandomAccessFile() = default;
  RandomAccessFile(const RandomAccessFile&) = delete;
  RandomAccessFile& operator=(const RandomAccessFile&) = delete;
  virtual ~RandomAccessFile() = default;

  // The length of the file in bytes: the position of its end, found by moving
  // the file position there.
  virtual std::expected<std::uint64_t, IoError> measure() = 0;

  // One read request for up to `out.size()` bytes starting at `offset`. Returns
  // the number of bytes delivered into the front of `out`, which may be fewer
  // than asked for, and is 0 at or past the end of the file. Leaves the rest of
  // `out` as it was.
  virtual std::expected<std::size_t, IoError> read_at(std::uint64_t offset,
                                                      std::span<char> out) const = 0;
};

// A path in the platform's own form: bytes on Linux, UTF-16 on Windows.
#if defined(_WIN32)
using PathChar = wchar_t;
#else
using PathChar = char;
#endif

// Opens the existing file at `path` read-only, without creating, truncating or
// locking it; other processes may still read, write, rename and delete it.
// Refuses a directory. Never waits for a writer of a FIFO. Small reads that run
// on in one direction are served from read-ahead windows of 64 KiB;
// other reads go to the file as they are.
std::expected<std::unique_ptr<RandomAccessFile>, IoError> open_file(const PathChar* path);

}  // namespace tavrel
