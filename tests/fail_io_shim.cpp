// Preloaded into the tool by the end-to-end fault tests, and steered by settings:
//   TAVREL_FAIL_CALL, TAVREL_FAIL_ERRNO  fail the N-th lseek or pread of the process
//                                        (counted from 0) with this errno (EIO if unset)
//   TAVREL_FAIL_CALL_LOG                 append a line per lseek or pread to this file:
//                                        "lseek OFFSET WHENCE" or "pread OFFSET COUNT"
//   TAVREL_FAIL_SUFFIX                   fail every lseek and pread of a descriptor whose
//                                        file's path ends with this (TAVREL_FAIL_ERRNO)
//   TAVREL_FAIL_LENGTH                   make lseek(fd, 0, SEEK_END) report this length
//   TAVREL_FAIL_RANDOM                   fill getrandom's buffer with these bytes, repeated
//   TAVREL_FAIL_DLOPEN                   make dlopen of this soname fail as for a library
//                                        not installed: the loader is asked for it under
//                                        /tavrel-fail-dlopen/, where nothing is, and
//                                        dlerror() gives its own words for that
//   TAVREL_COUNT_CALLS_LOG               append a line per call on a file's name or
//                                        descriptor (open, openat, stat, fstat, fcntl,
//                                        lseek, pread, preadv2, posix_fadvise, close):
//                                        "CALL\tFD\tNAME\tFLAGS\tRESULT", tab-separated,
//                                        FD -1 for a call on a name, NAME "-" for one
//                                        on a descriptor alone ("thread" for advice
//                                        given by a thread other than the first); and a
//                                        line per io_uring_setup (FD -1) and io_uring_enter
//                                        made through syscall() (FD the ring's, FLAGS
//                                        the entries submitted)
//   TAVREL_COUNT_THREADS_LOG             append a line per open with O_PATH (a file
//                                        looked up): the id of the thread that made it
//   TAVREL_FAIL_RING_SETUP               make every io_uring_setup fail with this errno,
//                                        as where the system refuses rings
//   TAVREL_FAIL_TMPFILE                  make every open with O_TMPFILE fail with this
//                                        errno, as on a file system without such files
//   TAVREL_FAIL_SIGNAL                   raise this signal in the process's first pwrite,
//                                        before it writes: a signal that comes while an
//                                        index is written, at a known point
//
// It defines pread and its kin itself, so the C library's fortified inline
// wrappers of them (which clang takes for second definitions) stay out.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int calls = 0;

// Counts a call, logs it, and says whether it is the one to fail (with errno set).
bool inject(const char* name, long long first, long long second) {
  if (const char* log = std::getenv("TAVREL_FAIL_CALL_LOG")) {
    char line[96];
    const int length = std::snprintf(line, sizeof line, "%s %lld %lld\n", name, first, second);
    const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      if (::write(fd, line, static_cast<std::size_t>(length)) < 0) std::abort();
      ::close(fd);
    }
  }
  const char* call = std::getenv("TAVREL_FAIL_CALL");
  if (call == nullptr || calls++ != std::atoi(call)) return false;
  const char* code = std::getenv("TAVREL_FAIL_ERRNO");
  errno = code ? std::atoi(code) : EIO;
  return true;
}

// Whether the calls on `fd` fail, by its file's path (with errno set).
bool inject_on(int fd) {
  const char* suffix = std::getenv("TAVREL_FAIL_SUFFIX");
  if (suffix == nullptr || *suffix == '\0') return false;
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[4096];
  const ssize_t length = ::readlink(link, path, sizeof path - 1);
  if (length < 0) return false;
  path[length] = '\0';
  const std::size_t want = std::strlen(suffix);
  if (static_cast<std::size_t>(length) < want || std::strcmp(path + length - want, suffix) != 0) {
    return false;
  }
  const char* code = std::getenv("TAVREL_FAIL_ERRNO");
  errno = code ? std::atoi(code) : EIO;
  return true;
}

