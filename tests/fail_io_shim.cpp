// Preloaded into the tool by the end-to-end fault tests: fails the
// TAVREL_FAIL_CALL-th lseek or pread of the process (counted from 0) with the
// errno TAVREL_FAIL_ERRNO, and creates the file TAVREL_FAIL_MARK when it does.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

int calls = 0;

bool inject() {
  const char* call = std::getenv("TAVREL_FAIL_CALL");
  if (call == nullptr || calls++ != std::atoi(call)) return false;
  if (const char* mark = std::getenv("TAVREL_FAIL_MARK")) {
    const int fd = ::open(mark, O_WRONLY | O_CREAT, 0644);
    if (fd >= 0) ::close(fd);
  }
  const char* code = std::getenv("TAVREL_FAIL_ERRNO");
  errno = code ? std::atoi(code) : EIO;
  return true;
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t pread64(int fd, void* buf, size_t count, off64_t offset) {
  static auto real = next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  return inject() ? -1 : real(fd, buf, count, offset);
}

ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  static auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  return inject() ? -1 : real(fd, buf, count, offset);
}

off64_t lseek64(int fd, off64_t offset, int whence) {
  static auto real = next<off64_t (*)(int, off64_t, int)>("lseek64");
  return inject() ? -1 : real(fd, offset, whence);
}

off_t lseek(int fd, off_t offset, int whence) {
  static auto real = next<off_t (*)(int, off_t, int)>("lseek");
  return inject() ? -1 : real(fd, offset, whence);
}

}  // extern "C"
