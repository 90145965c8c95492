// Linux's standard streams for the entry: descriptors 1 and 2, written with
// writev so that a line and its LF leave in one call where they fit.
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "console.h"

namespace tavrel {

std::expected<bool, IoError> write_line(Stream stream, std::string_view text) {
  const int fd = stream == Stream::kOutput ? STDOUT_FILENO : STDERR_FILENO;
  static constexpr char kLineFeed = '\n';
  iovec parts[2] = {
      {const_cast<char*>(text.data()), text.size()},
      {const_cast<char*>(&kLineFeed), 1},
  };
  int first = 0;  // the first part not yet fully written
  bool wrote_any = false;
  while (first < 2) {
    // writev moves at most SSIZE_MAX bytes; a longer first part goes in pieces.
    iovec capped[2] = {parts[0], parts[1]};
    if (capped[first].iov_len > SSIZE_MAX / 2) capped[first].iov_len = SSIZE_MAX / 2;
    const ssize_t n = ::writev(fd, capped + first, 2 - first);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EBADF && !wrote_any) return false;  // no such stream: drop the line
      return std::unexpected(IoError::os(errno));
    }
    if (n == 0) {
      return std::unexpected(
          IoError::custom(ErrorKind::WriteZero, "The stream accepted no more bytes"));
    }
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
  return true;
}

}  // namespace tavrel
