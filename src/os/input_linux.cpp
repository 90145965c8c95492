// Linux inputs: what a path or standard input is decides how it is read. A
// regular file goes through open_file() (standard input through its own descriptor);
// a FIFO, a terminal, a pipe or a file of /proc is read once, from its start.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>

#include "src/os/posix_io.h"
#include "src/tavrel/os_file.h"
#include "src/tavrel/read_ahead.h"

namespace tavrel {
namespace {

class DescriptorStream final : public ByteStream {
 public:
  // Reads `fd`, and closes it when destroyed if it is `owned`.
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
      if (auto ready = wait_for(fd_, POLLIN); !ready)
        return std::unexpected(std::move(ready.error()));
    }
  }

 private:
  int fd_;
  bool owned_;
};

std::expected<Input, IoError> stream_of(int fd, bool owned) {
  auto stream = std::unique_ptr<ByteStream>(new (std::nothrow) DescriptorStream(fd, owned));
  if (!stream) {
    if (owned) ::close(fd);
    return std::unexpected(IoError::os(out_of_memory_code()));
  }
  return stream;
}

std::expected<Input, IoError> seekable(
    std::expected<std::unique_ptr<RandomAccessFile>, IoError> file) {
  if (!file) return std::unexpected(std::move(file.error()));
  return std::move(*file);
}

// Opens the FIFO or terminal at `path` for reading (a FIFO waits for a
// writer), and keeps it off the numbers of the standard streams.
std::expected<Input, IoError> open_stream(const char* path) {
  Descriptor fd(retry_interrupted([&] { return ::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC); }));
  if (fd.get() < 0) return std::unexpected(IoError::os(errno));
  if (auto moved = move_above_standard_streams(fd); !moved) {
    return std::unexpected(std::move(moved.error()));
  }
  return stream_of(fd.release(), true);
}

// Whether the character device at `path` is a terminal, which cannot seek.
bool is_terminal(const char* path) {
  const Descriptor fd(::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  return fd.get() >= 0 && ::isatty(fd.get()) == 1;
}

// The input a file that seeks opens to, which look_up_input() opens and
// measures where stat does not say its length (a device).
std::expected<InputInfo, IoError> measured(const char* path) {
  auto file = path != nullptr ? open_file(path) : open_standard_input();
  if (!file) return std::unexpected(std::move(file.error()));
  auto length = (*file)->measure();
  if (!length) return std::unexpected(std::move(length.error()));
  return InputInfo{.stream = false, .length = *length, .identity = (*file)->identity()};
}

// A regular file whose length stat does not tell: the files of /proc have an
// st_size of 0 (and lseek to their end fails, or says 0) yet hold bytes. It is
// read once from its start to where its reads end, as a pipe is.
class UnmeasuredFile final : public ByteStream {
 public:
  explicit UnmeasuredFile(std::unique_ptr<RandomAccessFile> file) : file_(std::move(file)) {}

  std::expected<std::size_t, IoError> read(std::span<char> out) override {
    auto got = file_->read_at(at_, out);
    if (got) at_ += *got;
    return got;
  }

 private:
  std::unique_ptr<RandomAccessFile> file_;
  std::uint64_t at_ = 0;
};

// `file`, a regular file of st_size 0: a file of no bytes, as it says, when a
// read there gives none, and a stream when it gives a byte all the same.
std::expected<Input, IoError> unmeasured(
    std::expected<std::unique_ptr<RandomAccessFile>, IoError> file) {
  if (!file) return std::unexpected(std::move(file.error()));
  char first = 0;
  auto got = (*file)->read_at(0, {&first, 1});
  if (!got) return std::unexpected(std::move(got.error()));
  if (*got == 0) return std::move(*file);
  std::unique_ptr<ByteStream> stream(new (std::nothrow) UnmeasuredFile(std::move(*file)));
  if (!stream) return std::unexpected(IoError::os(out_of_memory_code()));
  return stream;
}

InputInfo regular(const struct stat& st) {
  return {.stream = false,
          .length = static_cast<std::uint64_t>(st.st_size),
          .identity = FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                                   static_cast<std::uint64_t>(st.st_ino)}};
}

// look_up_input() of the regular file `st` at `path` (standard input when
// null): one of st_size 0 is read as a stream when it holds bytes.
std::expected<InputInfo, IoError> regular_at(const char* path, const struct stat& st) {
  if (st.st_size != 0) return regular(st);
  auto input = unmeasured(path != nullptr ? open_file(path) : open_standard_input());
  if (!input) return std::unexpected(std::move(input.error()));
  if (std::holds_alternative<std::unique_ptr<ByteStream>>(*input)) {
    return InputInfo{.stream = true, .length = 0, .identity = std::nullopt};
  }
  return regular(st);
}

}  // namespace

