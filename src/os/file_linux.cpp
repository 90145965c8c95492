// Linux files for the reader: a move-only owner of a descriptor, measured with
// lseek and read with pread. The path is looked up once, and the file found
// there is what is opened, so a FIFO put in its place meanwhile is never opened.
#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <utility>

#include "src/errors/messages.h"
#include "src/errors/os.h"
#include "src/os/posix_io.h"
#include "src/os/read_ring.h"
#include "src/tavrel/background_advice.h"
#include "src/tavrel/os_file.h"
#include "src/tavrel/read_ahead.h"
#include "src/tavrel/sampling_hints.h"

namespace tavrel {
namespace {

// Linux moves at most this many bytes in one read call, whatever is asked.
constexpr std::size_t kMaxReadRequest = 0x7ffff000;
// The largest offset Linux takes: a read may not reach past it.
constexpr std::uint64_t kMaxOffset = std::numeric_limits<off_t>::max();

// How the file is opened for reading. O_NONBLOCK keeps the open of a device
// (a terminal, say) from waiting, and of a FIFO where it could still appear
// (below); O_NOCTTY keeps a terminal from becoming ours.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

class PosixFile final : public RandomAccessFile, public SamplingHints {
 public:
  // With `keep_position`, measuring moves the position back where it was, for
  // a descriptor whose position others share.
  // `st` is what fstat said of `fd` when it was opened: its identity does not
  // change while it is open. With `looked_at_once`, a regular file that says
  // it holds bytes is measured by that fstat, and is told of its random reads
  // at its second read (below).
  PosixFile(int fd, const struct stat& st, bool keep_position = false, bool looked_at_once = false)
      : fd_(fd),
        keep_position_(keep_position),
        identity_{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
        measure_once_(!keep_position && S_ISREG(st.st_mode)),
        measured_(measure_once_ && looked_at_once && st.st_size > 0 ? st.st_size : -1),
        advised_(keep_position || !looked_at_once) {}
  ~PosixFile() override { ::close(fd_); }

  // A regular file opened by path is measured once, where it ends when first
  // asked: the decoder, the look-up and the reader of one open then share that
  // one lseek, and a file changed after it is found by the reads. One of many
  // inputs looked at once takes the length its fstat said (a moment before
  // that lseek would have), so that a file shortened since is found by its
  // reads all the same. Standard input and other files are measured at each call.
  std::expected<std::uint64_t, IoError> measure() override {
    if (measured_ >= 0) return static_cast<std::uint64_t>(measured_);
    const off_t was = keep_position_ ? ::lseek(fd_, 0, SEEK_CUR) : 0;
    if (was < 0) return std::unexpected(IoError::os(errno));
    const off_t end = retry_interrupted([&] { return ::lseek(fd_, 0, SEEK_END); });
    if (end < 0) return std::unexpected(IoError::os(errno));
    if (keep_position_ && ::lseek(fd_, was, SEEK_SET) < 0) {
      return std::unexpected(IoError::os(errno));
    }
    if (measure_once_) measured_ = end;
    return static_cast<std::uint64_t>(end);
  }

  std::expected<std::size_t, IoError> read_at(std::uint64_t offset, std::span<char> out) override {
    if (!advised_ && reads_++ > 0) advise_random();
    const std::size_t size = read_request_size(offset, out.size(), kMaxReadRequest, kMaxOffset);
    if (size == 0 && !out.empty()) return 0;  // at or past the largest offset: nothing there
    const ssize_t got = retry_interrupted(
        [&] { return ::pread(fd_, out.data(), size, static_cast<off_t>(offset)); });
    if (got < 0) return std::unexpected(IoError::os(errno));
    return static_cast<std::size_t>(got);
  }

  // The first try asked is read with a read that may not wait. When its byte
  // is in memory, the tries after it are read in turn until one starts a
  // line: a pick's tries cost a read each and nothing more (none of the
  // layers above is crossed again for it), and none is read past the one
  // that picks, so a sample of one line reads what tries one at a time
  // would. A read that may not wait costs about a tenth more than a plain
  // one: one in kPlainAfterWarm of them is one, until a try of the file has
  // found its byte out of memory, and then all are; one that finds its byte
  // out of memory ends the part answered there, for the next call to begin
  // with (a plain read would wait for the device alone). Tries in memory
  // read together through the ring cost more than these reads: about
  // 0.40 µs a try against 0.33 µs for a pread, with the reads past the pick
  // on top (docs/sampling.md).
  //
  // When the first byte is not in memory, the device would read the tries'
  // pages one after another, each read waiting for the one before: the
  // system is told of the bytes of all of them first, so that it reads them
  // together, and then all are read with one submission of the thread's
  // ring (read_ring.h; where there is none, each in order), set up at the
  // first such batch after the file's first kTriesBeforeRing tries. The
  // advice first: the ring alone, which the system serves by reading each
  // page as it comes to it, took a third longer.
  std::expected<std::size_t, IoError> starts_lines(std::span<const std::uint64_t> offsets,
                                                   std::span<bool> starts) override {
    if (!advised_) advise_random();
    auto answered = answer(offsets, starts);
    if (answered) tries_ += *answered;
    return answered;
  }

  void will_need(std::uint64_t offset, std::uint64_t length) override {
    if (!advised_) advise_random();
    (void)::posix_fadvise(fd_, static_cast<off_t>(offset), static_cast<off_t>(length),
                          POSIX_FADV_WILLNEED);
  }

  std::optional<FileIdentity> identity() override { return identity_; }

  // Its descriptor, for advice given beside its reads (background_advice.h).
  int descriptor() const { return fd_; }

  // Turns the kernel's own read-ahead on for a long read forward, or back off,
  // on a file opened by path (standard input's advice is its opener's).
  bool read_on_ahead(bool on) {
    if (keep_position_) return false;
    advised_ = true;  // and not told otherwise at a read to come
    return ::posix_fadvise(fd_, 0, 0, on ? POSIX_FADV_SEQUENTIAL : POSIX_FADV_RANDOM) == 0;
  }

 private:
  // Most picks read a block or two at a random place: the kernel should read
  // those, not the pages around them. Of many files looked at once most are
  // read no further than their first bytes, which tell their format, so the
  // advice waits for a read past that one (the kernel reads ahead of a read
  // at a file's start a few pages at most).
  void advise_random() {
    advised_ = true;
    (void)::posix_fadvise(fd_, 0, 0, POSIX_FADV_RANDOM);
  }

  static constexpr std::size_t kPlainAfterWarm = 8;
  // The tries a file answers before its cold batches go to a ring that the
  // thread has yet to set up (about 45 µs): a sample of a line or two of
  // short lines needs fewer, and sets up none.
  static constexpr std::uint64_t kTriesBeforeRing = 16;

  // As starts_lines(), but for the count of the tries answered.
  std::expected<std::size_t, IoError> answer(std::span<const std::uint64_t> offsets,
                                             std::span<bool> starts) {
    if (offsets.size() < 2 || offsets[0] == 0 || offsets[0] - 1 >= kMaxOffset) {
      return answer_alone(offsets, starts);
    }
    const ssize_t got = read_before(offsets[0], starts[0], RWF_NOWAIT);
    // EAGAIN: not in memory. Any other error (a file system that cannot say,
    // say) leaves the first try to a read of its own, which meets it again.
    if (got >= 0 || errno != EAGAIN) {
      if (got < 0) return answer_alone(offsets, starts);
      if (starts[0]) return 1;
      return 1 + answer_in_turn(offsets.subspan(1), starts.subspan(1));
    }
    seen_cold_ = true;
    for (const std::uint64_t offset : offsets) {
      if (offset != 0 && offset - 1 < kMaxOffset) {
        (void)::posix_fadvise(fd_, static_cast<off_t>(offset - 1), 1, POSIX_FADV_WILLNEED);
      }
    }
    if (together_ && (tries_ >= kTriesBeforeRing || thread_has_read_ring())) {
      auto answered = answer_together(offsets, starts);
      if (!answered || *answered != 0) return answered;
    }
    for (std::size_t i = 0; i < offsets.size(); ++i) {
      auto answered = answer_alone(offsets.subspan(i, 1), starts.subspan(i));
      if (!answered) {
        if (i == 0) return std::unexpected(std::move(answered.error()));
        return i;
      }
    }
    return offsets.size();
  }

  // Reads the byte before `offset` (above 0, at most the largest offset)
  // with preadv2's `flags` (a plain pread without), and sets `starts` by it;
  // the read's result.
  ssize_t read_before(std::uint64_t offset, bool& starts, int flags) {
    char before = 0;
    iovec one{&before, 1};
    const auto at = static_cast<off_t>(offset - 1);
    const ssize_t got = retry_interrupted([&] {
      return flags == 0 ? ::pread(fd_, &before, 1, at) : ::preadv2(fd_, &one, 1, at, flags);
    });
    starts = got == 1 && before == '\n';
    return got;
  }

  // A front part of `offsets`, read one after another until a try starts a
  // line, one whose byte is out of memory comes, or a read fails (to be met
  // again by the next call, which begins there); how many, maybe 0.
  std::size_t answer_in_turn(std::span<const std::uint64_t> offsets, std::span<bool> starts) {
    std::size_t i = 0;
    for (; i < offsets.size(); ++i) {
      const std::uint64_t offset = offsets[i];
      if (offset == 0 || offset - 1 >= kMaxOffset) break;
      const int flags = seen_cold_ || (i + 1) % kPlainAfterWarm == 0 ? RWF_NOWAIT : 0;
      if (read_before(offset, starts[i], flags) < 0) {
        if (errno == EAGAIN) seen_cold_ = true;
        break;
      }
      if (starts[i]) return i + 1;
    }
    return i;
  }

  // The first of `offsets` answered with one read of its byte before.
  std::expected<std::size_t, IoError> answer_alone(std::span<const std::uint64_t> offsets,
                                                   std::span<bool> starts) {
    return read_whether_starts_line(*this, offsets.first(std::min<std::size_t>(offsets.size(), 1)),
                                    starts);
  }

  // A front part of `offsets` (whose first is above 0) answered by reads
  // made together, or 0 where this thread has no ring or the file's reads
  // through it would not wait: then no later call asks it. A read that failed ends the part
  // answered; when it is the first, that try is read again alone, and meets its error as a read of
  // its own does.
  std::expected<std::size_t, IoError> answer_together(std::span<const std::uint64_t> offsets,
                                                      std::span<bool> starts) {
    std::array<std::uint64_t, kMostReadTogether> before;
    std::size_t count = 0;
    for (; count < std::min(offsets.size(), before.size()); ++count) {
      const std::uint64_t offset = offsets[count];
      if (offset == 0 || offset - 1 >= kMaxOffset) break;
      before[count] = offset - 1;
    }
    if (count == 0) return answer_alone(offsets, starts);
    std::array<char, kMostReadTogether> bytes;
    std::array<int, kMostReadTogether> results;
    if (!read_bytes_together(fd_, std::span(before).first(count), bytes, results)) {
      together_ = false;
      return 0;
    }
    std::size_t answered = 0;
    for (; answered < count && results[answered] >= 0; ++answered) {
      starts[answered] = results[answered] == 1 && bytes[answered] == '\n';
    }
    if (answered < count && results[answered] == -EAGAIN) {
      // A file system whose reads through the ring do not wait for its
      // pages (one without the kernel's support for it, the file being open
      // with O_NONBLOCK): its tries are read as before, from now on.
      together_ = false;
      if (answered == 0) return 0;
    }
    if (answered == 0) return answer_alone(offsets, starts);
    return answered;
  }

  int fd_;
  bool keep_position_;
  FileIdentity identity_;
  std::uint64_t tries_ = 0;  // the tries answered so far
  bool together_ = true;     // whether tries may still be read together
  bool seen_cold_ = false;   // whether a try has found its byte out of memory
  bool measure_once_;
  off_t measured_;           // the length the one measure found, or -1 before it
  bool advised_;             // whether the file has been told how it is read
  std::uint32_t reads_ = 0;  // the reads made while it has not (counted to 2)
};

// Refuses what the tool does not read, by its type: a directory can be opened
// and measured but holds no lines, and a FIFO is not opened at all.
std::expected<void, IoError> refuse_unread_types(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return std::unexpected(IoError::os(EISDIR));
  if (S_ISFIFO(st.st_mode)) return std::unexpected(IoError::os(ESPIPE));
  return {};
}

// The directory /proc/self/fd of this process, opened once with O_PATH (above
// the standard streams) where it is of the proc file system, whose entry N
// opens the file of descriptor N itself; -1 where it is not. A child that
// fork() makes has descriptors of its own: it closes its copy of its parent's
// and opens its own when it asks.
std::atomic<int> kept_descriptors{-2};  // -2: not opened yet

void forget_parents_descriptors() {
  if (const int fd = kept_descriptors.exchange(-2); fd >= 0) ::close(fd);
}

int own_descriptors() {
  int kept = kept_descriptors.load(std::memory_order_acquire);
  if (kept != -2) return kept;
  static const bool told = ::pthread_atfork(nullptr, nullptr, forget_parents_descriptors) == 0;
  if (!told) return -1;
  Descriptor fd(
      retry_interrupted([] { return ::open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC); }));
  struct statfs fs;
  if (fd.get() < 0 || ::fstatfs(fd.get(), &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC ||
      !move_above_standard_streams(fd)) {
    fd = Descriptor(-1);
  }
  if (!kept_descriptors.compare_exchange_strong(kept, fd.get(), std::memory_order_acq_rel)) {
    return kept;  // another thread's, and ours is closed
  }
  return fd.release();
}

// Opens `path` for reading. Opening a FIFO, even without waiting, lets a writer
// that waits in its own open go on, into a pipe that is closed again at once;
// and a path may name a FIFO between any look at it and an open of it. So the
// path is looked up with O_PATH, which finds its file without opening it as
// what it is; the type of that file is checked (its fstat is the one look at
// the path); and the same file is opened through /proc/self/fd, whatever the
// path names by then. That open is of the file found, so what it opened is not
// looked at again where /proc/self/fd is the proc file system's (elsewhere it
// is, and must be the file found).
//
// Where /proc is not mounted, or the process may open no second descriptor
// (the one found is then closed first), the path is opened again instead, and
// the type of what that opened is checked once more: a FIFO that takes the
// path's place in between is refused still, but its waiting writer will have
// gone on.
//
// With `regular_only`, a file found that is not a regular file (a FIFO, a
// device) is left unopened: the result is then no descriptor, -1, and `now`
// says what was found. A directory is refused all the same.
std::expected<Descriptor, IoError> open_for_reading(const char* path, struct stat& now,
                                                    bool regular_only = false) {
  Descriptor found(retry_interrupted([&] { return ::open(path, O_PATH | O_CLOEXEC); }));
  if (found.get() < 0) return std::unexpected(IoError::os(errno));
  if (::fstat(found.get(), &now) != 0) return std::unexpected(IoError::os(errno));
  if (regular_only && !S_ISREG(now.st_mode) && !S_ISDIR(now.st_mode)) return Descriptor(-1);
  if (auto refused = refuse_unread_types(now); !refused) {
    return std::unexpected(std::move(refused.error()));
  }
  // Through the directory of our descriptors where it can be had: one step
  // of a path instead of four.
  char same_file[32];
  const int descriptors = own_descriptors();
  if (descriptors >= 0) {
    std::snprintf(same_file, sizeof same_file, "%d", found.get());
  } else {
    std::snprintf(same_file, sizeof same_file, "/proc/self/fd/%d", found.get());
  }
  Descriptor opened(retry_interrupted([&] {
    return descriptors >= 0 ? ::openat(descriptors, same_file, kReadFlags)
                            : ::open(same_file, kReadFlags);
  }));
  if (opened.get() >= 0 || (errno != ENOENT && errno != EMFILE)) {
    if (opened.get() < 0) return std::unexpected(IoError::os(errno));
    if (descriptors >= 0) return opened;
    // Something else mounted at /proc might give another file: what was
    // opened must be the file found.
    const struct stat seen = now;
    if (::fstat(opened.get(), &now) != 0) return std::unexpected(IoError::os(errno));
    if (now.st_dev != seen.st_dev || now.st_ino != seen.st_ino) {
      return std::unexpected(opened_another_file());
    }
    return opened;
  }
  found = Descriptor(-1);  // closed, for a process whose descriptors it was the last of
  opened = Descriptor(retry_interrupted([&] { return ::open(path, kReadFlags); }));
  if (opened.get() < 0) return std::unexpected(IoError::os(errno));
  if (::fstat(opened.get(), &now) != 0) return std::unexpected(IoError::os(errno));
  if (auto refused = refuse_unread_types(now); !refused) {
    return std::unexpected(std::move(refused.error()));
  }
  if (regular_only && !S_ISREG(now.st_mode)) return Descriptor(-1);
  return opened;
}

// Reads from here on wait for the file, as reads of a file do. O_NONBLOCK
// changes nothing for a regular file of bytes (Linux's reads of one wait for
// its device whatever the flag says), so one is left as it was opened. One
// that says it has none may be a kernel's (/proc/kmsg, a trace pipe), whose
// reads would not wait.
std::expected<void, IoError> make_blocking(const Descriptor& fd, const struct stat& st) {
  if (S_ISREG(st.st_mode) && st.st_size > 0) return {};
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(IoError::os(errno));
  }
  return {};
}

}  // namespace

std::expected<std::unique_ptr<RandomAccessFile>, IoError> open_os_file_found(const char* path,
                                                                             struct stat& st,
                                                                             bool regular_only) {
  auto fd = open_for_reading(path, st, regular_only);
  if (!fd) return std::unexpected(std::move(fd.error()));
  if (fd->get() < 0) return nullptr;
  if (auto moved = move_above_standard_streams(*fd); !moved) {
    return std::unexpected(std::move(moved.error()));
  }
  if (auto blocking = make_blocking(*fd, st); !blocking) {
    return std::unexpected(std::move(blocking.error()));
  }
  // Most picks read a block or two at a random place: the kernel should read
  // those, not the pages around them. A long search says where it goes itself.
  // An input looked at once is told so at its second read (PosixFile).
  if (!regular_only) (void)::posix_fadvise(fd->get(), 0, 0, POSIX_FADV_RANDOM);
  auto file = make_file<PosixFile>(fd->get(), st, false, regular_only);
  if (file) fd->release();  // the file owns it now
  return file;
}

std::expected<std::unique_ptr<RandomAccessFile>, IoError> open_os_file(const char* path) {
  struct stat st;
  return open_os_file_found(path, st, false);
}

// Standard input's own open file, through a copy of its descriptor: no name is
// looked up and no permission checked again, and reads at offsets leave the
// position others share as it was. The advice on how it is read is left to
// whoever opened it.
std::expected<std::unique_ptr<RandomAccessFile>, IoError> open_os_standard_input() {
  Descriptor fd(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));  // above the streams
  if (fd.get() < 0) return std::unexpected(IoError::os(errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError::os(errno));
  if (auto refused = refuse_unread_types(st); !refused) {
    return std::unexpected(std::move(refused.error()));
  }
  auto file = make_file<PosixFile>(fd.get(), st, true);
  if (file) fd.release();  // the file owns it now
  return file;
}

bool system_reads_ahead(RandomAccessFile& file, bool on) {
  RandomAccessFile* own = &file;
  if (auto* layer = dynamic_cast<ReadAheadFile*>(own)) own = &layer->inner();
  auto* posix = dynamic_cast<PosixFile*>(own);
  return posix != nullptr && posix->read_on_ahead(on);
}

int descriptor_to_advise(RandomAccessFile& file) {
  RandomAccessFile* own = &file;
  if (auto* layer = dynamic_cast<ReadAheadFile*>(own)) own = &layer->inner();
  auto* posix = dynamic_cast<PosixFile*>(own);
  return posix != nullptr ? posix->descriptor() : -1;
}

std::size_t files_to_keep_open() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
  return static_cast<std::size_t>(std::clamp<rlim_t>(limit.rlim_cur / 4, 16, 1024));
}

}  // namespace tavrel
