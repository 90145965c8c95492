// Linux: the new file made with O_TMPFILE in the path's directory and linked at
// the path (or made under a random name, removed by a signal handler while it
// exists), written with pwrite, fsync'ed and put in place with its directory
// fsync'ed; modification times from stat; scratch files made the same way,
// never linked (or unlinked right after the open).
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <span>
#include <string>
#include <utility>

#include "src/compress/write_file.h"
#include "src/errors/messages.h"
#include "src/errors/path_name.h"
#include "src/os/posix_io.h"
#include "src/sample/scratch_file.h"
#include "src/tavrel/random.h"

namespace tavrel {
namespace {

// The signals whose default action ends the process and that a user, a
// terminal, a closed pipe or a file size limit may send while an index is
// written.
constexpr std::array<int, 5> kEndingSignals = {SIGHUP, SIGINT, SIGPIPE, SIGTERM, SIGXFSZ};

// The names of the temporary files that exist now, for the signal handler to
// remove: a few slots of fixed buffers, each taken by one file, which the
// handler reads without a lock.
constexpr std::size_t kSlots = 8;
char slot_paths[kSlots][PATH_MAX];
std::atomic<bool> slot_used[kSlots];
static_assert(std::atomic<bool>::is_always_lock_free, "the handler reads the slots");

// The handlers, installed while a slot is taken, and the actions they replaced.
std::mutex handlers_mutex;
std::size_t slots_taken = 0;
struct sigaction replaced[kEndingSignals.size()];
bool installed[kEndingSignals.size()] = {};

// Removes every temporary file named in a slot, puts back the action the
// signal had before and raises it again, so that the process ends as the
// signal would have ended it (or its own handler runs). Calls only functions
// that are safe in a handler.
extern "C" void remove_temporaries(int signal) {
  const int saved = errno;
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (slot_used[i].load(std::memory_order_acquire)) ::unlink(slot_paths[i]);
  }
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    if (kEndingSignals[i] == signal) ::sigaction(signal, &replaced[i], nullptr);
  }
  errno = saved;
  // Blocked while this handler runs: delivered, with the old action, once it
  // returns (raise() of a blocked signal leaves errno alone).
  ::raise(signal);
}

// The ending signals blocked in this thread while it lives, so that a file is
// never made or renamed without its slot, nor a slot kept for a name that is gone.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    ::sigemptyset(&set);
    for (const int signal : kEndingSignals) ::sigaddset(&set, signal);
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// Keeps `path` for the handler, installing it with the first slot taken; a
// signal that was ignored stays ignored. Returns the slot, or -1 where every
// slot is taken or the path is too long for one (the file then goes without).
int keep_for_signals(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  const std::scoped_lock lock(handlers_mutex);
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (slot_used[i].load(std::memory_order_relaxed)) continue;
    std::memcpy(slot_paths[i], path.c_str(), path.size() + 1);
    slot_used[i].store(true, std::memory_order_release);
    if (slots_taken++ == 0) {
      for (std::size_t s = 0; s < kEndingSignals.size(); ++s) {
        struct sigaction handler {};
        handler.sa_handler = remove_temporaries;
        ::sigfillset(&handler.sa_mask);
        installed[s] = ::sigaction(kEndingSignals[s], nullptr, &replaced[s]) == 0 &&
                       replaced[s].sa_handler != SIG_IGN &&
                       ::sigaction(kEndingSignals[s], &handler, nullptr) == 0;
      }
    }
    return static_cast<int>(i);
  }
  return -1;
}

// Frees `slot`, putting back the signals' old actions with the last one.
void forget_for_signals(int slot) {
  if (slot < 0) return;
  const std::scoped_lock lock(handlers_mutex);
  slot_used[slot].store(false, std::memory_order_release);
  if (--slots_taken > 0) return;
  for (std::size_t s = 0; s < kEndingSignals.size(); ++s) {
    if (installed[s]) ::sigaction(kEndingSignals[s], &replaced[s], nullptr);
    installed[s] = false;
  }
}

