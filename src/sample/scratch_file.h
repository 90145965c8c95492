// The temporary files a shuffle spills its lines to: made in a directory with
// no name that outlives the process (none at all where the file system
// allows it), appended to and read back at offsets. One file per platform
// implements this, beside the index files' writer.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "tavrel/file.h"
#include "tavrel/io_error.h"

namespace tavrel {

// A file for this process alone, gone when it is dropped and when the process
// ends in any way. On Linux it is made with O_TMPFILE, which gives it no name;
// where the file system has no such files it is made under a random name that
// is removed right after the open, a signal that ends the process (SIGINT,
// SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ) removing it in between. On Windows it is
// made with FILE_FLAG_DELETE_ON_CLOSE, which the system deletes when its
// handle closes, at the latest when the process ends. Errors are the system's,
// bare: the caller names the directory. Move-only.
class ScratchFile {
 public:
  // A new file in `directory`, or in default_scratch_directory() when null.
  [[nodiscard]] static std::expected<ScratchFile, IoError> create(const PathChar* directory);

  ScratchFile(ScratchFile&& other) noexcept
      : handle_(std::exchange(other.handle_, kClosed)), size_(std::exchange(other.size_, 0)) {}
  ScratchFile& operator=(ScratchFile&& other) noexcept {
    std::swap(handle_, other.handle_);
    std::swap(size_, other.size_);
    return *this;
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile();

  // Writes all of `bytes` at the end.
  [[nodiscard]] std::expected<void, IoError> append(std::string_view bytes);

  // Reads up to out.size() bytes from `offset`: fewer only at the end.
  [[nodiscard]] std::expected<std::size_t, IoError> read_at(std::uint64_t offset,
                                                            std::span<char> out);

  // The bytes appended so far.
  std::uint64_t size() const { return size_; }

 private:
  explicit ScratchFile(std::intptr_t handle) : handle_(handle) {}

  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle_ = kClosed;  // the descriptor or handle, or kClosed
  std::uint64_t size_ = 0;
};

// Where scratch files go when no directory is named: on Linux $TMPDIR when it
// is set and not empty, else /tmp; on Windows the directory GetTempPathW
// names (from TMP, TEMP or USERPROFILE).
[[nodiscard]] std::basic_string<PathChar> default_scratch_directory();

}  // namespace tavrel
