// Linux files for the reader: a move-only owner of a descriptor, measured with
// lseek and read with pread, each repeated when a signal interrupts it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "errors/os.h"
#include "tavrel/os_file.h"

namespace tavrel {
namespace {

// Linux moves at most this many bytes in one read call, whatever is asked.
constexpr std::size_t kMaxReadRequest = 0x7ffff000;

class PosixFile final : public RandomAccessFile {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { ::close(fd_); }

  std::expected<std::uint64_t, IoError> measure() override {
    off_t end;
    do {
      end = ::lseek(fd_, 0, SEEK_END);
    } while (end < 0 && errno == EINTR);
    if (end < 0) return std::unexpected(IoError::os(errno));
    return static_cast<std::uint64_t>(end);
  }

  std::expected<std::size_t, IoError> read_at(std::uint64_t offset, std::span<char> out) override {
    const std::size_t size = out.size() < kMaxReadRequest ? out.size() : kMaxReadRequest;
    ssize_t got;
    // EINTR means nothing was read: the same call may simply be made again.
    do {
      got = ::pread(fd_, out.data(), size, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    if (got < 0) return std::unexpected(IoError::os(errno));
    return static_cast<std::size_t>(got);
  }

  void will_need(std::uint64_t offset, std::uint64_t length) override {
    (void)::posix_fadvise(fd_, static_cast<off_t>(offset), static_cast<off_t>(length),
                          POSIX_FADV_WILLNEED);
  }

 private:
  int fd_;
};

}  // namespace

std::expected<std::unique_ptr<RandomAccessFile>, IoError> open_os_file(const char* path) {
  // Opening a FIFO, even without waiting, lets a writer that waits in its own
  // open go on, into a pipe that is closed again at once. So a FIFO is refused
  // by its path, unopened; a path that fails here is left to the open to report.
  struct stat st;
  if (::stat(path, &st) == 0 && S_ISFIFO(st.st_mode)) return std::unexpected(IoError::os(ESPIPE));
  // O_NONBLOCK keeps the open of a FIFO that appeared in between from waiting;
  // O_NOCTTY keeps a terminal from becoming ours.
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::os(errno));
  // The owner closes the descriptor on every return below that fails.
  auto file = std::make_unique<PosixFile>(fd);
  if (fd <= STDERR_FILENO) {
    // A standard stream was closed and the file took its number. Move it above
    // them, so that the stream stays closed and is still missing, rather than
    // a read-only file that its writes go to.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return std::unexpected(IoError::os(errno));
    file = std::make_unique<PosixFile>(moved);  // closes the low descriptor
    fd = moved;
  }
  if (::fstat(fd, &st) != 0) return std::unexpected(IoError::os(errno));
  // A directory can be opened and measured, but it holds no lines.
  if (S_ISDIR(st.st_mode)) return std::unexpected(IoError::os(EISDIR));
  // The path became a FIFO after it was looked at: refused as one.
  if (S_ISFIFO(st.st_mode)) return std::unexpected(IoError::os(ESPIPE));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(IoError::os(errno));
  }
  // Most picks read a block or two at a random place: the kernel should read
  // those, not the pages around them. A long search says where it goes itself.
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  return file;
}

}  // namespace tavrel