// The directory that holds `path`.
std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A name beside `path` that no other run picks: `path`.tmp. and 16 hex digits
// of the secure source, mixed with the clock and a count of the names made,
// so that each try gets another name even where the source fails or repeats.
std::string random_name(const std::string& path) {
  std::uint64_t bits = 0;
  (void)secure_random_bytes(std::as_writable_bytes(std::span(&bits, 1)));
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  static std::atomic<std::uint64_t> made{0};
  bits ^= (std::uint64_t(now.tv_sec) * 1'000'000'000 + std::uint64_t(now.tv_nsec)) ^
          (std::uint64_t(::getpid()) << 40) ^ (++made * 0x9E3779B97F4A7C15);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string name = path + ".tmp.";
  for (int shift = 60; shift >= 0; shift -= 4) name += kDigits[(bits >> shift) & 0xF];
  return name;
}

// How many random names are tried before the last one's error is the error.
constexpr int kNameTries = 16;

// Whether `code`, from an open with O_TMPFILE, says only that the kernel or the
// file system has no files without names.
bool no_unnamed_files(int code) { return code == EOPNOTSUPP || code == EISDIR || code == EINVAL; }

// The path by which a file with no name can be linked: its descriptor in /proc.
std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Flushes the directory that holds `path`, so that the name just made there
// lasts. A directory that cannot be opened for it, or whose file system does
// not flush directories, is left as it is; fails with the system's error code
// otherwise (0 for success).
int flush_directory(const std::string& path) {
  const int fd = retry_interrupted(
      [&] { return ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return 0;
  int code = 0;
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) code = errno;
  ::close(fd);
  return code;
}

// `fd` kept off the standard streams' numbers, or -1 with errno set.
int above_standard_streams(int fd) {
  Descriptor held(fd);
  if (!move_above_standard_streams(held)) return -1;
  return held.release();
}

}  // namespace

IoError AtomicFile::failed(std::int32_t code) const {
  return index_not_written(what_, path_name(path_.c_str()), IoError::os(code));
}

std::expected<AtomicFile, IoError> AtomicFile::create(const char* path, std::string_view what) {
  const std::string target(path);
  const int unnamed = retry_interrupted(
      [&] { return ::open(directory_of(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644); });
  if (unnamed >= 0) {
    const int fd = above_standard_streams(unnamed);
    if (fd < 0)
      return std::unexpected(index_not_written(what, path_name(path), IoError::os(errno)));
    // Linked at the commit through /proc: without it, a named file instead.
    if (::access(descriptor_path(fd).c_str(), F_OK) == 0) {
      return AtomicFile(fd, target, std::string(), what, -1);
    }
    ::close(fd);
  } else if (!no_unnamed_files(errno)) {
    return std::unexpected(index_not_written(what, path_name(path), IoError::os(errno)));
  }
  int code = EEXIST;
  for (int tries = 0; tries < kNameTries && code == EEXIST; ++tries) {
    std::string temporary = random_name(target);
    const SignalsHeld held;
    const int slot = keep_for_signals(temporary);
    const int made = retry_interrupted([&] {
      return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
    });
    if (made >= 0) {
      const int fd = above_standard_streams(made);
      if (fd >= 0) return AtomicFile(fd, target, std::move(temporary), what, slot);
      code = errno;
      ::unlink(temporary.c_str());
    } else {
      code = errno;
    }
    forget_for_signals(slot);
  }
  return std::unexpected(index_not_written(what, path_name(path), IoError::os(code)));
}

AtomicFile::~AtomicFile() {
  if (handle_ != kClosed) ::close(static_cast<int>(handle_));
  if (!temporary_.empty()) {
    const SignalsHeld held;
    ::unlink(temporary_.c_str());
    forget_for_signals(slot_);
  }
}

std::expected<void, IoError> AtomicFile::write_at(std::uint64_t offset, std::string_view bytes) {
  const int fd = static_cast<int>(handle_);
  while (!bytes.empty()) {
    const ssize_t wrote = retry_interrupted(
        [&] { return ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)); });
    if (wrote < 0) return std::unexpected(failed(errno));
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
    offset += static_cast<std::uint64_t>(wrote);
  }
  return {};
}

std::expected<void, IoError> AtomicFile::flush() {
  if (::fsync(static_cast<int>(handle_)) != 0) return std::unexpected(failed(errno));
  return {};
}

