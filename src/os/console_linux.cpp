// Linux's standard streams for the entry: descriptors 1 and 2, written with
// writev so that a line and its LF leave in one call where they fit.
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "src/cli/console.h"
#include "src/errors/messages.h"
#include "src/os/posix_io.h"

namespace tavrel {
namespace {

// Whether `fd` is an open descriptor. A write fails with EBADF on a closed one,
// but also on one opened for reading only, a directory or an O_PATH descriptor.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) >= 0 || errno != EBADF; }

}  // namespace

std::expected<Written, IoError> write_line(Stream stream, std::string_view text, char end) {
  const int fd = stream == Stream::kOutput ? STDOUT_FILENO : STDERR_FILENO;
  iovec parts[2] = {
      {const_cast<char*>(text.data()), text.size()},
      {&end, 1},
  };
  int first = 0;  // the first part not yet fully written
  bool wrote_any = false;
  while (first < 2) {
    // writev moves at most SSIZE_MAX bytes; a longer first part goes in pieces.
    iovec capped[2] = {parts[0], parts[1]};
    if (capped[first].iov_len > SSIZE_MAX / 2) capped[first].iov_len = SSIZE_MAX / 2;
    const ssize_t n = retry_interrupted([&] { return ::writev(fd, capped + first, 2 - first); });
    if (n < 0) {
      const int code = errno;
      // EAGAIN (EWOULDBLOCK is the same code): a non-blocking stream is full.
      if (code == EAGAIN) {
        if (auto ready = wait_for(fd, POLLOUT); !ready)
          return std::unexpected(std::move(ready.error()));
        continue;
      }
      if (code == EBADF && !wrote_any && !is_open(fd)) return Written::kNoSuchStream;
      return std::unexpected(IoError::os(code));
    }
    if (n == 0) return std::unexpected(stream_took_nothing());
    wrote_any = true;
    auto left = static_cast<std::size_t>(n);
    while (first < 2 && left >= parts[first].iov_len) {
      left -= parts[first].iov_len;
      parts[first].iov_len = 0;
      ++first;
    }
    if (first < 2) {
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
      parts[first].iov_len -= left;
    }
  }
  return Written::kWritten;
}

void write_error_without_memory(std::string_view line) noexcept {
  static constexpr char kLineFeed = '\n';
  iovec parts[2] = {{const_cast<char*>(line.data()), line.size()},
                    {const_cast<char*>(&kLineFeed), 1}};
  // The line is short: one write takes it, or the stream takes nothing more.
  (void)retry_interrupted([&] { return ::writev(STDERR_FILENO, parts, 2); });
}

}  // namespace tavrel