std::expected<InputInfo, IoError> look_up_input(const char* path) {
  struct stat st;
  if (path == nullptr) {
    if (::fstat(STDIN_FILENO, &st) != 0) return std::unexpected(IoError::os(errno));
    if (S_ISREG(st.st_mode)) return regular_at(nullptr, st);
    if (S_ISBLK(st.st_mode)) return measured(nullptr);
    return InputInfo{.stream = true, .length = 0, .identity = std::nullopt};
  }
  if (::stat(path, &st) != 0) return std::unexpected(IoError::os(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(IoError::os(EISDIR));
  if (S_ISREG(st.st_mode)) return regular_at(path, st);
  if (S_ISFIFO(st.st_mode) || (S_ISCHR(st.st_mode) && is_terminal(path))) {
    return InputInfo{.stream = true, .length = 0, .identity = std::nullopt};
  }
  return measured(path);
}

std::expected<Input, IoError> open_input(const char* path) {
  struct stat st;
  if (path == nullptr) {
    if (::fstat(STDIN_FILENO, &st) != 0) return std::unexpected(IoError::os(errno));
    if (S_ISREG(st.st_mode) && st.st_size == 0) return unmeasured(open_standard_input());
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return seekable(open_standard_input());
    return stream_of(STDIN_FILENO, false);
  }
  // A regular file is looked at and opened in one step, as open_file() opens
  // it (its fstat the one look at the path); what is not one is left
  // unopened, and taken by what it is.
  auto file = open_os_file_found(path, st, true);
  if (!file) return std::unexpected(std::move(file.error()));
  if (*file) {
    auto layered = make_file<ReadAheadFile>(std::move(*file));
    return st.st_size == 0 ? unmeasured(std::move(layered)) : seekable(std::move(layered));
  }
  if (S_ISFIFO(st.st_mode) || (S_ISCHR(st.st_mode) && is_terminal(path))) {
    return open_stream(path);
  }
  // Other devices (/dev/null, say) are measured as tavrel measures them.
  return seekable(open_file(path));
}

std::expected<std::optional<OpenedInput>, IoError> look_up_and_open_file(const char* path) {
  struct stat st;
  auto file = open_os_file_found(path, st, true);
  if (!file) return std::unexpected(std::move(file.error()));
  // A regular file that says it has no bytes may be a kernel's (a file of
  // /proc), which look_up_input() tells apart.
  if (*file && st.st_size > 0) {
    auto layered = make_file<ReadAheadFile>(std::move(*file));
    if (!layered) return std::unexpected(std::move(layered.error()));
    return OpenedInput{.info = regular(st), .file = std::move(*layered)};
  }
  if (S_ISFIFO(st.st_mode)) {
    return OpenedInput{.info = {.stream = true, .length = 0, .identity = std::nullopt},
                       .file = nullptr};
  }
  return std::nullopt;
}

std::size_t look_up_threads(std::size_t files) {
  // A thread pays for its start (tens of microseconds) over about 32 files.
  // Past 5 the threads wait for the lock of the table of descriptors that
  // their opens and closes share: over 1025 files 7 took as long as 5, with
  // half again the processor time.
  static constexpr std::size_t kFilesEach = 32;
  static constexpr std::size_t kMostThreads = 5;
  if (files <= kFilesEach) return 0;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
  const auto processors = static_cast<std::size_t>(CPU_COUNT(&allowed));
  // On two processors one thread beside the caller's took as long as the
  // caller alone, for more processor time.
  const std::size_t threads =
      std::min({processors > 0 ? processors - 1 : 0, kMostThreads, files / kFilesEach});
  return threads >= 2 ? threads : 0;
}

namespace {

// How many descriptors the process has open, from /proc/self/fd (not counting
// the one that reads it); none where it cannot be read but for EMFILE, which
// says that all are taken.
std::optional<std::size_t> descriptors_open() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) {
    if (errno == EMFILE || errno == ENFILE) return std::numeric_limits<std::size_t>::max();
    return std::nullopt;
  }
  std::size_t open = 0;
  while (const struct dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++open;
  }
  ::closedir(dir);
  return open > 0 ? open - 1 : 0;
}

}  // namespace

bool make_room_for_descriptors(std::size_t count) {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < count) return false;
  if (count == 0) return true;
  // The `count` besides those the process has open already (a caller's, or
  // inherited): files found ahead must leave the look-ups in turn the room
  // they would have had, for the indexes beside the files they open.
  if (limit.rlim_cur != RLIM_INFINITY) {
    const std::optional<std::size_t> open = descriptors_open();
    if (open && *open > limit.rlim_cur - count) return false;
  }
  const auto highest = static_cast<int>(
      std::min<std::uint64_t>({count - 1, limit.rlim_cur - 1, std::numeric_limits<int>::max()}));
  // The table grows to hold the lowest free descriptor at or above `highest`,
  // a copy of whichever standard stream is open.
  for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
    if (const int fd = ::fcntl(stream, F_DUPFD_CLOEXEC, highest); fd >= 0) {
      ::close(fd);
      break;
    }
  }
  return true;
}

std::expected<OpenedInput, IoError> look_up_and_open(const char* path) {
  if (path != nullptr) {
    auto found = look_up_and_open_file(path);
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found) return std::move(**found);
  }
  // Standard input, devices and files of no bytes, as each step alone finds them.
  auto seen = look_up_input(path);
  if (!seen) return std::unexpected(std::move(seen.error()));
  if (seen->stream) return OpenedInput{.info = *seen, .file = nullptr};
  auto file = open_looked_up(path, *seen);
  if (!file) return std::unexpected(std::move(file.error()));
  return OpenedInput{.info = *seen, .file = std::move(*file)};
}

}  // namespace tavrel