std::expected<void, IoError> AtomicFile::commit() {
  const int fd = static_cast<int>(std::exchange(handle_, kClosed));
  int code = 0;
  if (::fsync(fd) != 0) code = errno;
  if (code == 0 && temporary_.empty()) {
    // A file without a name: linked at the path where none is there, else
    // linked under a random name and renamed over the file there.
    const std::string by_descriptor = descriptor_path(fd);
    if (::linkat(AT_FDCWD, by_descriptor.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) !=
        0) {
      code = errno;
      for (int tries = 0; tries < kNameTries && code == EEXIST; ++tries) {
        const SignalsHeld held;
        std::string temporary = random_name(path_);
        const int slot = keep_for_signals(temporary);
        code = 0;
        if (::linkat(AT_FDCWD, by_descriptor.c_str(), AT_FDCWD, temporary.c_str(),
                     AT_SYMLINK_FOLLOW) == 0) {
          temporary_ = std::move(temporary);
          slot_ = slot;
          break;
        }
        code = errno;
        forget_for_signals(slot);
      }
    }
  }
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code == 0 && !temporary_.empty() && ::rename(temporary_.c_str(), path_.c_str()) != 0) {
    code = errno;
  }
  if (code == 0) {
    if (!temporary_.empty()) {
      const SignalsHeld held;
      temporary_.clear();
      forget_for_signals(std::exchange(slot_, -1));
    }
    code = flush_directory(path_);
  }
  // The destructor removes a temporary name that was not renamed.
  if (code == 0) return {};
  return std::unexpected(failed(code));
}

std::expected<std::int64_t, IoError> modified_time(const char* path) {
  struct stat status {};
  if (::stat(path, &status) != 0) return std::unexpected(IoError::os(errno));
  return std::int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec;
}

std::expected<ScratchFile, IoError> ScratchFile::create(const char* directory) {
  const std::string folder =
      directory != nullptr ? std::string(directory) : default_scratch_directory();
  const int unnamed = retry_interrupted(
      [&] { return ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); });
  if (unnamed >= 0) {
    const int fd = above_standard_streams(unnamed);
    if (fd < 0) return std::unexpected(IoError::os(errno));
    return ScratchFile(fd);
  }
  if (!no_unnamed_files(errno)) return std::unexpected(IoError::os(errno));
  int code = EEXIST;
  for (int tries = 0; tries < kNameTries && code == EEXIST; ++tries) {
    const std::string temporary = random_name(folder + "/tavrel-shuffle");
    // The name lives from the open to the unlink, with the signals held, and
    // in a slot for the handler should one come before they are let through.
    const SignalsHeld held;
    const int slot = keep_for_signals(temporary);
    const int made = retry_interrupted([&] {
      return ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    });
    code = made >= 0 ? 0 : errno;
    if (made >= 0) ::unlink(temporary.c_str());
    forget_for_signals(slot);
    if (made >= 0) {
      const int fd = above_standard_streams(made);
      if (fd < 0) return std::unexpected(IoError::os(errno));
      return ScratchFile(fd);
    }
  }
  return std::unexpected(IoError::os(code));
}

ScratchFile::~ScratchFile() {
  if (handle_ != kClosed) ::close(static_cast<int>(handle_));
}

std::expected<void, IoError> ScratchFile::append(std::string_view bytes) {
  const int fd = static_cast<int>(handle_);
  while (!bytes.empty()) {
    const ssize_t wrote = retry_interrupted(
        [&] { return ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(size_)); });
    if (wrote < 0) return std::unexpected(IoError::os(errno));
    if (wrote == 0) return std::unexpected(IoError::os(ENOSPC));
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
    size_ += static_cast<std::uint64_t>(wrote);
  }
  return {};
}

std::expected<std::size_t, IoError> ScratchFile::read_at(std::uint64_t offset,
                                                         std::span<char> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t read = retry_interrupted([&] {
      return ::pread(static_cast<int>(handle_), out.data() + got, out.size() - got,
                     static_cast<off_t>(offset + got));
    });
    if (read < 0) return std::unexpected(IoError::os(errno));
    if (read == 0) break;
    got += static_cast<std::size_t>(read);
  }
  return got;
}

std::string default_scratch_directory() {
  const char* set = std::getenv("TMPDIR");
  return set != nullptr && set[0] != 0 ? std::string(set) : std::string("/tmp");
}

}  // namespace tavrel
