// Linux: the new file made with O_EXCL beside the path, written in full,
// fsync'ed, and renamed over the path.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "src/compress/write_file.h"
#include "src/os/posix_io.h"

namespace tavrel {

// Writes the bytes to a temporary sibling, flushes and closes it, then renames it over the path,
// so that a failure before the rename leaves the old file as it was.
std::expected<void, IoError> write_file_atomically(const char* path, std::string_view bytes) {
  const std::string temporary = std::string(path) + ".tmp." + std::to_string(::getpid());
  const int fd = retry_interrupted([&] {
    return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
  });
  if (fd < 0) return std::unexpected(IoError::os(errno));
  // Takes the code by value, so errno is read before close and unlink can change it.
  auto fail = [&](int code) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(IoError::os(code));
  };
  while (!bytes.empty()) {
    const ssize_t wrote =
        retry_interrupted([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (wrote < 0) return fail(errno);
    // A write may take only part: if 4 of 10 bytes go, the next pass offers the other 6.
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  if (::fsync(fd) != 0) return fail(errno);
  // Not through fail, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(IoError::os(code));
  }
  if (::rename(temporary.c_str(), path) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(IoError::os(code));
  }
  return {};
}

}  // namespace tavrel