// The position lseek reports for a move to `offset` from `whence` that went to `real`.
template <typename Offset>
Offset reported_position(Offset real, Offset offset, int whence) {
  const char* length = std::getenv("TAVREL_FAIL_LENGTH");
  if (real < 0 || length == nullptr || offset != 0 || whence != SEEK_END) return real;
  return static_cast<Offset>(std::atoll(length));
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Logs a call for TAVREL_COUNT_CALLS_LOG, through the system calls themselves
// (the C library's would come back here), leaving errno as the call left it.
void count(const char* call, long long fd, const char* name, long long flags, long long result) {
  const char* log = std::getenv("TAVREL_COUNT_CALLS_LOG");
  if (log == nullptr) return;
  const int saved = errno;
  char line[4200];
  const int length = std::snprintf(line, sizeof line, "%s\t%lld\t%s\t%lld\t%lld\n", call, fd,
                                   name != nullptr ? name : "-", flags, result);
  const long out =
      ::syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out >= 0 && length > 0) {
    const auto size = static_cast<std::size_t>(std::min<int>(length, sizeof line - 1));
    if (::syscall(SYS_write, out, line, size) < 0) std::abort();
    ::syscall(SYS_close, out);
  }
  errno = saved;
}

// Logs the thread of an open with `flags` that looks a file up (O_PATH) for
// TAVREL_COUNT_THREADS_LOG, as count() logs, leaving errno as it was.
void count_thread(int flags) {
  const char* log = std::getenv("TAVREL_COUNT_THREADS_LOG");
  if (log == nullptr || (flags & O_PATH) == 0) return;
  const int saved = errno;
  char line[32];
  const int length = std::snprintf(line, sizeof line, "%ld\n", ::syscall(SYS_gettid));
  const long out =
      ::syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out >= 0 && length > 0) {
    if (::syscall(SYS_write, out, line, static_cast<std::size_t>(length)) < 0) std::abort();
    ::syscall(SYS_close, out);
  }
  errno = saved;
}

// Whether an open with `flags` is to fail as TAVREL_FAIL_TMPFILE says (errno set).
bool refuse_tmpfile(int flags) {
  const char* code = std::getenv("TAVREL_FAIL_TMPFILE");
  if (code == nullptr || (flags & O_TMPFILE) != O_TMPFILE) return false;
  errno = std::atoi(code);
  return true;
}

// The mode argument of an open with `flags`, which has one only when it may create a file.
mode_t mode_of(int flags, va_list& rest) {
  if ((flags & O_CREAT) == 0 && (flags & O_TMPFILE) != O_TMPFILE) return 0;
  return static_cast<mode_t>(va_arg(rest, unsigned int));
}

// Raises TAVREL_FAIL_SIGNAL at the first pwrite of the process.
void signal_first_write() {
  static bool raised = false;
  const char* signal = std::getenv("TAVREL_FAIL_SIGNAL");
  if (signal == nullptr || raised) return;
  raised = true;
  ::raise(std::atoi(signal));
}

}  // namespace

extern "C" {

ssize_t pread64(int fd, void* buf, size_t count, off64_t offset) {
  static auto real = next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  ::count("pread", fd, nullptr, 0, 0);
  if (inject("pread", offset, static_cast<long long>(count)) || inject_on(fd)) return -1;
  return real(fd, buf, count, offset);
}

ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  static auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  ::count("pread", fd, nullptr, 0, 0);
  if (inject("pread", offset, static_cast<long long>(count)) || inject_on(fd)) return -1;
  return real(fd, buf, count, offset);
}

off64_t lseek64(int fd, off64_t offset, int whence) {
  static auto real = next<off64_t (*)(int, off64_t, int)>("lseek64");
  count("lseek", fd, nullptr, whence, 0);
  if (inject("lseek", offset, whence) || inject_on(fd)) return -1;
  return reported_position(real(fd, offset, whence), offset, whence);
}

off_t lseek(int fd, off_t offset, int whence) {
  static auto real = next<off_t (*)(int, off_t, int)>("lseek");
  count("lseek", fd, nullptr, whence, 0);
  if (inject("lseek", offset, whence) || inject_on(fd)) return -1;
  return reported_position(real(fd, offset, whence), offset, whence);
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off64_t offset) {
  static auto real = next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  signal_first_write();
  return real(fd, buf, count, offset);
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
  static auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  signal_first_write();
  return real(fd, buf, count, offset);
}

int open(const char* path, int flags, ...) {
  static auto real = next<int (*)(const char*, int, ...)>("open");
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = mode_of(flags, rest);
  va_end(rest);
  if (refuse_tmpfile(flags)) return -1;
  const int fd = real(path, flags, mode);
  count("open", -1, path, flags, fd);
  count_thread(flags);
  return fd;
}

int open64(const char* path, int flags, ...) {
  static auto real = next<int (*)(const char*, int, ...)>("open64");
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = mode_of(flags, rest);
  va_end(rest);
  if (refuse_tmpfile(flags)) return -1;
  const int fd = real(path, flags, mode);
  count("open", -1, path, flags, fd);
  count_thread(flags);
  return fd;
}

