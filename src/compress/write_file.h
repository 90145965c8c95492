// The files tavrel-sample may leave beside a compressed file (its indexes):
// written whole or not at all, and their modification times compared with the
// file's. One file per platform implements this.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "tavrel/file.h"
#include "tavrel/io_error.h"

namespace tavrel {

// A new file that takes the place of `path` only when it is committed whole:
// its bytes go to a temporary file beside `path` whose name cannot be another
// run's (on Linux a file with no name at all where the file system allows
// it), which commit() flushes to the device and puts at `path`, replacing a
// file there, so that a reader of `path` sees the old file or the whole new
// one, never a part. Dropped without a commit (or after a failed one), it
// leaves nothing behind, nor when a signal that ends the process (SIGINT,
// SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ; Ctrl+C on Windows) comes while its
// temporary file has a name. Move-only.
//
// Its errors name it: index_not_written() with `what` ("line index") and
// the path, and the system's text for what failed.
class AtomicFile {
 public:
  // The temporary file for `path`, made new.
  [[nodiscard]] static std::expected<AtomicFile, IoError> create(const PathChar* path,
                                                                 std::string_view what = "index");

  AtomicFile(AtomicFile&& other) noexcept
      : handle_(std::exchange(other.handle_, kClosed)),
        path_(std::move(other.path_)),
        temporary_(std::exchange(other.temporary_, {})),
        what_(other.what_),
        slot_(std::exchange(other.slot_, -1)) {}
  AtomicFile& operator=(AtomicFile&&) = delete;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // Writes all of `bytes` at `offset` of the new file (a gap before it reads
  // as zeros).
  [[nodiscard]] std::expected<void, IoError> write_at(std::uint64_t offset, std::string_view bytes);

  // Flushes the bytes written so far to the device, leaving the file open
  // and not yet at its path: a caller that commits several files together
  // flushes them all first, so that a failure to flush one comes before any
  // is in place, and the commits that follow rarely fail.
  [[nodiscard]] std::expected<void, IoError> flush();

  // Flushes the new file, closes it and puts it at the path (on Linux, then
  // flushes the directory that holds it). Where it fails, `path` is as it
  // was, but for a failed flush of the directory, after the file is in place.
  [[nodiscard]] std::expected<void, IoError> commit();

 private:
  AtomicFile(std::intptr_t handle, std::basic_string<PathChar> path,
             std::basic_string<PathChar> temporary, std::string_view what, int slot)
      : handle_(handle),
        path_(std::move(path)),
        temporary_(std::move(temporary)),
        what_(what),
        slot_(slot) {}

  // The error of the system's `code`, naming the file.
  [[nodiscard]] IoError failed(std::int32_t code) const;

  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle_;  // the descriptor or handle of the temporary file, or kClosed
  std::basic_string<PathChar> path_;
  std::basic_string<PathChar> temporary_;  // its name, empty while it has none
  std::string_view what_;                  // what it is, in its errors (a literal)
  int slot_;  // where its name is kept for the signals' cleaning, or -1
};

// Writes `bytes` as the whole new content of `path`, as AtomicFile does.
[[nodiscard]] inline std::expected<void, IoError> write_file_atomically(
    const PathChar* path, std::string_view bytes, std::string_view what = "index") {
  auto file = AtomicFile::create(path, what);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto wrote = file->write_at(0, bytes); !wrote) return wrote;
  return file->commit();
}

// When the file at `path` was last modified, in the system's own units (on
// Linux nanoseconds, on Windows 100 nanoseconds, since its epoch): only for
// comparing two files' times. Fails with the system's error.
[[nodiscard]] std::expected<std::int64_t, IoError> modified_time(const PathChar* path);

}  // namespace tavrel
