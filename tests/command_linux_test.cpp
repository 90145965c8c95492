// End to end: the built `tavrel` run as a child, with real files, odd paths,
// non-regular files and missing or failing standard streams.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "command_fixture_linux.h"

namespace tavrel {
namespace {

using testing::expect_error;
using testing::expect_line;
using testing::RunOptions;
using testing::RunResult;
using testing::Sink;

TEST_F(CommandTest, PrintsTheLineOfSmallFiles) {
  const struct {
    std::string bytes;
    std::string line;
  } cases[] = {
      {"hello\n", "hello"},
      {"no line end", "no line end"},
      {"\n", ""},
      {"dos line\r\n", "dos line"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80\n", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) expect_line(run({file("one", c.bytes)}), c.line);
}

TEST_F(CommandTest, PicksOnlyLinesOfTheFile) {
  const std::string path = file("three", "alpha\r\nbeta\ngamma");
  std::set<std::string> seen;
  for (int i = 0; i < 40; ++i) {
    const RunResult r = run({path});
    ASSERT_EQ(r.exit_code, 0);
    seen.insert(r.out);
  }
  for (const std::string& out : seen) {
    EXPECT_TRUE(out == "alpha\n" || out == "beta\n" || out == "gamma\n") << out;
  }
  EXPECT_GE(seen.size(), 2u);  // 40 picks missing two of three lines: about 1e-7
}

TEST_F(CommandTest, ReportsFailuresAsOneErrorLine) {
  expect_error(run({dir_ + "/missing"}),
               R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })");
  expect_error(run({file("empty", "")}), R"(Custom { kind: UnexpectedEof, error: "Empty file" })");
  expect_error(run({file("latin1",
                         "a\xFF"
                         "b\n")}),
               R"(Custom { kind: Other, error: "The line starting at byte: 0 and ending at byte: )"
               R"(3 is not valid UTF-8. Conversion error: invalid utf-8 sequence of 1 bytes )"
               R"(from index 1" })");
  expect_error(run(std::vector<std::string>{}),
               R"(Custom { kind: InvalidInput, error: "Usage: tavrel FILE" })");
}

TEST_F(CommandTest, IgnoresArgumentsAfterThePath) {
  expect_line(run({file("f", "only\n"), "second", "--third", "\xFF\xFE"}), "only");
}

TEST_F(CommandTest, TakesAnyPathAsTheBytesGiven) {
  for (const std::string name :
       {"with  spaces.txt", "na\xC3\xAFve \xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB", "not utf-8 \xFF\xFE",
        "--help", "-"}) {
    expect_line(run({file(name, "found\n")}), "found");
  }
}

TEST_F(CommandTest, ResolvesARelativePathAgainstTheWorkingDirectory) {
  file("relative.txt", "here\n");
  expect_line(run(RunOptions{.args = {"relative.txt"}, .cwd = dir_}), "here");
  expect_line(run(RunOptions{.args = {"./relative.txt"}, .cwd = dir_}), "here");
}

TEST_F(CommandTest, RefusesWhatIsNotARegularFile) {
  expect_error(run({dir_}), R"(Os { code: 21, kind: Other, message: "Is a directory" })");
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // Without a writer, an open that waits would hang here until the time limit.
  expect_error(run(RunOptions{.args = {fifo}, .timeout_seconds = 5}),
               R"(Os { code: 29, kind: Other, message: "Illegal seek" })");
  expect_error(run({"/dev/null"}), R"(Custom { kind: UnexpectedEof, error: "Empty file" })");
  // A terminal: the far side of a new pseudo-terminal, which nobody writes to.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  expect_error(run(RunOptions{.args = {::ptsname(master)}, .timeout_seconds = 5}),
               R"(Os { code: 29, kind: Other, message: "Illegal seek" })");
  ::close(master);
}

TEST_F(CommandTest, PermissionDenied) {
  const std::string path = file("secret", "hidden\n");
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  RunOptions options{.args = {path}};
  if (::geteuid() == 0) options.uid = 65534;  // root reads anything; nobody does not
  expect_error(run(options),
               R"(Os { code: 13, kind: PermissionDenied, message: "Permission denied" })");
}

TEST_F(CommandTest, MissingStandardStreamsDropTheirLineButKeepTheStatus) {
  const RunResult no_out = run(RunOptions{.args = {file("f", "line\n")}, .out = Sink::kClosed});
  EXPECT_EQ(no_out.exit_code, 0);
  EXPECT_EQ(no_out.err, "");

  const RunResult no_err = run(RunOptions{.args = {dir_ + "/missing"}, .err = Sink::kClosed});
  EXPECT_EQ(no_err.exit_code, 1);
  EXPECT_EQ(no_err.out, "");
}

TEST_F(CommandTest, FailedWriteOfTheLineIsAnError) {
  const std::string path = file("f", "line\n");
  expect_error(run(RunOptions{.args = {path}, .out = Sink::kDevFull}),
               R"(Os { code: 28, kind: Other, message: "No space left on device" })");
  expect_error(run(RunOptions{.args = {path}, .out = Sink::kClosedPipe, .ignore_sigpipe = true}),
               R"(Os { code: 32, kind: BrokenPipe, message: "Broken pipe" })");
  // With SIGPIPE left at its default, the signal ends the tool as it ends other filters.
  const RunResult killed = run(RunOptions{.args = {path}, .out = Sink::kClosedPipe});
  EXPECT_EQ(killed.signal, SIGPIPE);
  EXPECT_EQ(killed.err, "");
}

TEST_F(CommandTest, ErrorLineLostToAFullStandardErrorKeepsTheStatus) {
  const RunResult r = run(RunOptions{.args = {dir_ + "/missing"}, .err = Sink::kDevFull});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace tavrel