int openat(int dir, const char* path, int flags, ...) {
  static auto real = next<int (*)(int, const char*, int, ...)>("openat");
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = mode_of(flags, rest);
  va_end(rest);
  if (refuse_tmpfile(flags)) return -1;
  const int fd = real(dir, path, flags, mode);
  count("openat", dir, path, flags, fd);
  count_thread(flags);
  return fd;
}

ssize_t preadv2(int fd, const struct iovec* iov, int iovcnt, off_t offset, int flags) {
  static auto real = next<ssize_t (*)(int, const struct iovec*, int, off_t, int)>("preadv2");
  count("preadv2", fd, nullptr, flags, 0);
  return real(fd, iov, iovcnt, offset, flags);
}

int stat(const char* __restrict name, struct stat* __restrict st) {
  static auto real = next<int (*)(const char*, struct stat*)>("stat");
  const int result = real(name, st);
  count("stat", -1, name, 0, result);
  return result;
}

int fstat(int fd, struct stat* st) {
  static auto real = next<int (*)(int, struct stat*)>("fstat");
  const int result = real(fd, st);
  count("fstat", fd, nullptr, 0, result);
  return result;
}

int fcntl(int fd, int command, ...) {
  static auto real = next<int (*)(int, int, ...)>("fcntl");
  va_list rest;
  va_start(rest, command);
  void* argument = va_arg(rest, void*);  // an int or a pointer, or nothing the call reads
  va_end(rest);
  const int result = real(fd, command, argument);
  count("fcntl", fd, nullptr, command, result);
  return result;
}

int posix_fadvise(int fd, off_t offset, off_t length, int advice) {
  static auto real = next<int (*)(int, off_t, off_t, int)>("posix_fadvise");
  const bool first_thread = ::syscall(SYS_gettid) == ::getpid();
  count("fadvise", fd, first_thread ? nullptr : "thread", advice, 0);
  return real(fd, offset, length, advice);
}

int close(int fd) {
  static auto real = next<int (*)(int)>("close");
  count("close", fd, nullptr, 0, 0);
  return real(fd);
}

ssize_t getrandom(void* buf, size_t count, unsigned int flags) {
  static auto real = next<ssize_t (*)(void*, size_t, unsigned int)>("getrandom");
  const char* bytes = std::getenv("TAVREL_FAIL_RANDOM");
  if (bytes == nullptr || *bytes == '\0') return real(buf, count, flags);
  const std::size_t length = std::strlen(bytes);
  for (std::size_t i = 0; i < count; ++i) static_cast<char*>(buf)[i] = bytes[i % length];
  return static_cast<ssize_t>(count);
}

// The raw calls of the rings go through here; every other number is passed
// on as it came (the count's own calls among them). Six arguments are taken,
// as the C library's own syscall() takes them, whatever the call uses.
long syscall(long number, ...) {
  // Found without a guarded static: libc++abi's guard waits with syscall()
  // itself, which would come back here and wait for its own guard. Threads
  // that race here store the same address.
  using Syscall = long (*)(long, ...);
  static Syscall found = nullptr;
  Syscall real = __atomic_load_n(&found, __ATOMIC_ACQUIRE);
  if (real == nullptr) {
    real = next<Syscall>("syscall");
    __atomic_store_n(&found, real, __ATOMIC_RELEASE);
  }
  va_list rest;
  va_start(rest, number);
  long a[6];
  for (long& argument : a) argument = va_arg(rest, long);
  va_end(rest);
  if (number == SYS_io_uring_setup) {
    if (const char* code = std::getenv("TAVREL_FAIL_RING_SETUP")) {
      count("io_uring_setup", -1, nullptr, 0, -1);
      errno = std::atoi(code);
      return -1;
    }
    const long result = real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
    count("io_uring_setup", -1, nullptr, 0, result);
    return result;
  }
  const long result = real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
  if (number == SYS_io_uring_enter) count("io_uring_enter", a[0], nullptr, a[1], result);
  return result;
}

void* dlopen(const char* file, int mode) {
  static auto real = next<void* (*)(const char*, int)>("dlopen");
  const char* failing = std::getenv("TAVREL_FAIL_DLOPEN");
  if (failing == nullptr || file == nullptr || std::strcmp(file, failing) != 0) {
    return real(file, mode);
  }
  char missing[256];
  std::snprintf(missing, sizeof missing, "/tavrel-fail-dlopen/%s", file);
  return real(missing, mode);
}

}  // extern "C"
