// End to end on Windows: the built tavrel.exe run as a child under the real
// file and console API, with UTF-16 paths and the share rights it grants.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bytes_printing.h"
#include "run_tool.h"
#include "src/text/utf16.h"
#include "tavrel/file.h"
#include "tavrel/io_error.h"
#include "tavrel/tavrel.h"

namespace tavrel {
namespace {

using testing::expect_error;
using testing::expect_line;
using testing::RunOptions;
using testing::RunResult;
using testing::Sink;
namespace fs = std::filesystem;

// The tool's path as Windows sees it: Wine maps the Linux root to drive Z:.
std::string tool_path() {
  std::string path = TAVREL_TOOL;
  if (path.starts_with("/")) path = "Z:" + path;
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
}

std::string utf8(const fs::path& path) {
  const std::u8string s = path.u8string();
  return {s.begin(), s.end()};
}

class WindowsCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tavrel-e2e-" + std::to_string(GetCurrentProcessId()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Writes `bytes` to `name` (UTF-8) in the test's directory; returns its path in UTF-8.
  std::string file(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / fs::path(std::u8string(name.begin(), name.end()));
    std::ofstream(path, std::ios::binary) << bytes;
    return utf8(path);
  }

  static RunResult run(std::vector<std::string> args, Sink out = Sink::kCapture,
                       Sink err = Sink::kCapture) {
    return testing::run_tool(tool_path(), RunOptions{.args = args, .out = out, .err = err});
  }

  fs::path dir_;
};

TEST_F(WindowsCommandTest, PrintsTheLineWithoutItsCr) {
  expect_line(run({file("dos.txt", "dos line\r\n")}), "dos line");
  expect_line(run({file("one.txt", "caf\xC3\xA9\n")}), "caf\xC3\xA9");
}

TEST_F(WindowsCommandTest, TakesANonAsciiPathAndIgnoresExtraArguments) {
  expect_line(run({file("na\xC3\xAFve \xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt", "found\n"), "extra",
                   "more args"}),
              "found");
}

TEST_F(WindowsCommandTest, ReportsFailuresAsOneErrorLine) {
  expect_error(run({utf8(dir_ / "missing.txt")}), render(IoError::os(2)));
  expect_error(run({file("empty.txt", "")}),
               R"(Custom { kind: UnexpectedEof, error: "Empty file" })");
  expect_error(run({}), R"(Custom { kind: InvalidInput, error: "Usage: tavrel FILE" })");
}

TEST_F(WindowsCommandTest, MissingStandardOutputDropsTheLine) {
  const RunResult r = run({file("f.txt", "line\n")}, Sink::kClosed);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
}

TEST_F(WindowsCommandTest, FailedWriteOfTheLineIsAnError) {
  const RunResult r = run({file("f.txt", "line\n")}, Sink::kClosedPipe);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("Error: Os { code: ")) << r.err;
  EXPECT_NE(r.err.find("kind: BrokenPipe"), std::string::npos) << r.err;
}

// A handle that is there but refuses writes is no missing stream: the line
// that cannot be written is an error, and so is the error line (status 1).
TEST_F(WindowsCommandTest, StreamOpenedForReadingOnlyIsAFailedWrite) {
  const std::string path = file("f.txt", "line\n");
  expect_error(run({path}, Sink::kReadOnly), render(IoError::os(ERROR_ACCESS_DENIED)));
  const RunResult r = run({utf8(dir_ / "missing.txt")}, Sink::kCapture, Sink::kReadOnly);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// Names Windows takes for others or refuses, and what cannot seek: the console
// is refused by its name, as a terminal is on Linux.
TEST_F(WindowsCommandTest, NamesWindowsRefusesAndTheConsole) {
  const std::string fruit = file("fruit.txt", "apple\n");
  expect_line(run({fruit + "."}), "apple");  // Windows drops a trailing dot
  expect_line(run({fruit + " "}), "apple");  // and a trailing space
  expect_error(run({utf8(dir_ / "a*b.txt")}), render(IoError::os(ERROR_INVALID_NAME)));
  expect_error(run({utf8(dir_ / "what?.txt")}), render(IoError::os(ERROR_INVALID_NAME)));
  for (const char* console : {"CON", "conin$", "\\\\.\\CON"}) {
    SCOPED_TRACE(console);
    expect_error(run({console}), render(IoError::os(ERROR_SEEK_ON_DEVICE)));
  }
}

// A named pipe is refused by its path, never opened: a server waiting for a
// client is not let go, as a FIFO's writer is not on Linux.
TEST_F(WindowsCommandTest, NamedPipeIsRefusedWithoutConnecting) {
  const std::wstring name =
      L"\\\\.\\pipe\\tavrel-refused-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED,
                                         PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
  expect_error(run({utf8(fs::path(name))}), render(IoError::os(ERROR_SEEK_ON_DEVICE)));
  // No client came: the server still waits for its first one.
  OVERLAPPED waiting{};
  waiting.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(ConnectNamedPipe(server, &waiting));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING)) << "a client connected";
  CancelIo(server);
  CloseHandle(waiting.hEvent);
  CloseHandle(server);
}

// While the reader holds the file open, others may still write, rename and delete it.
TEST_F(WindowsCommandTest, OpenFileLeavesOthersEveryRight) {
  const std::string path = file("shared.txt", "shared line\n");
  const std::u16string wide16 = text::utf8_to_utf16(path);
  const std::wstring wide(wide16.begin(), wide16.end());
  auto opened = open_file(wide.c_str());
  ASSERT_TRUE(opened.has_value()) << render(opened.error());
  auto reader = Tavrel::from_file(std::move(*opened));
  ASSERT_TRUE(reader.has_value());

  const HANDLE writer = CreateFileW(wide.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(writer, "SHARED", 6, &written, nullptr));
  CloseHandle(writer);
  EXPECT_EQ(reader->read_line().value(), "SHARED line");

  const std::wstring renamed = wide + L".renamed";
  EXPECT_TRUE(MoveFileExW(wide.c_str(), renamed.c_str(), 0)) << GetLastError();
  EXPECT_TRUE(DeleteFileW(renamed.c_str())) << GetLastError();
}

}  // namespace
}  // namespace tavrel
