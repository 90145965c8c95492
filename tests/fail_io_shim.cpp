// Preloaded into the tool by the end-to-end fault tests, and steered by settings:
//   TAVREL_FAIL_CALL, TAVREL_FAIL_ERRNO  fail the N-th lseek or pread of the process
//                                        (counted from 0) with this errno (EIO if unset)
//   TAVREL_FAIL_CALL_LOG                 append a line per lseek or pread to this file:
//                                        "lseek OFFSET WHENCE" or "pread OFFSET COUNT"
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
//                                        on a descriptor alone
//
// It defines pread and its kin itself, so the C library's fortified inline
// wrappers of them (which clang takes for second definitions) stay out.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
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

}  // namespace

extern "C" {

ssize_t pread64(int fd, void* buf, size_t count, off64_t offset) {
  static auto real = next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  ::count("pread", fd, nullptr, 0, 0);
  if (inject("pread", offset, static_cast<long long>(count))) return -1;
  return real(fd, buf, count, offset);
}

ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  static auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  ::count("pread", fd, nullptr, 0, 0);
  if (inject("pread", offset, static_cast<long long>(count))) return -1;
  return real(fd, buf, count, offset);
}

ssize_t preadv2(int fd, const struct iovec* iov, int iovcnt, off_t offset, int flags) {
  static auto real = next<ssize_t (*)(int, const struct iovec*, int, off_t, int)>("preadv2");
  count("preadv2", fd, nullptr, flags, 0);
  return real(fd, iov, iovcnt, offset, flags);
}

off64_t lseek64(int fd, off64_t offset, int whence) {
  static auto real = next<off64_t (*)(int, off64_t, int)>("lseek64");
  count("lseek", fd, nullptr, whence, 0);
  if (inject("lseek", offset, whence)) return -1;
  return reported_position(real(fd, offset, whence), offset, whence);
}

off_t lseek(int fd, off_t offset, int whence) {
  static auto real = next<off_t (*)(int, off_t, int)>("lseek");
  count("lseek", fd, nullptr, whence, 0);
  if (inject("lseek", offset, whence)) return -1;
  return reported_position(real(fd, offset, whence), offset, whence);
}

int open(const char* name, int flags, ...) {
  static auto real = next<int (*)(const char*, int, ...)>("open");
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(rest, mode_t) : 0;
  va_end(rest);
  const int fd = real(name, flags, mode);
  count("open", -1, name, flags, fd);
  return fd;
}

int open64(const char* name, int flags, ...) {
  static auto real = next<int (*)(const char*, int, ...)>("open64");
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(rest, mode_t) : 0;
  va_end(rest);
  const int fd = real(name, flags, mode);
  count("open", -1, name, flags, fd);
  return fd;
}

int openat(int dir, const char* name, int flags, ...) {
  static auto real = next<int (*)(int, const char*, int, ...)>("openat");
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(rest, mode_t) : 0;
  va_end(rest);
  const int fd = real(dir, name, flags, mode);
  count("openat", dir, name, flags, fd);
  return fd;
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
  count("fadvise", fd, nullptr, advice, 0);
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
