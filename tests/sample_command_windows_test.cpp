// End to end on Windows: the built tavrel-sample.exe run as a child under Wine,
// with the same seed table as on Linux, its options and errors.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "run_tool.h"
#include "tavrel/io_error.h"

namespace tavrel {
namespace {

using testing::expect_error;
using testing::expect_line;
using testing::RunOptions;
namespace fs = std::filesystem;

// Wine maps the Linux root to drive Z:.
std::string windows_path(std::string path) {
  if (path.starts_with("/")) path = "Z:" + path;
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
}

class WindowsSampleCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("tavrel-sample-e2e-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "fruit.txt", std::ios::binary) << "apple\nbanana\r\ncherry\n";
    std::ofstream(dir_ / "empty.txt", std::ios::binary) << "";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  static testing::RunResult run(std::vector<std::string> args) {
    return testing::run_tool(windows_path(TAVREL_SAMPLE_TOOL), RunOptions{.args = args});
  }

  fs::path dir_;
};

// The seeds of the Linux table give the same lines here.
TEST_F(WindowsSampleCommandTest, SeedsGiveTheLinesTheyGiveOnLinux) {
  const std::string fruit = path("fruit.txt");
  expect_line(run({"-s", "5", "-n", "2", fruit}), "banana\ncherry");
  expect_line(run({"-s5", "-un3", fruit}), "banana\napple\ncherry");
  expect_line(run({"-s", "18446744073709551615", "-n", "3", fruit}), "banana\napple\ncherry");
  expect_line(run({"-s", "5", "-n", "5", "-r", fruit}), "apple\nbanana\ncherry\nbanana\ncherry");
}

// --paired writes both outputs, the lines of one number in each, in the same
// order (CR LF cut); inputs of other counts are one error line and make
// neither output.
TEST_F(WindowsSampleCommandTest, PairedWritesBothOutputsOrNeither) {
  std::ofstream(dir_ / "kg.txt", std::ios::binary) << "1\r\n2\n3";
  std::ofstream(dir_ / "short.txt", std::ios::binary) << "1\n";
  const std::map<std::string, std::string> pairs = {
      {"apple", "1"}, {"banana", "2"}, {"cherry", "3"}};
  for (const std::string seed : {"1", "2", "3"}) {
    testing::expect_outcome(run({"--paired", "-n", "2", "-s", seed, path("fruit.txt"),
                                 path("kg.txt"), "-o", path("a"), "-o", path("b")}),
                            {"", "", 0, 0});
    std::ifstream a(dir_ / "a", std::ios::binary);
    std::ifstream b(dir_ / "b", std::ios::binary);
    std::string first;
    std::string second;
    int lines = 0;
    while (std::getline(a, first) && std::getline(b, second)) {
      EXPECT_EQ(pairs.at(first), second) << seed;
      ++lines;
    }
    EXPECT_EQ(lines, 2) << seed;
  }
  // Inside the error's text, as its rendering quotes it: each backslash doubled.
  const auto quoted = [this](const std::string& name) {
    std::string text;
    for (const char c : path(name)) text += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return text;
  };
  expect_error(
      run({"--paired", path("fruit.txt"), path("short.txt"), "-o", path("c"), "-o", path("d")}),
      "Custom { kind: InvalidData, error: \"The paired inputs hold different numbers of "
      "lines: " +
          quoted("fruit.txt") + " holds 3 and " + quoted("short.txt") + " holds 1\" }");
  EXPECT_FALSE(fs::exists(dir_ / "c"));
  EXPECT_FALSE(fs::exists(dir_ / "d"));
}

// Checks that a run failed with the two lines of a usage error with `message`.
void expect_usage_error(const testing::RunResult& r, const std::string& message) {
  testing::expect_outcome(
      r, {"", "tavrel-sample: " + message + "\nTry 'tavrel-sample --help' for more information.\n",
          1, 0});
}

TEST_F(WindowsSampleCommandTest, OptionsAndErrors) {
  expect_line(run({"--version"}), "tavrel-sample " TAVREL_VERSION);
  expect_usage_error(run({"--bogus"}), "Unknown option: --bogus");
  expect_usage_error(run({"-n", "x", path("fruit.txt")}), "Bad count for -n: x");
  expect_usage_error(run({"--files0-from=-", path("fruit.txt")}),
                     "Extra operand: " + path("fruit.txt") +
                         " (file operands cannot be combined with --files0-from)");
  expect_error(run({path("missing.txt")}), render(IoError::os(ERROR_FILE_NOT_FOUND)));
  // No lines: none printed, and with replacement nothing to repeat.
  testing::expect_outcome(run({"-n", "3", path("empty.txt")}), {"", "", 0, 0});
  expect_error(run({"-r", path("empty.txt")}),
               R"(Custom { kind: UnexpectedEof, error: "No lines to pick from" })");
  // Several files: one population, each line after its file's name with -H,
  // and an error named by its file.
  auto r = run({"-n", "9", "-H", path("fruit.txt"), path("empty.txt"), path("fruit.txt")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 6);
  EXPECT_NE(r.out.find(path("fruit.txt") + "\tbanana\n"), std::string::npos) << r.out;
  expect_error(run({path("fruit.txt"), path("missing.txt")}),
               path("missing.txt") + ": " + render(IoError::os(ERROR_FILE_NOT_FOUND)));
  // The runner starts the child without standard input.
  expect_error(run({}), render(IoError::os(ERROR_INVALID_HANDLE)));
}

// The arguments and names that messages show are escaped as on Linux: a
// control character never reaches the console, an LF never splits the line;
// the backslashes of a path and its non-ASCII letters stay as they are.
TEST_F(WindowsSampleCommandTest, NamesInMessagesAreEscaped) {
  expect_usage_error(run({"--ev\x1b[2Jil"}), "Unknown option: --ev\\u{1b}[2Jil");
  expect_usage_error(run({"-n", "1\n2", path("fruit.txt")}), "Bad count for -n: 1\\n2");
  expect_usage_error(run({"--files0-from=-", "x\x1b]0;t\x07y"}),
                     "Extra operand: x\\u{1b}]0;t\\u{7}y (file operands cannot be combined with "
                     "--files0-from)");
  // Windows refuses a control character in a name, with a code of its own.
  const testing::RunResult r = run({path("fruit.txt"), path("caf\xC3\xA9 \x1b[31m.txt")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("Error: " + path("caf\xC3\xA9 ") + "\\u{1b}[31m.txt: Os { code: "))
      << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// The command run with `args` and then the path of a named pipe that serves
// `bytes` once.
testing::RunResult run_on_pipe(const std::string& bytes, std::vector<std::string> args) {
  const std::wstring name = L"\\\\.\\pipe\\tavrel-sample-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND,
                                         PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  EXPECT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
  if (server == INVALID_HANDLE_VALUE) return {};
  std::thread writer([server, &bytes] {
    if (ConnectNamedPipe(server, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
      DWORD written = 0;
      WriteFile(server, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
      FlushFileBuffers(server);  // until the client has read it all
    }
    CloseHandle(server);
  });
  args.push_back(fs::path(name).string());
  testing::RunResult r =
      testing::run_tool(windows_path(TAVREL_SAMPLE_TOOL), RunOptions{.args = args});
  // Should the command not have connected, a client of our own lets the writer end.
  const HANDLE unblock =
      CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (unblock != INVALID_HANDLE_VALUE) CloseHandle(unblock);
  writer.join();
  return r;
}

// A named pipe given as FILE is read as a stream, as a FIFO is on Linux: the
// same lines for the same seed.
TEST_F(WindowsSampleCommandTest, ReadsANamedPipe) {
  expect_line(run_on_pipe("x\ny\n", {"-s", "1", "-n", "3"}), "x\ny");
  // Weighted picks from a stream, their keys drawn by jumps: the lines of
  // cat fruit.txt | tavrel-sample -s 5 -n 2 on Linux.
  expect_line(run_on_pipe("apple\nbanana\r\ncherry\n", {"-s", "5", "-n", "2"}), "banana\ncherry");
}

}  // namespace
}  // namespace tavrel
