// Linux: the new file made with O_EXCL beside the path, written with pwrite,
// fsync'ed and renamed over the path; modification times from stat.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "src/compress/write_file.h"
#include "src/os/posix_io.h"

namespace tavrel {

std::expected<AtomicFile, IoError> AtomicFile::create(const char* path) {
  std::string temporary = std::string(path) + ".tmp." + std::to_string(::getpid());
  const int fd = retry_interrupted([&] {
    return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
  });
  if (fd < 0) return std::unexpected(IoError::os(errno));
  return AtomicFile(fd, path, std::move(temporary));
}

AtomicFile::~AtomicFile() {
  if (handle_ == kClosed) return;
  ::close(static_cast<int>(handle_));
  ::unlink(temporary_.c_str());
}

std::expected<void, IoError> AtomicFile::write_at(std::uint64_t offset, std::string_view bytes) {
  const int fd = static_cast<int>(handle_);
  while (!bytes.empty()) {
    const ssize_t wrote = retry_interrupted(
        [&] { return ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)); });
    if (wrote < 0) return std::unexpected(IoError::os(errno));
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
    offset += static_cast<std::uint64_t>(wrote);
  }
  return {};
}

std::expected<void, IoError> AtomicFile::commit() {
  const int fd = static_cast<int>(std::exchange(handle_, kClosed));
  int code = 0;
  if (::fsync(fd) != 0) code = errno;
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code == 0 && ::rename(temporary_.c_str(), path_.c_str()) != 0) code = errno;
  if (code == 0) return {};
  ::unlink(temporary_.c_str());
  return std::unexpected(IoError::os(code));
}

std::expected<std::int64_t, IoError> modified_time(const char* path) {
  struct stat status {};
  if (::stat(path, &status) != 0) return std::unexpected(IoError::os(errno));
  return std::int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec;
}

}  // namespace tavrel
