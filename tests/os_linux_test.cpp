// Linux's errno codes: their kinds, their English texts in any locale, and the
// fallback for codes the C library does not know.
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <string>
#include <string_view>

#include "src/errors/os.h"
#include "tavrel/io_error.h"

namespace tavrel {
namespace {

TEST(LinuxClassificationTest, ClassifiesByMeaning) {
  const std::pair<std::int32_t, ErrorKind> listed[] = {
      {ENOENT, ErrorKind::NotFound},
      {EACCES, ErrorKind::PermissionDenied},
      {EPERM, ErrorKind::PermissionDenied},
      {EEXIST, ErrorKind::AlreadyExists},
      {EPIPE, ErrorKind::BrokenPipe},
      {ETIMEDOUT, ErrorKind::TimedOut},
      {ECANCELED, ErrorKind::TimedOut},
      {EINVAL, ErrorKind::InvalidInput},
      {EAGAIN, ErrorKind::WouldBlock},
      {EWOULDBLOCK, ErrorKind::WouldBlock},
      {EADDRINUSE, ErrorKind::AddrInUse},
      {EADDRNOTAVAIL, ErrorKind::AddrNotAvailable},
      {ECONNABORTED, ErrorKind::ConnectionAborted},
      {ECONNRESET, ErrorKind::ConnectionReset},
      {ENOTCONN, ErrorKind::NotConnected},
      {ECONNREFUSED, ErrorKind::ConnectionRefused},
  };
  for (const auto& [code, kind] : listed) EXPECT_EQ(classify_os_code(code), kind) << code;
  for (std::int32_t code :
       {0, ESRCH, EINTR, EIO, EISDIR, ESPIPE, ENXIO, EBADF, ENOSPC, -1, INT32_MIN, 4096}) {
    EXPECT_EQ(classify_os_code(code), ErrorKind::Other) << code;
  }
}

TEST(LinuxMessageTest, RendersTheCLibraryText) {
  EXPECT_EQ(render(IoError::os(ENOENT)),
            R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })");
  EXPECT_EQ(render(IoError::os(EISDIR)),
            R"(Os { code: 21, kind: Other, message: "Is a directory" })");
  EXPECT_EQ(render(IoError::os(EACCES)),
            R"(Os { code: 13, kind: PermissionDenied, message: "Permission denied" })");
}

TEST(LinuxMessageTest, UnknownCodesGetTheLibrarysFallback) {
  EXPECT_EQ(os_error_message(4096), "Unknown error 4096");
  EXPECT_EQ(render(IoError::os(static_cast<std::int32_t>(0x80000000u))),
            R"(Os { code: -2147483648, kind: Other, message: "Unknown error -2147483648" })");
}

TEST(LinuxMessageTest, TextDoesNotFollowTheLocale) {
  // A host program of the library may switch the process to another locale;
  // the texts in error lines stay English all the same.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed";
  }
  struct RestoreLocale {
    std::string name;
    ~RestoreLocale() { std::setlocale(LC_ALL, name.c_str()); }
  } restore{before};
  // The switch took effect: the C library's own lookup now answers in German.
  if (std::string_view(std::strerror(ENOENT)) == "No such file or directory") {
    GTEST_SKIP() << "the C library has no German texts";
  }
  EXPECT_EQ(os_error_message(ENOENT), "No such file or directory");
  EXPECT_EQ(render(IoError::os(EACCES)),
            R"(Os { code: 13, kind: PermissionDenied, message: "Permission denied" })");
}

}  // namespace
}  // namespace tavrel
