// Linux's errno codes (their kinds, their English texts in any locale, and the
// fallback for codes the C library does not know), and what a path is read as.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "src/errors/os.h"
#include "src/tavrel/os_file.h"
#include "tavrel/file.h"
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

// A regular file seeks, of its st_size; one whose st_size is 0 but that holds
// bytes all the same, as the files of /proc do, is a stream read from its
// start; and an empty file still seeks, so that among other inputs it leaves
// them to the probing.
TEST(LinuxInputTest, AFileOfProcIsAStreamAndAnEmptyFileSeeks) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("tavrel-input-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "lines", std::ios::binary) << "a\nbc\n";
  std::ofstream(dir / "empty", std::ios::binary);
  struct Case {
    std::string path;
    bool stream;
    std::uint64_t length;  // of a file that seeks
    std::string starts;    // the first bytes a stream gives
  };
  const Case cases[] = {
      {(dir / "lines").string(), false, 5, ""},
      {(dir / "empty").string(), false, 0, ""},
      {"/proc/version", true, 0, "Linux version "},
      {"/proc/self/status", true, 0, "Name:\t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto seen = look_up_input(c.path.c_str());
    ASSERT_TRUE(seen.has_value()) << render(seen.error());
    EXPECT_EQ(seen->stream, c.stream);
    EXPECT_EQ(seen->length, c.length);
    EXPECT_EQ(seen->identity.has_value(), !c.stream);
    auto input = open_input(c.path.c_str());
    ASSERT_TRUE(input.has_value()) << render(input.error());
    if (auto* file = std::get_if<std::unique_ptr<RandomAccessFile>>(&*input)) {
      EXPECT_FALSE(c.stream);
      auto length = (*file)->measure();
      ASSERT_TRUE(length.has_value()) << render(length.error());
      EXPECT_EQ(*length, c.length);
      continue;
    }
    EXPECT_TRUE(c.stream);
    auto& stream = std::get<std::unique_ptr<ByteStream>>(*input);
    std::string bytes;
    char block[16];  // reads smaller than the file, so that it is read on from where each ended
    while (true) {
      auto got = stream->read(block);
      ASSERT_TRUE(got.has_value()) << render(got.error());
      if (*got == 0) break;
      bytes.append(block, *got);
    }
    EXPECT_TRUE(bytes.starts_with(c.starts)) << bytes;
    EXPECT_TRUE(bytes.ends_with('\n')) << bytes;
  }
  fs::remove_all(dir);
}

// A regular file looked up and opened at once is measured by the fstat of
// that look, which is what the sampler counts it at: shortened after it, it
// keeps that length (which its look said, and its picks must agree with),
// and a read past where it now ends finds the end, as the picks' reads must,
// to fail as the file that changed.
TEST(LinuxInputTest, AFileLookedAtOnceKeepsItsLengthAndItsReadsFindItShortened) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("tavrel-short-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path path = dir / "lines";
  std::ofstream(path, std::ios::binary) << "ab\ncd\nef\n";
  for (const bool through_input : {false, true}) {
    SCOPED_TRACE(through_input ? "open_input()" : "look_up_and_open_file()");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "ab\ncd\nef\n";
    std::unique_ptr<RandomAccessFile> file;
    if (through_input) {
      auto input = open_input(path.c_str());
      ASSERT_TRUE(input.has_value()) << render(input.error());
      ASSERT_TRUE(std::holds_alternative<std::unique_ptr<RandomAccessFile>>(*input));
      file = std::move(std::get<std::unique_ptr<RandomAccessFile>>(*input));
    } else {
      auto opened = look_up_and_open_file(path.c_str());
      ASSERT_TRUE(opened.has_value()) << render(opened.error());
      ASSERT_TRUE(opened->has_value());
      EXPECT_EQ((*opened)->info.length, 9u);
      file = std::move((*opened)->file);
    }
    ASSERT_NE(file, nullptr);
    fs::resize_file(path, 4);
    auto length = file->measure();
    ASSERT_TRUE(length.has_value()) << render(length.error());
    EXPECT_EQ(*length, 9u);
    char bytes[8];
    auto got = file->read_at(3, bytes);
    ASSERT_TRUE(got.has_value()) << render(got.error());
    EXPECT_EQ(std::string_view(bytes, *got), "c");
    got = file->read_at(6, bytes);
    ASSERT_TRUE(got.has_value()) << render(got.error());
    EXPECT_EQ(*got, 0u);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tavrel
