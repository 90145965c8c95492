// The small rules of Linux system calls that every file of ours follows: a call
// a signal interrupted is made again, a descriptor of ours is closed once and
// kept off the standard streams' numbers, and a non-blocking one is waited for.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <memory>
#include <utility>

#include "tavrel/file.h"
#include "tavrel/io_error.h"

namespace tavrel {

// Calls `call`, a system call that returns a negative value and sets errno when
// it fails, until it fails with something other than EINTR or succeeds, and
// returns its last result (errno still holds that call's code). Linux reports
// an interrupted call with EINTR, having done nothing, so the same call is
// simply made again.
template <typename Call>
auto retry_interrupted(Call call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

// An open descriptor of ours, closed when destroyed unless released.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Moves `fd` above the standard streams when it took the number of one that
// was closed, so that the stream stays closed, and missing, rather than a file
// of ours that its reads and writes would go to. Fails with the system's error.
[[nodiscard]] inline std::expected<void, IoError> move_above_standard_streams(Descriptor& fd) {
  if (fd.get() > STDERR_FILENO) return {};
  Descriptor moved(::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  if (moved.get() < 0) return std::unexpected(IoError::os(errno));
  fd = std::move(moved);  // the low descriptor is closed with `moved`
  return {};
}

// Waits until the non-blocking `fd`, which refused a call with EAGAIN, has
// `events` (POLLIN, POLLOUT) ready. A descriptor whose other end has gone
// counts as ready: the next call reports it. Fails with the system's error.
[[nodiscard]] inline std::expected<void, IoError> wait_for(int fd, short events) {
  pollfd watched{fd, events, 0};
  if (retry_interrupted([&] { return ::poll(&watched, 1, -1); }) < 0) {
    return std::unexpected(IoError::os(errno));
  }
  return {};
}

// open_os_file() of `path`, leaving in `st` what fstat said of the file found
// there, which is the one look at the path. With `regular_only`, a file found
// that is not a regular file (a FIFO, a device) is left unopened: the result
// is then null, and `st` says what it is. A directory is refused either way.
[[nodiscard]] std::expected<std::unique_ptr<RandomAccessFile>, IoError> open_os_file_found(
    const char* path, struct stat& st, bool regular_only);

}  // namespace tavrel
