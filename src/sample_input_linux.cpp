// Linux input of tavrel-sample: a FIFO path or a standard input that is not a
// regular file becomes a descriptor read with read(2); a regular file goes
// through open_file(), or, on standard input, through its own descriptor.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "src/errors/interrupted_linux.h"
#include "src/sample_input.h"
#include "src/tavrel/os_file.h"

namespace tavrel {
namespace {

class DescriptorStream final : public ByteStream {
 public:
  DescriptorStream(int fd, bool owned) : fd_(fd), owned_(owned) {
    // A pipe of 1 MiB (where the system allows it) lets the writer run ahead
    // in larger steps, with fewer switches between the two processes.
    (void)::fcntl(fd_, F_SETPIPE_SZ, 1 << 20);
  }
  ~DescriptorStream() override {
    if (owned_) ::close(fd_);
  }

  std::expected<std::size_t, IoError> read(std::span<char> out) override {
    while (true) {
      const ssize_t got = retry_interrupted([&] { return ::read(fd_, out.data(), out.size()); });
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EAGAIN) return std::unexpected(IoError::os(errno));
      // A non-blocking standard input with nothing in it yet: wait for bytes.
      pollfd watched{fd_, POLLIN, 0};
      if (retry_interrupted([&] { return ::poll(&watched, 1, -1); }) < 0) {
        return std::unexpected(IoError::os(errno));
      }
    }
  }

 private:
  int fd_;
  bool owned_;
};

// Opens the FIFO or terminal at `path` for reading (a FIFO waits for a
// writer), and keeps it off the numbers of the standard streams.
std::expected<SampleInput, IoError> open_stream(const char* path) {
  int fd = retry_interrupted([&] { return ::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC); });
  if (fd < 0) return std::unexpected(IoError::os(errno));
  if (fd <= STDERR_FILENO) {
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int code = errno;
    ::close(fd);
    if (moved < 0) return std::unexpected(IoError::os(code));
    fd = moved;
  }
  return SampleInput{nullptr, std::make_unique<DescriptorStream>(fd, true)};
}

}  // namespace

std::expected<SampleInput, IoError> open_sample_input(const char* path) {
  struct stat st;
  if (path == nullptr) {
    if (::fstat(STDIN_FILENO, &st) != 0) return std::unexpected(IoError::os(errno));
    // A regular file is read at offsets as a path is, through its own descriptor.
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
      auto file = open_standard_input();
      if (!file) return std::unexpected(std::move(file.error()));
      return SampleInput{std::move(*file), nullptr};
    }
    return SampleInput{nullptr, std::make_unique<DescriptorStream>(STDIN_FILENO, false)};
  }
  if (::stat(path, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
    return seekable_input(path);
  }
  if (S_ISCHR(st.st_mode)) {
    // A terminal cannot seek: it is read as a stream. Other devices
    // (/dev/null, say) are measured as tavrel measures them.
    const int fd = ::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    const bool terminal = fd >= 0 && ::isatty(fd) == 1;
    if (fd >= 0) ::close(fd);
    if (!terminal) return seekable_input(path);
  }
  return open_stream(path);
}

}  // namespace tavrel
